/* Skyloom: the map, the weather and log tabs, the header, and the start of the interface. */
(function (S, $) {
  'use strict';

  var esc = S.esc, has = S.has, units = S.units;

  /* ---- the map (only when the Google Maps library has loaded) ---- */

  // Track colours by altitude band, low to high.
  var ALTITUDE_COLOURS = ['#8c510a', '#d8b365', '#5ab4ac', '#3182bd', '#756bb1', '#c51b8a'];
  var ALTITUDE_STEPS = [500, 5000, 15000, 25000, 35000];

  function altitudeColour(ft) {
    if (ft < 0) { return '#636363'; }
    for (var i = 0; i < ALTITUDE_STEPS.length; i++) { if (ft < ALTITUDE_STEPS[i]) { return ALTITUDE_COLOURS[i]; } }
    return ALTITUDE_COLOURS[ALTITUDE_STEPS.length];
  }

  function MapView(fleet) {
    var g = google.maps;
    var saved = (Cookies.get('sl-view') || '').split(':');
    this.fleet = fleet;
    this.haveView = saved.length === 3;
    this.map = new g.Map(document.getElementById('map'), {
      center: this.haveView ? new g.LatLng(+saved[0], +saved[1]) : new g.LatLng(50, 10),
      zoom: this.haveView ? +saved[2] : 5,
      mapTypeId: 'roadmap', streetViewControl: false, fullscreenControl: false, clickableIcons: false,
      mapTypeControlOptions: { position: g.ControlPosition ? g.ControlPosition.LEFT_BOTTOM : undefined }
    });
    this.markers = {};
    this.trails = null;
    this.trackLines = [];
    this.points = [];
    this.pointsKey = '';
    this.coverage = null;
    this.showCoverage = Cookies.get('sl-coverage') !== '0';
    this.labelMode = Cookies.get('sl-labels') || 'callsign';
    var self = this;
    g.event.addListener(this.map, 'idle', function () {
      var c = self.map.getCenter();
      Cookies.set('sl-view', [c.lat().toFixed(4), c.lng().toFixed(4), self.map.getZoom()].join(':'), { expires: 365 });
    });
    g.event.addListener(this.map, 'click', function () { fleet.select(null); });
  }

  // Without a receiver position the first view is where the traffic is.
  MapView.prototype.centreOn = function (list) {
    var lat = 0, lon = 0, n = 0;
    for (var i = 0; i < list.length; i++) {
      if (has(list[i].lat) && has(list[i].lon)) { lat += +list[i].lat; lon += +list[i].lon; n++; }
    }
    if (!n) { return; }
    this.map.setCenter(new google.maps.LatLng(lat / n, lon / n));
    this.map.setZoom(8);
    this.haveView = true;
  };

  MapView.prototype.markerContent = function () {
    var el = document.createElement('div');
    el.className = 'sl-plane';
    el.innerHTML = '<img class="sl-plane-icon" src="/img/airplane.png" alt=""><div class="sl-plane-label"></div>';
    return el;
  };

  MapView.prototype.labelText = function (a) {
    switch (this.labelMode) {
      case 'none': return '';
      case 'altitude': return units.altitude(a);
      case 'registration': return a.registration || a.callsign || '';
      default: return a.callsign || a.icao;
    }
  };

  MapView.prototype.update = function () {
    var g = google.maps;
    var chosen = this.fleet.selected ? this.fleet.aircraft[this.fleet.selected] : null;
    if (chosen) { this.drawTail(chosen); }
    var seen = {};
    var list = this.fleet.visible();
    for (var i = 0; i < list.length; i++) {
      var a = list[i];
      if (!has(a.lat) || !has(a.lon)) { continue; }
      seen[a.icao] = true;
      var m = this.markers[a.icao];
      if (!m) {
        m = this.markers[a.icao] = this.createMarker(a, new g.LatLng(a.lat, a.lon));
      } else if (m.lat !== a.lat || m.lon !== a.lon) {
        m.marker.setPosition(new g.LatLng(a.lat, a.lon));
      }
      m.lat = a.lat;
      m.lon = a.lon;
      this.styleMarker(m, a);
      if (this.trails) { this.extendTrail(a); }
    }
    if (!this.haveView && this.pointsKey && !this.receiver) { this.centreOn(list); }
    this.drawRings();
    for (var icao in this.markers) {
      if (this.markers.hasOwnProperty(icao) && !seen[icao]) {
        this.markers[icao].marker.setMap(null);
        delete this.markers[icao];
      }
    }
  };

  MapView.prototype.createMarker = function (a, pos) {
    var content = this.markerContent();
    var marker = new RichMarker({ map: this.map, position: pos, content: content, anchor: 'center' });
    var fleet = this.fleet;
    var icao = a.icao;
    google.maps.event.addListener(marker, 'click', function () { fleet.select(fleet.selected === icao ? null : icao); });
    return { marker: marker, icon: content.firstChild, label: content.lastChild, src: '', angle: null, text: null, state: null };
  };

  MapView.prototype.styleMarker = function (m, a) {
    var selected = a.icao === this.fleet.selected;
    var src = selected ? '/img/airplane-selected.png' : a.isMlat ? '/img/airplane-mlat.png' : '/img/airplane.png';
    if (m.src !== src) { m.icon.src = src; m.src = src; }
    var angle = has(a.track) ? Math.round(a.track) : 0;
    if (m.angle !== angle) { $(m.icon).rotate(angle); m.angle = angle; }
    var text = this.labelText(a);
    if (m.text !== text) { m.label.textContent = text; m.label.style.display = text ? '' : 'none'; m.text = text; }
    var hint = (a.callsign || a.icao) + ' \u00b7 ' + units.altitude(a) + ' \u00b7 ' + units.speed(a.speed);
    if (m.hint !== hint) { m.icon.title = hint; m.hint = hint; }
    var state = (selected ? ' sl-plane-selected' : '') + (a.onGround ? ' sl-plane-ground' : '');
    if (m.state !== state) {
      m.marker.setZIndex(selected ? 1000 : a.onGround ? 1 : 10);
      m.icon.parentNode.className = 'sl-plane' + state;
      m.state = state;
    }
  };

  MapView.prototype.clear = function () {
    for (var icao in this.markers) { if (this.markers.hasOwnProperty(icao)) { this.markers[icao].marker.setMap(null); } }
    this.markers = {};
    this.clearTrack();
    if (this.trails) { this.setTrails(false); this.wantTrails = true; }
  };

  MapView.prototype.clearTrack = function () {
    for (var i = 0; i < this.trackLines.length; i++) { this.trackLines[i].setMap(null); }
    this.trackLines = [];
    if (this.tail) { this.tail.setMap(null); }
    this.tail = null;
  };

  // The stretch from the last stored track point to where the selected aircraft is now.
  MapView.prototype.drawTail = function (a) {
    var last = a.points[a.points.length - 1];
    if (!last || !has(a.lat) || !has(a.lon) || a.isHide === true) {
      if (this.tail) { this.tail.setMap(null); this.tail = null; }
      return;
    }
    var path = [new google.maps.LatLng(+last[0], +last[1]), new google.maps.LatLng(a.lat, a.lon)];
    if (this.tail) { this.tail.setPath(path); return; }
    this.tail = new google.maps.Polyline({ map: this.map, path: path, strokeColor: altitudeColour(+last[2]), strokeWeight: 3, strokeOpacity: 0.9, clickable: false });
  };

  // The selected aircraft's track, one polyline per altitude band, broken at gaps.
  MapView.prototype.drawTrack = function (a) {
    this.clearTrack();
    var g = google.maps;
    var path = [];
    var colour = null;
    var self = this;
    function flush() {
      if (path.length > 1) {
        self.trackLines.push(new g.Polyline({ map: self.map, path: path, strokeColor: colour, strokeWeight: 3, strokeOpacity: 0.9, clickable: false }));
      }
    }
    for (var i = 0; i < a.points.length; i++) {
      var p = a.points[i];
      var ll = new g.LatLng(+p[0], +p[1]);
      var c = altitudeColour(+p[2]);
      if (p[3] === 'U') { flush(); path = [ll]; colour = c; continue; }
      if (c !== colour && path.length) { path.push(ll); flush(); path = [ll]; colour = c; continue; }
      colour = c;
      path.push(ll);
    }
    flush();
    this.drawTail(a);
  };

  MapView.prototype.setTrails = function (on) {
    var t = this.trails;
    this.wantTrails = on;
    if (t) { for (var icao in t) { if (t.hasOwnProperty(icao)) { t[icao].setMap(null); } } }
    this.trails = null;
    $('#btn-trails').toggleClass('active', on);
    if (!on) { return; }
    var self = this;
    S.rpc.stats('tracks', {}, { quiet: true }).done(function (reply) {
      if (!self.wantTrails) { return; }
      self.trails = {};
      var list = reply.stats && $.isArray(reply.stats.flights) ? reply.stats.flights : [];
      for (var i = 0; i < list.length; i++) {
        var track = list[i].TRACK;
        if (!$.isArray(track) || list[i].I === undefined) { continue; }
        var path = $.map(track, function (p) { return new google.maps.LatLng(+p[0], +p[1]); });
        self.trails[String(list[i].I)] = self.trailLine(path);
      }
    });
  };

  MapView.prototype.trailLine = function (path) {
    return new google.maps.Polyline({ map: this.map, path: path, strokeColor: '#3182bd', strokeOpacity: 0.5, strokeWeight: 1.5, clickable: false });
  };

  MapView.prototype.extendTrail = function (a) {
    var line = this.trails[a.icao];
    var ll = new google.maps.LatLng(a.lat, a.lon);
    if (!line) { this.trails[a.icao] = this.trailLine([ll]); return; }
    var path = line.getPath();
    var last = path.getLength() ? path.getAt(path.getLength() - 1) : null;
    if (!last || last.lat() !== ll.lat() || last.lng() !== ll.lng()) { path.push(ll); }
  };

  MapView.prototype.addPoint = function (lat, lon, label, icon, cls) {
    this.points.push(new MarkerWithLabel({
      map: this.map, position: new google.maps.LatLng(lat, lon), icon: icon, title: label,
      labelContent: esc(label), labelClass: 'sl-point-label ' + cls, labelAnchor: new google.maps.Point(0, -14)
    }));
  };

  // Receiver, reference point and additional points from the "counters" reply.
  MapView.prototype.setPoints = function (stats) {
    var c = stats.counters || {};
    var extra = $.isArray(stats.additionalPoints) ? stats.additionalPoints : [];
    var key = JSON.stringify([c.RECEIVER_LAT, c.RECEIVER_LON, c.REFPOINT_LAT, c.REFPOINT_LON, c.REFPOINT_LABEL, extra]);
    if (key === this.pointsKey) { return; }
    this.pointsKey = key;
    $.each(this.points, function (i, p) { p.setMap(null); });
    this.points = [];
    if (has(c.RECEIVER_LAT) && has(c.RECEIVER_LON)) {
      this.receiver = new google.maps.LatLng(c.RECEIVER_LAT, c.RECEIVER_LON);
      this.addPoint(c.RECEIVER_LAT, c.RECEIVER_LON, 'Receiver', '/img/tower.png', 'sl-point-receiver');
      if (!this.haveView) { this.map.setCenter(this.receiver); this.map.setZoom(8); this.haveView = true; }
    }
    this.ringCentre = has(c.REFPOINT_LAT) && has(c.REFPOINT_LON) ? new google.maps.LatLng(c.REFPOINT_LAT, c.REFPOINT_LON) : this.receiver || null;
    this.drawRings();
    if (has(c.REFPOINT_LAT) && has(c.REFPOINT_LON)) {
      this.addPoint(c.REFPOINT_LAT, c.REFPOINT_LON, c.REFPOINT_LABEL || 'Reference point', '/img/addpoint_base.png', 'sl-point-ref');
    }
    for (var i = 0; i < extra.length; i++) {
      var p = extra[i];
      if (has(p.lattitude) && has(p.longtitude)) { this.addPoint(p.lattitude, p.longtitude, p.label || '', '/img/addpoint.png', 'sl-point-extra'); }
    }
  };

  // Brings an aircraft chosen in the list into view, clear of the details panel.
  MapView.prototype.focus = function (a) {
    if (!has(a.lat) || !has(a.lon)) { return; }
    this.map.panTo(new google.maps.LatLng(a.lat, a.lon));
    if (this.map.panBy) { this.map.panBy(-Math.round($('#details').outerWidth() / 2), 0); }
  };

  // Range rings around the point distances are measured from, in the distance unit in use.
  var RING_STEPS = [50, 100, 150, 200];

  function ringPath(centre, km) {
    var R = 6371, d = km / R, path = [];
    var lat1 = centre.lat() * Math.PI / 180, lon1 = centre.lng() * Math.PI / 180;
    for (var b = 0; b <= 360; b += 5) {
      var t = b * Math.PI / 180;
      var lat2 = Math.asin(Math.sin(lat1) * Math.cos(d) + Math.cos(lat1) * Math.sin(d) * Math.cos(t));
      var lon2 = lon1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(lat1), Math.cos(d) - Math.sin(lat1) * Math.sin(lat2));
      path.push(new google.maps.LatLng(lat2 * 180 / Math.PI, lon2 * 180 / Math.PI));
    }
    return path;
  }

  MapView.prototype.drawRings = function () {
    var key = this.ringCentre ? [this.ringCentre.lat(), this.ringCentre.lng(), units.metric].join(':') : '';
    if (key === this.ringsKey) { return; }
    this.ringsKey = key;
    $.each(this.rings || [], function (i, r) { r.setMap(null); });
    this.rings = [];
    if (!this.ringCentre) { return; }
    for (var i = 0; i < RING_STEPS.length; i++) {
      var km = units.metric ? RING_STEPS[i] : RING_STEPS[i] * 1.852;
      this.rings.push(new google.maps.Polyline({ map: this.map, path: ringPath(this.ringCentre, km), strokeColor: '#7f8c8d',
        strokeOpacity: 0.35, strokeWeight: 1, clickable: false }));
    }
  };

  MapView.prototype.home = function () {
    if (this.receiver) { this.map.panTo(this.receiver); }
  };

  MapView.prototype.setCoverage = function (list) {
    var path = [];
    for (var i = 0; i < list.length; i++) {
      if ($.isArray(list[i])) { path.push(new google.maps.LatLng(+list[i][0], +list[i][1])); }
    }
    if (this.coverage) { this.coverage.setMap(null); }
    this.coverage = path.length < 3 ? null : new google.maps.Polygon({
      map: this.showCoverage ? this.map : null, paths: path, strokeColor: '#18bc9c', strokeOpacity: 0.8,
      strokeWeight: 1.5, fillColor: '#18bc9c', fillOpacity: 0.06, clickable: false
    });
  };

  MapView.prototype.toggleCoverage = function () {
    this.showCoverage = !this.showCoverage;
    Cookies.set('sl-coverage', this.showCoverage ? '1' : '0', { expires: 365 });
    if (this.coverage) { this.coverage.setMap(this.showCoverage ? this.map : null); }
    $('#btn-coverage').toggleClass('active', this.showCoverage);
  };

  /* ---- log tab ---- */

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

  /* ---- weather tab: METAR, TAF, NOTAM ---- */

  // Text of an HTML or plain reply; parsed inertly, nothing in it runs.
  function plainText(data) {
    var text = typeof data === 'string' ? data : JSON.stringify(data, null, 2);
    if (!/<[a-z!][\s\S]*>/i.test(text)) { return $.trim(text); }
    var doc = new DOMParser().parseFromString(text, 'text/html');
    $(doc).find('script, style').remove();
    return $.trim((doc.body ? doc.body.textContent : '').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n'));
  }

  function notamItems(data) {
    var parsed = null;
    try { parsed = typeof data === 'string' ? JSON.parse(data) : data; } catch (e) { parsed = null; }
    var list = parsed && $.isArray(parsed.notamList) ? parsed.notamList : null;
    if (!list) { return null; }
    return $.map(list, function (n) { return n.icaoMessage || n.traditionalMessage || n.traditionalMessageFrom4thWord || null; });
  }

  function WeatherTab() {
    this.airport = Cookies.get('sl-airport') || '';
    this.recent = (Cookies.get('sl-airports') || '').split(',').filter(function (x) { return /^[A-Z0-9]{4}$/.test(x); });
    $('#weather-airport').val(this.airport);
    this.renderRecent();
  }

  WeatherTab.prototype.renderRecent = function () {
    $('#weather-recent').html($.map(this.recent, function (code) { return '<option value="' + esc(code) + '">'; }).join(''));
  };

  WeatherTab.prototype.choose = function (code) {
    code = $.trim(code).toUpperCase();
    if (!/^[A-Z0-9]{4}$/.test(code)) { S.showAlert('Enter the four-letter ICAO code of an airport, for example EHAM.'); return false; }
    this.airport = code;
    this.recent = [code].concat($.grep(this.recent, function (x) { return x !== code; })).slice(0, 8);
    Cookies.set('sl-airport', code, { expires: 365 });
    Cookies.set('sl-airports', this.recent.join(','), { expires: 365 });
    this.renderRecent();
    $('#notam-text').html('<p class="sl-muted">Press NOTAMs to load them.</p>');
    return true;
  };

  WeatherTab.prototype.fetch = function (kind, $target, $time, render) {
    var code = this.airport;
    $target.addClass('sl-loading');
    return S.rpc.api(kind, code).done(function (reply) {
      render(reply.data);
      $time.text(code + ', ' + new Date().toLocaleTimeString('en-GB'));
    }).fail(function (text) {
      $target.text(text);
      $time.text(code);
    }).always(function () { $target.removeClass('sl-loading'); });
  };

  WeatherTab.prototype.metar = function () {
    var $t = $('#metar-text');
    return this.fetch('metar', $t, $('#metar-time'), function (data) { $t.text(plainText(data) || 'No METAR.'); });
  };

  WeatherTab.prototype.taf = function () {
    var $t = $('#taf-text');
    return this.fetch('taf', $t, $('#taf-time'), function (data) { $t.text(plainText(data) || 'No TAF.'); });
  };

  WeatherTab.prototype.notam = function () {
    var $t = $('#notam-text');
    $t.html('<p class="sl-muted">Loading&hellip;</p>');
    return this.fetch('notam', $t, $('#notam-time'), function (data) {
      var items = notamItems(data);
      if (!items) { $t.html('<pre class="sl-text"></pre>').find('pre').text(plainText(data) || 'No NOTAMs.'); return; }
      $t.html(items.length ? $.map(items, function (n) { return '<pre class="sl-text sl-notam">' + esc(n) + '</pre>'; }).join('') : '<p>No NOTAMs.</p>');
    });
  };

  /* ---- the header: aircraft count, link state and window title ---- */

  var COUNTERS_TIMEOUT_MS = 5000;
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

  /* ---- the start: views, tabs and every periodic request ---- */

  function Interface() {
    this.tab = '#tab-traffic';
    this.fleet = new S.Fleet();
    this.flightChart = new S.FlightChart();
    this.list = new S.AircraftList(this.fleet);
    this.details = new S.Details(this.fleet, this.flightChart);
    this.stats = new S.StatsTab();
    this.charts = new S.ChartsTab();
    this.log = new LogTab();
    this.weather = new WeatherTab();
    this.listShown = Cookies.get('sl-list') !== '0';
    this.header = new Header();
    this.map = null;
    $('.sl-map-tools').addClass('hidden');
    $('#map-notice').removeClass('hidden').text('Loading the map\u2026');
    this.pollers = this.makePollers();
    this.bind();
    this.showList(this.listShown);
    var self = this;
    S.whenMap(function (ok, why) {
      if (ok && window.google && google.maps && window.RichMarker && window.MarkerWithLabel) {
        self.attachMap();
      } else {
        self.withoutMap(why || 'The map is not available.');
      }
    });
  }

  // The map library arrived after the list was already running.
  Interface.prototype.attachMap = function () {
    this.map = new MapView(this.fleet);
    $('#map-notice').addClass('hidden');
    this.bindMapTools();
    this.showList(this.listShown);
    this.refreshTraffic();
    this.pollers.counters.kick();
    this.pollers.polar.kick();
  };

  // The list takes the whole width, under a one-line notice; it cannot be hidden with no map beside it.
  Interface.prototype.withoutMap = function (why) {
    $('body').addClass('sl-no-map').removeClass('sl-list-hidden');
    $('#map-notice').removeClass('hidden').text(why).attr('title', why);
    if (!this.listShown) {
      this.listShown = true;
      this.seen();
    }
  };

  Interface.prototype.on = function (tab) { return this.tab === tab; };

  Interface.prototype.makePollers = function () {
    var self = this;
    var P = S.rpc.Poller;
    var traffic = function () { return self.on('#tab-traffic'); };
    var weather = function () { return self.on('#tab-weather') && !!self.weather.airport; };
    return {
      counters: new P({ interval: 1000, send: function () { return self.requestCounters(); } }),
      flights: new P({ interval: 1000, when: function () { return traffic() && (self.listShown || !!self.map); },
        send: function () { return self.fleet.request(); } }),
      polar: new P({ interval: 9000, when: function () { return traffic() && !!self.map; }, send: function () {
        return S.rpc.stats('polarDistances', {}, { quiet: true }).done(function (r) {
          if (r.stats && $.isArray(r.stats.polarDistances)) { self.map.setCoverage(r.stats.polarDistances); }
        });
      } }),
      track: new P({ interval: 5000, when: function () { return traffic() && self.flightChart.isShown(); },
        send: function () { return self.flightChart.request(); } }),
      df: new P({ interval: 5000, when: function () { return self.on('#tab-stats'); }, send: function () {
        return S.rpc.stats('df', {}, { quiet: true }).done(function (r) { self.stats.df(r.stats || {}); });
      } }),
      chart: new P({ interval: 60000, when: function () { return self.on('#tab-charts'); }, send: function () {
        return S.rpc.stats('chart', {}, { quiet: true }).done(function (r) { self.charts.render(r.stats || {}); });
      } }),
      log: new P({ interval: 1000, when: function () { return self.on('#tab-log'); }, send: function () { return self.log.request(); } }),
      metar: new P({ interval: 180000, when: weather, send: function () { return self.weather.metar(); } }),
      taf: new P({ interval: 3600000, when: weather, send: function () { return self.weather.taf(); } })
    };
  };

  Interface.prototype.requestCounters = function () {
    var self = this;
    // A server that has stopped answering must not hold the next try back for long.
    return S.rpc.stats('counters', {}, { quiet: true, timeout: COUNTERS_TIMEOUT_MS }).done(function (reply) {
      var stats = reply.stats || {};
      var c = stats.counters || {};
      self.header.live(c);
      if (self.map) { self.map.setPoints(stats); }
      if (self.on('#tab-stats')) { self.stats.counters(c); }
    });
  };

  Interface.prototype.bind = function () {
    var self = this;
    var fleet = this.fleet;
    fleet.on('update', function (list) {
      S.clock.observe(list);
      var unitName = units.metric ? 'Metric' : 'Imperial';
      if (self.unitName !== unitName) { $('#units-label').text(unitName); self.unitName = unitName; }
      self.refreshTraffic();
    });
    fleet.on('reset', function () { if (self.map) { self.map.clear(); } self.refreshTraffic(); });
    fleet.on('select', function () {
      if (self.map) { self.map.clearTrack(); }
      self.refreshTraffic();
      self.pollers.flights.kick();
    });
    fleet.on('track', function (a) { if (self.map) { self.map.drawTrack(a); } });
    this.flightChart.onOpen = function () { self.pollers.track.kick(); };
    this.list.onPick = function (a) { if (self.map) { self.map.focus(a); } };
    // A lost server shows as "Disconnected"; an error the server answered shows in the badge.
    S.rpc.onLink(function () { self.header.check(); });
    S.rpc.onError(function (name, text) {
      if (name !== 'getStats' || S.rpc.link.failed) { return; }
      $('#connection-state').attr('class', 'label label-warning').text(text).attr('title', name + ': ' + text);
    });
    // The tab counts as switched when the switch starts, so the old tab's requests stop at once.
    $('a[data-toggle="tab"]').on('show.bs.tab', function (e) { self.showTab($(e.target).attr('href')); });
    $('a[data-toggle="tab"]').on('shown.bs.tab', function (e) { self.tabShown($(e.target).attr('href')); });
    $(document).on('visibilitychange', function () { self.seen(); });
    $('#btn-hide-list').on('click', function () { self.showList(false); });
    $('#btn-show-list').on('click', function () { self.showList(true); });
    $('#weather-form').on('submit', function (e) {
      e.preventDefault();
      if (self.weather.choose($('#weather-airport').val())) { self.pollers.metar.kick(); self.pollers.taf.kick(); }
    });
    $('#btn-notam').on('click', function () {
      if (self.weather.airport || self.weather.choose($('#weather-airport').val())) { self.weather.notam(); }
    });
  };

  Interface.prototype.bindMapTools = function () {
    var map = this.map;
    $('.sl-map-tools').removeClass('hidden');
    $('#btn-coverage').toggleClass('active', map.showCoverage).on('click', function () { map.toggleCoverage(); });
    $('#btn-trails').on('click', function () { map.setTrails(!map.trails && !map.wantTrails); });
    $('#btn-home').on('click', function () { map.home(); });
    $('#label-choice').selectpicker('val', map.labelMode).on('changed.bs.select', function () {
      map.labelMode = $(this).val();
      Cookies.set('sl-labels', map.labelMode, { expires: 365 });
      $.each(map.markers, function (icao, m) { m.text = null; });
      map.update();
    });
  };

  // The list and the map each skip the work while they cannot be seen, and catch up when shown.
  Interface.prototype.refreshTraffic = function () {
    this.list.render();
    this.details.render();
    if (this.map && this.mapSeen()) {
      this.map.update();
      if (this.map.wantTrails && !this.map.trails) { this.map.setTrails(true); }
    } else if (this.map) {
      this.map.behind = true;
    }
  };

  Interface.prototype.mapSeen = function () { return this.on('#tab-traffic') && !document.hidden; };

  Interface.prototype.seen = function () {
    this.list.setShown(this.listShown && this.on('#tab-traffic') && !document.hidden);
    if (this.map && this.map.behind && this.mapSeen()) {
      this.map.behind = false;
      // Trails missed the positions of the hidden time: fetch them whole.
      if (this.map.trails) { this.map.setTrails(true); }
      this.refreshTraffic();
    }
  };

  Interface.prototype.showList = function (shown) {
    this.listShown = shown;
    Cookies.set('sl-list', shown ? '1' : '0', { expires: 365 });
    $('body').toggleClass('sl-list-hidden', !shown);
    $('#btn-hide-list').toggleClass('hidden', !shown);
    $('#btn-show-list').toggleClass('hidden', shown);
    this.seen();
    if (this.map) { google.maps.event.trigger(this.map.map, 'resize'); }
  };

  // A tab's requests go out at once when it shows, then at their interval.
  Interface.prototype.showTab = function (tab) {
    this.tab = tab;
    this.seen();
    var p = this.pollers;
    var kicks = {
      '#tab-traffic': [p.flights, p.polar, p.track], '#tab-stats': [p.df], '#tab-charts': [p.chart],
      '#tab-weather': [p.metar, p.taf], '#tab-log': [p.log]
    }[tab] || [];
    $.each(kicks, function (i, poller) { poller.kick(); });
  };

  Interface.prototype.tabShown = function (tab) {
    if (tab !== '#tab-traffic') { return; }
    this.refreshTraffic();
    if (this.map) { google.maps.event.trigger(this.map.map, 'resize'); }
  };

  Interface.prototype.start = function () {
    var header = this.header;
    setInterval(function () { header.check(); }, 1000);
    $.each(this.pollers, function (name, poller) { poller.start(); });
    this.pollers.counters.kick();
    this.pollers.flights.kick();
    this.pollers.polar.kick();
    S.rpc.stats('ver').done(function (reply) {
      $('#version-label').text(reply.stats && reply.stats.version ? reply.stats.version : '');
    });
  };

  S.ui = new Interface();
  S.ui.start();
})(Skyloom, jQuery);
