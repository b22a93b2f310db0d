/* Skyloom: start-up, units, the aircraft store with the "flights" protocol and the details. */
var Skyloom = window.Skyloom || {};
window.Skyloom = Skyloom;

(function (S, $) {
  'use strict';

  var HIGHCHARTS_URL = 'https://code.highcharts.com/5.0.10/highcharts.js';
  var MAPS_URL = 'https://maps.googleapis.com/maps/api/js';
  var LIBRARY_TIMEOUT_MS = 15000;  // an unreachable host must not hold the interface back for long
  var RELOAD_AFTER_MS = 2000;      // this long without a used "flights" reply: forget everything

  // Short keys of an aircraft object and the names the interface keeps them under.
  var KEYS = {
    R: 'isRemove', A: 'altitude', SQ: 'squawk', S: 'speed', V: 'vspeed', T: 'track', AZ: 'azimuth',
    D: 'distance', G: 'onGround', LA: 'lat', LO: 'lon', CS: 'callsign', C: 'count', L: 'signalLevel',
    AB: 'adsb', F: 'firstSeen', Z: 'lastSeen', Y: 'isHide', MC: 'modesCountry', CY: 'country',
    RG: 'registration', MF: 'manufacturer', ITC: 'icaoTypeCode', TY: 'type', SN: 'serialNo',
    PN: 'popularName', GN: 'genericName', AC: 'aircraftClass', E: 'engines', OS: 'ownershipStatus',
    RO: 'registeredOwners', MW: 'mtow', YB: 'yearBuilt', UN: 'userNotes', UT: 'userTag', IU: 'infoUrl',
    OF: 'operatorFlagCode', FR: 'route', CAT: 'cat', CAT2: 'cat2', FS: 'fs', CA: 'ca', CF: 'cf',
    DR: 'dr', UM: 'um', NIC: 'nic', NUCR: 'nucr', MBIT: 'mbit', QBIT: 'qbit', GNSS: 'gnss',
    VSRC: 'vsrc', AST: 'ast', IAS: 'ias', TAS: 'tas', PA: 'pa', ACAS: 'acas', SPI: 'spi', IC: 'ic',
    IIS: 'iis', SSC: 'ssc', IFR: 'ifr', TS: 'ts', RI: 'ri', CC: 'cc', PS: 'ps', SL: 'sl', WD: 'wdir',
    WS: 'wspd', TEMP: 'temp', PRS: 'pressure', MCP: 'mcp', MCPS: 'mcps', FMS: 'fms', QNH: 'qnh',
    FCU: 'fcu', RA: 'ra', TR: 'tr', HAE: 'hae', HAB: 'hab', MACH: 'mach', HDG: 'hdg', SEE: 'seen',
    HRD: 'hrd', THDG: 'thdg', TTRK: 'ttrk', AP: 'ap', AHOLD: 'ahold', APPR: 'appr', TCAS: 'tcas',
    TCASR: 'tcasr', TAT: 'tat', VMI: 'vmi', HDA: 'hda', HMI: 'hmi', FSYNC: 'fsync', AURL: 'aurl',
    SURL: 'surl', SID: 'sourceLabel', TAM: 'trackAmendment', CFL: 'countryFlag', MLAT: 'isMlat'
  };

  function esc(text) {
    return String(text === undefined || text === null ? '' : text)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function has(v) { return v !== undefined && v !== null && v !== ''; }

  function pad(text, width) {
    text = String(text);
    while (text.length < width) { text = '0' + text; }
    return text;
  }

  function degrees(v) { return has(v) ? Math.round(v) + '\u00b0' : ''; }

  // Values arrive in feet, knots, feet per minute; distances already in the server's unit.
  var units = {
    metric: false,
    altitude: function (a) {
      if (a.onGround === true) { return 'ground'; }
      if (!has(a.altitude)) { return ''; }
      return units.metric ? Math.round(a.altitude * 0.3048) + ' m' : Math.round(a.altitude) + ' ft';
    },
    altitudeValue: function (ft) { return units.metric ? ft * 0.3048 : ft; },
    altitudeUnit: function () { return units.metric ? 'm' : 'ft'; },
    speed: function (kt) {
      if (!has(kt)) { return ''; }
      return units.metric ? Math.round(kt * 1.852) + ' km/h' : Math.round(kt) + ' kt';
    },
    speedValue: function (kt) { return units.metric ? kt * 1.852 : kt; },
    speedUnit: function () { return units.metric ? 'km/h' : 'kt'; },
    vrate: function (fpm) {
      if (!has(fpm)) { return ''; }
      return units.metric ? (fpm * 0.00508).toFixed(1) + ' m/s' : Math.round(fpm) + ' ft/min';
    },
    distance: function (d) {
      return has(d) ? Number(d).toFixed(1) + (units.metric ? ' km' : ' NM') : '';
    }
  };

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

  function showAlert(text) {
    $('#alert-text').text(text);
    $('#alert-dialog').modal('show');
  }

  /* ---- start-up: the interface at once; the chart and map libraries join it when they load ---- */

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

  // The interface does not wait for the outside hosts: the list fills with the first "flights" reply.
  function startInterface() {
    loadScript('/js/app-instance.js', 60000).fail(function () {
      showAlert('The interface could not be loaded from the server.');
    });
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

  S.boot = function () {
    $('#alert-dialog').on('hidden.bs.modal', function () { $('#alert-text').empty(); });
    S.rpc.onError(function (name, text, quiet) { if (!quiet) { showAlert(text); } });
    startInterface();
    loadCharts();
    S.rpc.call('googleKey', {}, { quiet: true }).then(function (reply) {
      loadMaps(reply.key ? String(reply.key) : '');
    }, function () { loadMaps(''); });
  };

  /* ---- the aircraft store and the "flights" protocol ---- */

  function Fleet() {
    this.aircraft = {};
    this.epoch = 0;
    this.start = null;
    this.lastUsed = 0;
    this.selected = null;
    this.trackSince = 0;  // "tid" for the selected aircraft
    this.resync = false;
    this.handlers = { update: [], reset: [], select: [], track: [] };
  }

  Fleet.prototype.on = function (event, handler) { this.handlers[event].push(handler); };

  Fleet.prototype.emit = function (event, arg) {
    var list = this.handlers[event];
    for (var i = 0; i < list.length; i++) { list[i](arg); }
  };

  Fleet.prototype.forget = function () {
    this.aircraft = {};
    this.epoch = 0;
    this.trackSince = 0;
    this.emit('reset');
  };

  Fleet.prototype.request = function () {
    if (this.lastUsed && Date.now() - this.lastUsed > RELOAD_AFTER_MS && this.epoch !== 0) { this.forget(); }
    var data = { id: this.epoch };
    if (this.selected) {
      data.icao = this.selected;
      data.tid = this.trackSince;
    }
    var self = this;
    return S.rpc.stats('flights', data, { quiet: true }).done(function (reply) {
      self.apply(reply.stats, data);
    });
  };

  // Returns true when the reply was used.
  Fleet.prototype.apply = function (stats, asked) {
    if (!stats || stats.flights === undefined || stats.epoch === undefined || stats.s === undefined) { return false; }
    if ((this.start !== null && stats.s !== this.start) || this.epoch > stats.epoch) {
      this.forget();
      if (asked.id !== 0) { return false; }
    }
    this.start = stats.s;
    this.epoch = stats.epoch;
    this.lastUsed = Date.now();
    units.metric = stats.M === true;
    var list = $.isArray(stats.flights) ? stats.flights : [];
    for (var i = 0; i < list.length; i++) { this.merge(list[i], asked); }
    if (asked.icao && asked.icao === this.selected) { this.trackSince = this.resync ? 0 : stats.epoch; }
    this.resync = false;
    this.emit('update', list);
    return true;
  };

  Fleet.prototype.merge = function (obj, asked) {
    if (obj.I === undefined) { return; }
    var icao = pad(obj.I, 6);
    if (obj.R === true) {
      delete this.aircraft[icao];
      if (icao === this.selected) { this.select(null); }
      return;
    }
    var a = this.aircraft[icao];
    if (!a) { a = this.aircraft[icao] = { icao: icao, points: [] }; }
    for (var key in obj) {
      if (!obj.hasOwnProperty(key) || key === 'I' || key === 'TRACK') { continue; }
      var name = KEYS[key] || key;
      if (obj[key] === '') { delete a[name]; } else { a[name] = obj[key]; }
    }
    a.fsync = obj.FSYNC === true;
    if (has(a.squawk)) { a.squawk = pad(a.squawk, 4); }
    a.magneticTrack = has(a.track) && has(a.trackAmendment) ? ((a.track - a.trackAmendment) % 360 + 360) % 360 : undefined;
    if (icao === this.selected) { this.mergeTrack(a, obj, asked); }
  };

  Fleet.prototype.mergeTrack = function (a, obj, asked) {
    if (a.fsync) { this.resync = true; }  // the server restarted the track: ask for all of it again
    if (!$.isArray(obj.TRACK)) { return; }
    var fresh = obj.TRACK;
    if (asked.tid === 0) {
      a.points = fresh.slice();
    } else {
      for (var i = 0; i < fresh.length; i++) {
        var last = a.points[a.points.length - 1];
        var p = fresh[i];
        if (last && last[0] === p[0] && last[1] === p[1] && last[2] === p[2]) { continue; }
        a.points.push(p);
      }
    }
    this.emit('track', a);
  };

  Fleet.prototype.select = function (icao) {
    if (icao === this.selected) { return; }
    var old = this.selected ? this.aircraft[this.selected] : null;
    if (old) { old.points = []; }
    this.selected = icao;
    this.trackSince = 0;
    this.emit('select', icao);
  };

  Fleet.prototype.visible = function () {
    var out = [];
    for (var icao in this.aircraft) {
      if (this.aircraft.hasOwnProperty(icao) && this.aircraft[icao].isHide !== true) { out.push(this.aircraft[icao]); }
    }
    return out;
  };

  /* ---- server clock: ages are measured against the newest "lastSeen" ---- */

  var clock = {
    skew: null,
    observe: function (list) {
      var newest = 0;
      for (var i = 0; i < list.length; i++) { if (list[i].Z > newest) { newest = list[i].Z; } }
      if (!newest) { return; }
      var candidate = Date.now() / 1000 - newest;
      clock.skew = clock.skew === null || candidate < clock.skew ? candidate : clock.skew + (candidate - clock.skew) * 0.05;
    },
    now: function () { return Date.now() / 1000 - (clock.skew || 0); }
  };

  // Hijack, radio failure, general emergency.
  function isEmergency(a) { return a.squawk === '7500' || a.squawk === '7600' || a.squawk === '7700'; }

  // Seconds since an aircraft was last heard, at server time `now`; undefined when unknown.
  function ageAt(a, now) { return has(a.lastSeen) ? Math.max(0, Math.round(now - a.lastSeen)) : undefined; }

  /* ---- what the list and the details show alike ---- */

  function flagImage(a) {
    if (!has(a.countryFlag)) { return ''; }
    var title = a.modesCountry || a.country || '';
    return '<img class="sl-flag" src="' + esc(a.countryFlag) + '" alt="" title="' + esc(title) + '">';
  }

  /* ---- the details panel of the selected aircraft ---- */

  function yesNo(v) { return v === true || v === 1 ? 'yes' : 'no'; }

  // Decoded Comm-B and ADS-B values worth showing, in display order.
  var DETAIL_FIELDS = [
    ['ias', 'Indicated airspeed', function (v) { return units.speed(v); }],
    ['tas', 'True airspeed', function (v) { return units.speed(v); }],
    ['mach', 'Mach', function (v) { return (v / 1000).toFixed(3); }],
    ['hdg', 'Heading', degrees],
    ['mcp', 'Selected altitude (MCP)', function (v) { return units.altitude({ altitude: v * 100 }); }],
    ['fms', 'Selected altitude (FMS)', function (v) { return units.altitude({ altitude: v * 100 }); }],
    ['qnh', 'QNH', function (v) { return v + ' hPa'; }],
    ['thdg', 'Selected heading', degrees],
    ['ttrk', 'Target track', degrees],
    ['ra', 'Roll angle', function (v) { return Number(v).toFixed(1) + '\u00b0'; }],
    ['tr', 'Track rate', function (v) { return Number(v).toFixed(2) + '\u00b0/s'; }],
    ['wdir', 'Wind direction', degrees],
    ['wspd', 'Wind speed', function (v) { return units.speed(v); }],
    ['temp', 'Air temperature', function (v) { return Number(v).toFixed(1) + ' \u00b0C'; }],
    ['pressure', 'Static pressure', function (v) { return v + ' hPa'; }],
    ['ap', 'Autopilot', yesNo], ['ahold', 'Altitude hold', yesNo], ['appr', 'Approach mode', yesNo],
    ['tcas', 'TCAS operational', yesNo], ['tcasr', 'TCAS advisory active', yesNo],
    ['cat', 'Emitter category', function (v, a) { return 'DCBA'.charAt(v - 1) + (a.cat2 > 0 ? a.cat2 : ''); }],
    ['nic', 'NIC', String], ['nucr', 'NUCr', String],
    ['gnss', 'GNSS above baro altitude', function (v) { return v + ' ft'; }],
    ['pa', 'Emergency', yesNo], ['spi', 'Ident (SPI)', yesNo]
  ];

  function row(label, value) {
    return has(value) ? '<tr><th>' + esc(label) + '</th><td>' + esc(value) + '</td></tr>' : '';
  }

  function routeHtml(route) {
    return esc(route).replace(/-/g, ' \u2192 ').replace(/\b([A-Z0-9]{3,4})\b/g, '<span class="sl-airport" data-code="$1">$1</span>');
  }

  function Details(fleet, flightChart) {
    this.fleet = fleet;
    this.chart = flightChart;
    this.$panel = $('#details');
    this.shownFor = null;
    this.photoFor = null;
    this.airports = {};
    var self = this;
    this.$panel.on('click', '.sl-close', function () { fleet.select(null); });
    $(document).on('keydown', function (e) {
      if (e.key === 'Escape' && fleet.selected && !$('.modal.in').length) { fleet.select(null); }
    });
    this.$panel.on('mouseenter', '.sl-airport', function () { self.hoverAirport($(this)); });
    this.$panel.on('mouseleave', '.sl-airport', function () { clearTimeout(self.hoverTimer); });
  }

  Details.prototype.isShown = function () { return !this.$panel.hasClass('hidden'); };

  Details.prototype.render = function () {
    var a = this.fleet.selected ? this.fleet.aircraft[this.fleet.selected] : null;
    if (!a) {
      if (this.shownFor) { $('body > .tooltip').remove(); }
      this.$panel.addClass('hidden');
      this.shownFor = null;
      this.chart.close();
      return;
    }
    if (this.shownFor !== a.icao) { this.build(a); }
    this.refresh(a);
  };

  Details.prototype.build = function (a) {
    this.shownFor = a.icao;
    this.photoFor = null;
    this.routeShown = null;
    $('body > .tooltip').remove();
    this.$panel.removeClass('hidden').html(
      '<div class="panel-heading sl-details-head">' +
      '<button type="button" class="close sl-close" aria-label="Close">&times;</button>' +
      '<span class="sl-details-flag"></span> <span class="sl-details-callsign"></span>' +
      ' <small class="sl-details-icao">' + esc(a.icao) + '</small></div>' +
      '<div class="sl-photo"><img class="sl-photo-img" alt=""><img class="sl-silhouette hidden" alt="">' +
      '<a class="sl-photo-credit" target="_blank" rel="noopener"></a></div>' +
      '<div class="panel-body sl-details-body"><div class="sl-details-names"></div>' +
      '<div class="sl-details-route"></div>' +
      '<table class="table table-condensed sl-kv sl-details-values"><tbody></tbody></table>' +
      '<div class="sl-flight-chart" id="flight-chart"></div>' +
      '<table class="table table-condensed sl-kv sl-details-extra"><tbody></tbody></table></div>');
    this.chart.open(a.icao, this.$panel.find('#flight-chart'));
  };

  Details.prototype.refresh = function (a) {
    var $p = this.$panel;
    $p.find('.sl-details-callsign').text(a.callsign || a.registration || a.icao);
    $p.find('.sl-details-flag').html(flagImage(a));
    var names = [a.registration, a.icaoTypeCode, a.type || [a.manufacturer, a.genericName].join(' '), a.registeredOwners];
    $p.find('.sl-details-names').html($.map(names, function (n) {
      return has($.trim(n || '')) ? '<span>' + esc(n) + '</span>' : null;
    }).join(' \u00b7 '));
    var route = has(a.route) ? String(a.route) : '';
    if (this.routeShown !== route) {
      this.routeShown = route;
      $('body > .tooltip').remove();
      $p.find('.sl-details-route').html(route ? 'Route: ' + routeHtml(route) : '');
    }
    this.showPhoto(a);
    var seen = ageAt(a, clock.now());
    var html = row('Altitude', units.altitude(a)) + row('Ground speed', units.speed(a.speed)) +
      row('Vertical rate', units.vrate(a.vspeed)) +
      row('Track', has(a.track) ? degrees(a.track) + (has(a.magneticTrack) ? ' (' + degrees(a.magneticTrack) + ' magnetic)' : '') : '') +
      row('Squawk', has(a.squawk) ? a.squawk + (isEmergency(a) ? ' (emergency)' : '') : '') +
      row('Position', has(a.lat) && has(a.lon) ? Number(a.lat).toFixed(4) + ', ' + Number(a.lon).toFixed(4) : '') +
      row('Distance', has(a.distance) ? units.distance(a.distance) + (has(a.azimuth) ? ' at ' + degrees(a.azimuth) : '') : '') +
      row('Country', a.modesCountry || a.country) +
      row('Messages', a.count) + row('Signal', a.signalLevel) +
      row('Source', (a.isMlat ? 'MLAT' : a.adsb ? 'ADS-B' : 'Mode S') + (has(a.sourceLabel) ? ', ' + a.sourceLabel : '')) +
      row('Seen', has(seen) ? seen + ' s ago' : '');
    $p.find('.sl-details-values tbody').html(html);
    var extra = '';
    for (var i = 0; i < DETAIL_FIELDS.length; i++) {
      var f = DETAIL_FIELDS[i];
      if (has(a[f[0]])) { extra += row(f[1], f[2](a[f[0]], a)); }
    }
    $p.find('.sl-details-extra tbody').html(extra ? '<tr><td colspan="2" class="sl-kv-head">Decoded values</td></tr>' + extra : '');
  };

  Details.prototype.showPhoto = function (a) {
    var key = (a.aurl || '') + '|' + (a.surl || '');
    if (this.photoFor === key) { return; }
    this.photoFor = key;
    var $img = this.$panel.find('.sl-photo-img');
    var $credit = this.$panel.find('.sl-photo-credit').empty();
    this.$panel.find('.sl-silhouette').toggleClass('hidden', !has(a.surl)).attr('src', a.surl || '');
    if (has(a.aurl)) { $img.attr('src', a.aurl); return; }
    $img.attr('src', '/img/aircraft.jpg').addClass('sl-placeholder');
    var icao = a.icao;
    S.rpc.api('image', icao).done(function (reply) {
      var photo = pickPhoto(reply.data);
      if (!photo || !$img.closest('body').length || this.shownFor !== icao) { return; }
      $img.attr('src', photo.image).removeClass('sl-placeholder');
      if (photo.link) { $credit.attr('href', photo.link).text(photo.photographer ? '\u00a9 ' + photo.photographer : 'Photo'); }
    }.bind(this));
  };

  Details.prototype.airportTip = function ($el, html) {
    $el.tooltip({ container: 'body', placement: 'bottom', html: true, title: html });
    if ($el.is(':hover')) { $el.tooltip('show'); }
  };

  // The photograph service answers {"data": [{"image", "link", "photographer"}]}.
  function pickPhoto(data) {
    var list = data && data.data;
    var first = $.isArray(list) ? list[0] : null;
    if (!first || typeof first.image !== 'string' || !/^https?:\/\//.test(first.image)) { return null; }
    return { image: first.image, link: /^https?:\/\//.test(first.link || '') ? first.link : '', photographer: first.photographer };
  }

  Details.prototype.hoverAirport = function ($el) {
    var code = String($el.attr('data-code'));
    var self = this;
    clearTimeout(this.hoverTimer);
    this.hoverTimer = setTimeout(function () {
      if (self.airports[code]) { self.airportTip($el, self.airports[code]); return; }
      S.rpc.api('airport', code).done(function (reply) {
        var d = reply.data || {};
        var place = $.grep([d.location, d.country], has).join(', ');
        var codes = $.grep([d.iata, d.icao], has).join(' / ');
        self.airports[code] = '<strong>' + esc(d.name || code) + '</strong>' + (place ? '<br>' + esc(place) : '') +
          (codes ? '<br>' + esc(codes) : '');
        self.airportTip($el, self.airports[code]);
      }).fail(function (text) { self.airportTip($el, esc(text)); });
    }, 400);
  };

  /* ---- the altitude and speed chart of the selected aircraft ---- */

  var CHART_POINTS = 400;  // enough for the chart's width, few enough to stay quick

  function FlightChart() {
    this.icao = null;
    this.chart = null;
    this.since = 0;
  }

  FlightChart.prototype.open = function (icao, $container) {
    this.close();
    this.icao = icao;
    this.since = 0;
    this.$container = $container;
    var self = this;
    S.whenCharts(function (ok) {
      if (self.icao !== icao) { return; }
      if (!ok) { $container.html('<p class="sl-notice-small">The flight chart is not available: the chart library could not be loaded.</p>'); return; }
      self.create($container[0]);
      if (self.onOpen) { self.onOpen(); }
    });
  };

  FlightChart.prototype.create = function (element) {
    this.chart = Highcharts.chart(element, {
      chart: { height: 190, spacingTop: 6, spacingLeft: 0, spacingRight: 0, animation: false },
      title: { text: null }, credits: { enabled: false }, legend: { enabled: false },
      xAxis: { type: 'datetime' },
      yAxis: [{ title: { text: null }, labels: { format: '{value} ' + units.altitudeUnit() }, min: 0 },
        { title: { text: null }, labels: { format: '{value} ' + units.speedUnit() }, opposite: true, min: 0 }],
      tooltip: { shared: true },
      plotOptions: { series: { animation: false, marker: { enabled: false } } },
      series: [{ name: 'Altitude', type: 'area', yAxis: 0, data: [], color: '#2c7fb8', fillOpacity: 0.15,
        tooltip: { valueSuffix: ' ' + units.altitudeUnit(), valueDecimals: 0 } },
      { name: 'Speed', type: 'line', yAxis: 1, data: [], color: '#e6550d',
        tooltip: { valueSuffix: ' ' + units.speedUnit(), valueDecimals: 0 } }]
    });
  };

  FlightChart.prototype.close = function () {
    if (this.chart) { this.chart.destroy(); }
    this.chart = null;
    this.icao = null;
  };

  FlightChart.prototype.isShown = function () { return this.chart !== null; };

  FlightChart.prototype.request = function () {
    var icao = this.icao;
    var self = this;
    return S.rpc.stats('track', { icao: icao, tid: this.since }, { quiet: true }).done(function (reply) {
      if (self.icao === icao && self.chart) { self.apply(reply.stats || {}); }
    });
  };

  function convert(points, scale) {
    var out = [];
    for (var i = 0; i < points.length; i++) { out.push([points[i][0], scale(points[i][1])]); }
    return out;
  }

  FlightChart.prototype.apply = function (stats) {
    var alt = convert($.isArray(stats.altPoints) ? stats.altPoints : [], units.altitudeValue);
    var spd = convert($.isArray(stats.speedPoints) ? stats.speedPoints : [], units.speedValue);
    var series = this.chart.series;
    if (this.since === 0) {
      this.full = { alt: alt, spd: spd };
    } else {
      this.full.alt = this.full.alt.concat(alt);
      this.full.spd = this.full.spd.concat(spd);
    }
    series[0].setData(Highcharts.downsample(this.full.alt, CHART_POINTS), false);
    series[1].setData(Highcharts.downsample(this.full.spd, CHART_POINTS), false);
    if (stats.takeOff && stats.takeOff.timestamp) {
      this.chart.xAxis[0].removePlotLine('takeoff');
      this.chart.xAxis[0].addPlotLine({ id: 'takeoff', value: stats.takeOff.timestamp, color: '#31a354', width: 1,
        label: { text: 'Take-off ' + units.speed(stats.takeOff.speed), style: { fontSize: '10px' } } });
    }
    this.chart.redraw(false);
    if (stats.epoch !== undefined) { this.since = stats.epoch; }
  };

  S.isEmergency = isEmergency;
  S.flagImage = flagImage;
  S.ageAt = ageAt;
  S.esc = esc;
  S.has = has;
  S.degrees = degrees;
  S.units = units;
  S.clock = clock;
  S.loadScript = loadScript;
  S.showAlert = showAlert;
  S.Fleet = Fleet;
  S.Details = Details;
  S.FlightChart = FlightChart;
})(Skyloom, jQuery);
