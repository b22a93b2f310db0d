/* Skyloom: the log tab. */
(function (S, $) {
  'use strict';

  var esc = S.esc;

  var LOG_LINES = 300;
  var LEVEL_CLASS = { 1: 'sl-log-error', 2: 'sl-log-warning', 5: 'sl-log-debug' };

  function LogTab() { this.index = 0; this.$box = $('#log-lines'); }

  LogTab.prototype.request = function () {
    var self = this;
    return S.rpc.stats('log', { index: this.index }, { quiet: true }).done(function (reply) { self.append(reply.stats); });
  };

  LogTab.prototype.append = function (lines) {
    if (!$.isArray(lines) || !lines.length) { return; }
    var box = this.$box[0];
    var atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 30;
    var html = '';
    for (var i = 0; i < lines.length; i++) {
      var l = lines[i];
      html += '<div class="' + (LEVEL_CLASS[l[1]] || '') + '">' + esc(l[2]) + '</div>';
      this.index = +l[0];
    }
    this.$box.append(html);
    var extra = this.$box.children().length - LOG_LINES;
    if (extra > 0) { this.$box.children().slice(0, extra).remove(); }
    if (atBottom) { box.scrollTop = box.scrollHeight; }
  };

  S.LogTab = LogTab;
})(Skyloom, jQuery);
