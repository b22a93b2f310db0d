/* Skyloom: the map (only when the Google Maps library has loaded): markers, the selected track,
   trails, the receiver and other points, range rings and the coverage outline. */
(function (S, $) {
  'use strict';

  var esc = S.esc, has = S.has, units = S.units;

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

  S.MapView = MapView;
})(Skyloom, jQuery);
