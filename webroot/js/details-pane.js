/* Skyloom: the details pane of the selected aircraft: names, route, photograph and decoded values. */
(function (S, $) {
  'use strict';

  var esc = S.esc, has = S.has, units = S.units, degrees = S.degrees;
  var clock = S.clock, ageAt = S.ageAt, isEmergency = S.isEmergency, flagImage = S.flagImage;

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

  S.Details = Details;
})(Skyloom, jQuery);
