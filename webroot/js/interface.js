/* Skyloom: the interface: the views and tabs wired together, and every periodic request. */
(function (S, $) {
  'use strict';

  var units = S.units;

  var COUNTERS_TIMEOUT_MS = 5000;  // a server that has stopped answering must not hold the next try back for long

  function Interface() {
    this.tab = '#tab-traffic';
    this.fleet = new S.Fleet();
    this.flightChart = new S.FlightChart();
    this.list = new S.AircraftList(this.fleet);
    this.details = new S.Details(this.fleet, this.flightChart);
    this.stats = new S.StatsTab();
    this.charts = new S.ChartsTab();
    this.log = new S.LogTab();
    this.weather = new S.WeatherTab();
    this.listShown = Cookies.get('sl-list') !== '0';
    this.header = new S.Header();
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
    this.map = new S.MapView(this.fleet);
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

  S.Interface = Interface;
})(Skyloom, jQuery);
