/* Skyloom: the start once the document is ready, and the alert dialog. */
(function (S, $) {
  'use strict';

  function showAlert(text) {
    $('#alert-text').text(text);
    $('#alert-dialog').modal('show');
  }

  // The interface does not wait for the outside hosts: the list fills with the first "flights" reply.
  S.boot = function () {
    $('#alert-dialog').on('hidden.bs.modal', function () { $('#alert-text').empty(); });
    S.rpc.onError(function (name, text, quiet) { if (!quiet) { showAlert(text); } });
    S.loadLibraries();
    S.ui = new S.Interface();
    S.ui.start();
  };

  S.showAlert = showAlert;
})(Skyloom, jQuery);
