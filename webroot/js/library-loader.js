/* Skyloom: the chart and map libraries, loaded from their own hosts in the background; who needs
   them hears once whether they came. */
(function (S, $) {
  'use strict';

  var HIGHCHARTS_URL = 'https://code.highcharts.com/5.0.10/highcharts.js';
  var MAPS_URL = 'https://maps.googleapis.com/maps/api/js';
  var LIBRARY_TIMEOUT_MS = 15000;  // an unreachable host must not hold the interface back for long

  function loadScript(url, timeoutMs) {
    var done = $.Deferred();
    var script = document.createElement('script');
    var timer = setTimeout(function () { done.reject('timeout'); }, timeoutMs || LIBRARY_TIMEOUT_MS);
    script.async = true;
    script.src = url;
    script.onload = function () { clearTimeout(timer); done.resolve(); };
    script.onerror = function () { clearTimeout(timer); done.reject('unreachable'); };
    document.head.appendChild(script);
    return done.promise();
  }

  // Something that arrives in the background: each listener hears once whether it came, and why not.
  function Arrival() {
    this.settled = false;
    this.ok = false;
    this.why = null;
    this.listeners = [];
  }

  Arrival.prototype.settle = function (ok, why) {
    if (this.settled) { return; }
    this.settled = true;
    this.ok = ok;
    this.why = why || null;
    var listeners = this.listeners;
    this.listeners = [];
    for (var i = 0; i < listeners.length; i++) { listeners[i](ok, this.why); }
  };

  Arrival.prototype.when = function (listener) {
    if (this.settled) { listener(this.ok, this.why); } else { this.listeners.push(listener); }
  };

  var charts = new Arrival();
  var maps = new Arrival();
  S.whenCharts = function (listener) { charts.when(listener); };
  // listener(ok, why): the map library and its marker scripts are there, or the text to show instead.
  S.whenMap = function (listener) { maps.when(listener); };

  function loadCharts() {
    loadScript(HIGHCHARTS_URL).then(function () {
      return loadScript('/js/highcharts-downsample.js');
    }).then(function () {
      charts.settle(!!window.Highcharts);
    }, function () { charts.settle(false); });
  }

  function loadMaps(key) {
    var settled = false;
    var timer = setTimeout(function () { fail('timeout'); }, LIBRARY_TIMEOUT_MS);
    function fail(why) {
      if (settled) { return; }
      settled = true;
      clearTimeout(timer);
      maps.settle(false, 'The map is not available (' + why + '): the Google Maps library could not be loaded.');
    }
    window.skyloomMapsLoaded = function () {
      if (settled) { return; }
      settled = true;
      clearTimeout(timer);
      loadScript('/js/markerwithlabel_packed.js').then(function () {
        return loadScript('/js/richmarker-compiled.js');
      }).then(function () { maps.settle(true); }, function () { maps.settle(false, 'The map markers could not be loaded.'); });
    };
    window.gm_authFailure = function () {
      $('#map-notice').removeClass('hidden').text('Google Maps refused the API key: start Skyloom with a valid --google-key.');
    };
    var url = MAPS_URL + '?callback=skyloomMapsLoaded' + (key ? '&key=' + encodeURIComponent(key) : '');
    loadScript(url).fail(fail);
  }

  // The map library is asked for once "googleKey" has answered, with the key when there is one.
  function loadLibraries() {
    loadCharts();
    S.rpc.call('googleKey', {}, { quiet: true }).then(function (reply) {
      loadMaps(reply.key ? String(reply.key) : '');
    }, function () { loadMaps(''); });
  }

  S.loadScript = loadScript;
  S.loadLibraries = loadLibraries;
})(Skyloom, jQuery);
