/* Skyloom: the header: aircraft count, link state and window title. */
(function (S, $) {
  'use strict';

  var STALE_AFTER_MS = 3500;  // "counters" answers every second: this long without any reply is a lost server

  function timeOfDay(ms) { return new Date(ms).toLocaleTimeString('en-GB'); }

  function Header() {
    this.stale = null;
    this.opened = Date.now();
  }

  Header.prototype.live = function (c) {
    var n = (+c.FLIGHTS_MODES || 0) + (+c.FLIGHTS_ADSB || 0) + (+c.FLIGHTS_MLAT || 0);
    this.stale = false;
    $('body').removeClass('sl-disconnected');
    $('#aircraft-count').text(n);
    $('#aircraft-split').text('ADS-B ' + (+c.FLIGHTS_ADSB || 0) + ' \u00b7 Mode S ' + (+c.FLIGHTS_MODES || 0) + ' \u00b7 MLAT ' + (+c.FLIGHTS_MLAT || 0));
    document.title = 'Skyloom \u2013 ' + n + ' aircraft';
    $('#connection-state').attr('class', 'label label-success').text('Live').attr('title', 'The server answers');
  };

  // A failed transfer, or no reply for a while: what is shown is stale until the server answers again.
  Header.prototype.check = function () {
    var link = S.rpc.link;
    if (this.stale || (!link.failed && Date.now() - (link.lastReply || this.opened) <= STALE_AFTER_MS)) { return; }
    this.stale = true;
    var since = link.lastReply ? timeOfDay(link.lastReply) : '';
    var text = since ? 'No reply from the server since ' + since + '.' : 'No reply from the server yet.';
    $('body').addClass('sl-disconnected');
    $('#aircraft-count').text('\u2014');
    $('#aircraft-split').text(since ? 'last reply ' + since : 'no reply yet');
    document.title = 'Skyloom \u2013 \u2014 aircraft \u00b7 Disconnected' + (since ? ' since ' + since : '');
    $('#connection-state').attr('class', 'label label-danger').text('Disconnected').attr('title', text);
    $('#list-stale').text(text + ' Trying again every second.');
  };

  S.Header = Header;
})(Skyloom, jQuery);
