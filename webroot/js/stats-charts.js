/* Skyloom: the statistics and charts tabs (counters, downlink formats, distance, hour and bearing charts). */
var Skyloom = window.Skyloom || {};
window.Skyloom = Skyloom;

(function (S, $) {
  'use strict';

  var esc = S.esc, has = S.has;

  /* ---- statistics tab ---- */

  var COUNTER_NAMES = {
    TOTAL_MSG: 'Messages', MODEAC_MSG: 'Mode A/C', MODES_MSG: 'Mode S', MODES_SHORT: 'Mode S short',
    MODES_LONG: 'Mode S long', ADSB_MSG: 'ADS-B', OUTPUT_BYTES: 'Bytes sent', OUTPUT_POSITIONS: 'Positions sent',
    ADSB_NONE: 'ADS-B without data', ADSB_NOPOSITION: 'ADS-B without position', ADSB_IDENT: 'ADS-B identification',
    ADSB_SPOS: 'ADS-B surface position', ADSB_APOS: 'ADS-B airborne position', ADSB_SPEED: 'ADS-B velocity',
    ADSB_STATUS: 'ADS-B status', ADSB_TSTATE: 'ADS-B target state', ADSB_ASTATUS: 'ADS-B operational status'
  };
  var DF_NAMES = {
    0: 'Short air-air surveillance', 4: 'Altitude reply', 5: 'Identity reply', 11: 'All-call reply',
    16: 'Long air-air surveillance', 17: 'Extended squitter', 18: 'Extended squitter, non-transponder',
    19: 'Military extended squitter', 20: 'Comm-B altitude reply', 21: 'Comm-B identity reply', 24: 'Comm-D'
  };

  function typeCodeName(tc) {
    if (tc === 0) { return 'No position'; }
    if (tc <= 4) { return 'Identification'; }
    if (tc <= 8) { return 'Surface position'; }
    if (tc <= 18) { return 'Airborne position (baro)'; }
    if (tc === 19) { return 'Airborne velocity'; }
    if (tc <= 22) { return 'Airborne position (GNSS)'; }
    return { 23: 'Test', 24: 'Surface system status', 28: 'Aircraft status', 29: 'Target state', 31: 'Operational status' }[tc] || 'Reserved';
  }

  function number(n) { return Number(n).toLocaleString('en-US'); }

  function uptime(seconds) {
    var d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600), m = Math.floor(seconds % 3600 / 60);
    return (d ? d + ' d ' : '') + (d || h ? h + ' h ' : '') + m + ' min';
  }

  function StatsTab() { this.previous = null; }

  StatsTab.prototype.counters = function (c) {
    var now = Date.now();
    var prev = this.previous;
    var rows = '<tr><th>Aircraft now</th><td class="sl-num">' + number((c.FLIGHTS_MODES || 0) + (c.FLIGHTS_ADSB || 0) + (c.FLIGHTS_MLAT || 0)) +
      '</td><td class="sl-num sl-muted sl-nowrap">ADS-B ' + (c.FLIGHTS_ADSB || 0) + ', Mode S ' + (c.FLIGHTS_MODES || 0) + ', MLAT ' + (c.FLIGHTS_MLAT || 0) + '</td></tr>';
    if (has(c.STARTUP_TIME)) {
      rows += '<tr><th>Running for</th><td class="sl-num">' + uptime(Math.max(0, S.clock.now() - c.STARTUP_TIME)) + '</td><td></td></tr>';
    }
    for (var key in COUNTER_NAMES) {
      if (!COUNTER_NAMES.hasOwnProperty(key) || !has(c[key])) { continue; }
      var rate = prev && has(prev.c[key]) && now > prev.t ? (c[key] - prev.c[key]) * 1000 / (now - prev.t) : null;
      rows += '<tr><th>' + esc(COUNTER_NAMES[key]) + '</th><td class="sl-num">' + number(c[key]) + '</td><td class="sl-num sl-muted">' +
        (rate === null ? '' : number(Math.max(0, Math.round(rate))) + '/s') + '</td></tr>';
    }
    if (!prev || now - prev.t >= 4000) { this.previous = { c: c, t: now }; }
    $('#counters-table tbody').html(rows);
  };

  function histogramRows(values, name) {
    var total = 0, rows = '', key;
    for (key in values) { if (values.hasOwnProperty(key)) { total += +values[key]; } }
    for (var i = 0; i < 32; i++) {
      var n = values ? +values[i] || 0 : 0;
      if (!n) { continue; }
      var share = total ? n * 100 / total : 0;
      rows += '<tr><th>' + i + ' <span class="sl-muted">' + esc(name(i)) + '</span></th><td class="sl-num">' + number(n) +
        '</td><td class="sl-bar-cell"><div class="sl-bar" style="width:' + share.toFixed(1) + '%"></div></td></tr>';
    }
    return rows || '<tr><td class="sl-muted">Nothing received yet.</td></tr>';
  }

  StatsTab.prototype.df = function (stats) {
    $('#df-table tbody').html(histogramRows(stats.df || {}, function (i) { return DF_NAMES[i] || ''; }));
    $('#tc-table tbody').html(histogramRows(stats.adsb || {}, typeCodeName));
  };

  /* ---- charts tab ---- */

  function ChartsTab() { this.charts = {}; }

  function series(obj, count) {
    var out = [];
    for (var i = 0; i < count; i++) { out.push(obj && has(obj[i]) ? +obj[i] : 0); }
    return out;
  }

  ChartsTab.prototype.render = function (stats) {
    var unit = stats.M === true ? 'km' : 'NM';
    var self = this;
    S.whenCharts(function (ok) {
      $('#library-charts').toggleClass('hidden', !ok);
      $('#charts-notice').toggleClass('hidden', ok)
        .text('The distance and hourly charts cannot be drawn: the chart library (Highcharts) could not be loaded.');
      if (ok) { self.highcharts(stats, unit); }
    });
    $('#chart-polar').html(polarSvg(series(stats.polar && stats.polar.distance, 36), unit));
    $('#chart-polar-msgs').html(polarMessagesSvg(stats.polar && stats.polar.msgs, stats.M === true));
  };

  ChartsTab.prototype.highcharts = function (stats, unit) {
    var d = [];
    var dist = stats.distances || {};
    for (var key in dist) { if (dist.hasOwnProperty(key)) { d.push([+key, +dist[key]]); } }
    d.sort(function (a, b) { return a[0] - b[0]; });
    var hours = stats.hours || {};
    var categories = [];
    for (var h = 0; h < 24; h++) { categories.push(h + ':00'); }
    this.draw('distances', {
      chart: { type: 'column', height: 300, animation: false }, title: { text: null }, credits: { enabled: false }, legend: { enabled: false },
      xAxis: { title: { text: 'Distance, ' + unit } }, yAxis: { title: { text: 'Positions' } },
      plotOptions: { column: { pointPadding: 0, groupPadding: 0, borderWidth: 0, animation: false } },
      series: [{ name: 'Positions', data: d, color: '#2c7fb8' }]
    });
    this.draw('hours', {
      chart: { height: 300, animation: false }, title: { text: null }, credits: { enabled: false },
      xAxis: { categories: categories }, yAxis: [{ title: { text: 'Messages' } }, { title: { text: 'Positions' }, opposite: true }],
      plotOptions: { series: { animation: false } },
      series: [{ name: 'Messages', type: 'column', data: series(hours.msgs, 24), color: '#9ecae1' },
        { name: 'Positions', type: 'line', yAxis: 1, data: series(hours.positions, 24), color: '#e6550d' }]
    });
  };

  ChartsTab.prototype.draw = function (name, options) {
    if (this.charts[name]) { this.charts[name].destroy(); }
    this.charts[name] = Highcharts.chart(document.getElementById('chart-' + name), options);
  };

  function polarPoint(cx, cy, r, bearing) {
    var a = (bearing - 90) * Math.PI / 180;
    return (cx + r * Math.cos(a)).toFixed(1) + ',' + (cy + r * Math.sin(a)).toFixed(1);
  }

  // Rings at the given radii, each labelled on the south-east diagonal, and the four quarters.
  function polarFrame(cx, cy, rings) {
    var svg = '';
    for (var k = 0; k < rings.length; k++) {
      var p = polarPoint(cx, cy, rings[k].r, 135).split(',');
      svg += '<circle cx="' + cx + '" cy="' + cy + '" r="' + rings[k].r.toFixed(1) + '" class="sl-polar-ring"/>' +
        '<text x="' + (+p[0] + 2) + '" y="' + (+p[1] + 3) + '" class="sl-polar-scale">' + esc(rings[k].label) + '</text>';
    }
    var r = rings[rings.length - 1].r;
    var marks = { 0: 'N', 90: 'E', 180: 'S', 270: 'W' };
    for (var b in marks) {
      if (marks.hasOwnProperty(b)) {
        var m = polarPoint(cx, cy, r + 12, +b).split(',');
        svg += '<text x="' + m[0] + '" y="' + (+m[1] + 4) + '" class="sl-polar-mark">' + marks[b] + '</text>';
      }
    }
    return svg;
  }

  // A round step for rings that reach at least `max`: 1, 2 or 5 times a power of ten.
  function ringStep(max, count) {
    var raw = Math.max(max, 1) / count;
    var power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10));
    var steps = [1, 2, 5, 10];
    for (var i = 0; i < steps.length; i++) { if (steps[i] * power >= raw) { return steps[i] * power; } }
    return 10 * power;
  }

  // Farthest position per 10-degree sector as a filled outline, on rings of round distances.
  function polarSvg(distances, unit) {
    var cx = 160, cy = 160, r = 130, pts = [], rings = [];
    var step = ringStep(Math.max.apply(null, distances), 4);
    var outer = step * 4;
    for (var k = 1; k <= 4; k++) { rings.push({ r: r * k / 4, label: step * k + (k === 4 ? ' ' + unit : '') }); }
    for (var i = 0; i < 36; i++) {
      var d = Math.min(distances[i], outer);
      pts.push(polarPoint(cx, cy, r * d / outer, i * 10));
      pts.push(polarPoint(cx, cy, r * d / outer, i * 10 + 10));
    }
    return '<svg viewBox="0 0 320 320" class="sl-polar-svg">' + polarFrame(cx, cy, rings) +
      '<polygon points="' + pts.join(' ') + '" class="sl-polar-area"/></svg>';
  }

  // The server's distance bands of the messages chart: 100 km each, or 50 NM with the last one
  // reaching to 350 NM.
  var BAND_EDGES = { metric: [100, 200, 300, 400, 500, 600], imperial: [50, 100, 150, 200, 250, 350] };

  // Messages per sector and distance band, darker for more; the key gives the darkest cell's count.
  function polarMessagesSvg(msgs, metric) {
    var cx = 160, cy = 160, r = 130, max = 0, band, s, svg = '';
    var edges = metric ? BAND_EDGES.metric : BAND_EDGES.imperial;
    var rings = $.map(edges, function (edge, k) { return { r: r * (k + 1) / 6, label: edge + (k === 5 ? (metric ? ' km' : ' NM') : '') }; });
    msgs = msgs || {};
    for (band = 0; band < 6; band++) { for (s = 0; s < 36; s++) { max = Math.max(max, +(msgs[band] || {})[s] || 0); } }
    for (band = 0; band < 6; band++) {
      for (s = 0; s < 36; s++) {
        var n = +(msgs[band] || {})[s] || 0;
        if (!n) { continue; }
        var r0 = r * band / 6, r1 = r * (band + 1) / 6;
        svg += '<path d="M' + polarPoint(cx, cy, r0, s * 10) + ' L' + polarPoint(cx, cy, r1, s * 10) +
          ' A' + r1 + ',' + r1 + ' 0 0 1 ' + polarPoint(cx, cy, r1, s * 10 + 10) + ' L' + polarPoint(cx, cy, r0, s * 10 + 10) +
          ' A' + r0 + ',' + r0 + ' 0 0 0 ' + polarPoint(cx, cy, r0, s * 10) + ' Z" class="sl-polar-cell" style="fill-opacity:' +
          (0.1 + 0.9 * Math.sqrt(n / max)).toFixed(2) + '"><title>' + number(n) + ' messages</title></path>';
      }
    }
    var key = max ? '<rect x="4" y="6" width="10" height="10" class="sl-polar-cell"/>' +
      '<text x="18" y="15" class="sl-polar-scale">' + number(max) + ' messages</text>' +
      '<rect x="4" y="20" width="10" height="10" class="sl-polar-cell" style="fill-opacity:0.1"/>' +
      '<text x="18" y="29" class="sl-polar-scale">few</text>' : '';
    return '<svg viewBox="0 0 320 320" class="sl-polar-svg">' + polarFrame(cx, cy, rings) + svg + key + '</svg>';
  }

  S.StatsTab = StatsTab;
  S.ChartsTab = ChartsTab;
})(Skyloom, jQuery);
