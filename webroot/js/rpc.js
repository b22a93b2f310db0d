/* Skyloom: the JSON request envelope and the periodic requests built on it. */
var Skyloom = window.Skyloom || {};
window.Skyloom = Skyloom;

(function (S, $) {
  'use strict';

  // Listeners told about every failed request (text), e.g. the connection badge.
  var errorListeners = [];

  // The link to the server: when it last answered, and whether the latest transfer failed.
  // Listeners hear of every change of `failed`.
  var link = { lastReply: 0, failed: false };
  var linkListeners = [];

  function noteTransfer(ok) {
    if (ok) { link.lastReply = Date.now(); }
    if (link.failed === !ok) { return; }
    link.failed = !ok;
    for (var i = 0; i < linkListeners.length; i++) { linkListeners[i](link); }
  }

  function describeFailure(reply) {
    if (!reply || typeof reply !== 'object' || reply.status === undefined) {
      return 'Unexpected response.';
    }
    return reply.message ? 'Error: ' + reply.message : 'Error without message';
  }

  function notifyError(name, text, quiet) {
    for (var i = 0; i < errorListeners.length; i++) {
      errorListeners[i](name, text, quiet);
    }
  }

  // One request: POST /json {"req": name, "data": data}. Resolves with the reply when
  // its status is "OK", rejects with the text the interface shows otherwise.
  // options.quiet: the caller shows the failure itself.
  function call(name, data, options) {
    var quiet = !!(options && options.quiet);
    var done = $.Deferred();
    $.ajax({
      url: '/json',
      type: 'POST',
      contentType: 'application/json',
      dataType: 'json',
      data: JSON.stringify({ req: name, data: data || {} }),
      timeout: (options && options.timeout) || 30000
    }).done(function (reply) {
      noteTransfer(true);
      if (reply && reply.status === 'OK') {
        done.resolve(reply);
        return;
      }
      var text = describeFailure(reply);
      notifyError(name, text, quiet);
      done.reject(text, reply);
    }).fail(function () {
      noteTransfer(false);
      var text = 'Error ajax request';
      notifyError(name, text, quiet);
      done.reject(text, null);
    });
    return done.promise();
  }

  // A request sent every `interval` ms while `when()` is true, never two at a time.
  // kick() sends at once (when allowed) and restarts the interval from now.
  function Poller(options) {
    this.interval = options.interval;
    this.when = options.when || function () { return true; };
    this.send = options.send;
    this.busy = false;
    this.timer = null;
    this.running = false;
  }

  Poller.prototype.start = function () {
    this.running = true;
    this.schedule(this.interval);
    return this;
  };

  Poller.prototype.stop = function () {
    this.running = false;
    clearTimeout(this.timer);
    this.timer = null;
  };

  Poller.prototype.schedule = function (delay) {
    var self = this;
    clearTimeout(this.timer);
    if (!this.running) { return; }
    this.timer = setTimeout(function () { self.tick(); }, delay);
  };

  Poller.prototype.tick = function () {
    this.schedule(this.interval);
    this.fire();
  };

  Poller.prototype.fire = function () {
    var self = this;
    if (this.busy || !this.when()) { return; }
    var pending = this.send();
    if (!pending) { return; }
    this.busy = true;
    pending.always(function () { self.busy = false; });
  };

  Poller.prototype.kick = function () {
    this.schedule(this.interval);
    this.fire();
  };

  S.rpc = {
    call: call,
    describeFailure: describeFailure,
    onError: function (listener) { errorListeners.push(listener); },
    link: link,
    onLink: function (listener) { linkListeners.push(listener); },
    stats: function (statsType, extra, options) {
      return call('getStats', $.extend({ statsType: statsType }, extra || {}), options);
    },
    api: function (api, q) {
      return call('api', { api: api, q: q }, { quiet: true, timeout: 130000 });
    },
    Poller: Poller
  };
})(Skyloom, jQuery);
