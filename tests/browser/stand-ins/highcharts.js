/* A small stand-in for Highcharts, served by the browser test in place of the real library:
   Highcharts.chart(element, options) draws each series as a plain SVG line or columns and keeps
   the calls the page makes (setData, redraw, plot lines, destroy) so the test can inspect them. */
(function () {
  'use strict';
  var SVG = 'http://www.w3.org/2000/svg';
  var COLOURS = ['#2c7fb8', '#e6550d', '#31a354', '#756bb1'];

  function yOf(point) { return Array.isArray(point) ? +point[1] : +point; }
  function xOf(point, i) { return Array.isArray(point) ? +point[0] : i; }

  function Series(chart, options, index) {
    this.chart = chart;
    this.options = options;
    this.index = index;
    this.data = (options.data || []).slice();
  }
  Series.prototype.setData = function (data, redraw) {
    this.data = (data || []).slice();
    this.chart.setDataCalls++;
    if (redraw !== false) { this.chart.redraw(); }
  };
  Series.prototype.addPoint = function (point, redraw) {
    this.data.push(point);
    if (redraw !== false) { this.chart.redraw(); }
  };

  function Axis() { this.plotLines = []; }
  Axis.prototype.addPlotLine = function (options) { this.plotLines.push(options); };
  Axis.prototype.removePlotLine = function (id) { this.plotLines = this.plotLines.filter(function (p) { return p.id !== id; }); };

  function Chart(element, options) {
    this.element = typeof element === 'string' ? document.getElementById(element) : element;
    this.options = options || {};
    this.setDataCalls = 0;
    this.xAxis = [new Axis()];
    this.yAxis = [new Axis(), new Axis()];
    var self = this;
    this.series = (this.options.series || []).map(function (o, i) { return new Series(self, o, i); });
    this.svg = document.createElementNS(SVG, 'svg');
    this.svg.setAttribute('class', 'highcharts-stand-in');
    this.svg.setAttribute('width', '100%');
    this.height = (this.options.chart && this.options.chart.height) || 260;
    this.svg.setAttribute('height', this.height);
    this.element.innerHTML = '';
    this.element.appendChild(this.svg);
    this.element.__standInChart = this;
    Highcharts.charts.push(this);
    this.redraw();
  }

  Chart.prototype.redraw = function () {
    var w = this.element.clientWidth || 300, h = this.height, pad = 24;
    var html = '<rect x="0" y="0" width="' + w + '" height="' + h + '" fill="#fff"/>' +
      '<line x1="' + pad + '" x2="' + (w - pad) + '" y1="' + (h - pad) + '" y2="' + (h - pad) + '" stroke="#ccd6eb"/>';
    this.series.forEach(function (s, si) {
      if (!s.data.length) { return; }
      var xs = s.data.map(xOf), ys = s.data.map(yOf);
      var type = s.options.type || (this.options.chart && this.options.chart.type) || 'line';
      var x0 = Math.min.apply(null, xs), x1 = Math.max.apply(null, xs);
      var y0 = type === 'column' ? 0 : Math.min.apply(null, ys), y1 = Math.max.apply(null, ys);
      if (y1 - y0 < 1) { y0 = Math.min(0, y0); y1 = Math.max(y1, y0 + 1); }
      var colour = s.options.color || COLOURS[si % COLOURS.length];
      var px = function (x) { return pad + (x1 > x0 ? (x - x0) / (x1 - x0) : 0.5) * (w - 2 * pad); };
      var py = function (y) { return h - pad - (y - y0) / (y1 - y0) * (h - 2 * pad); };
      if (type === 'column') {
        var bw = Math.max(1, (w - 2 * pad) / s.data.length - 1);
        s.data.forEach(function (p, i) {
          html += '<rect x="' + (px(xs[i]) - bw / 2).toFixed(1) + '" y="' + py(ys[i]).toFixed(1) + '" width="' + bw.toFixed(1) +
            '" height="' + (h - pad - py(ys[i])).toFixed(1) + '" fill="' + colour + '"/>';
        });
      } else {
        html += '<polyline fill="none" stroke-width="2" stroke="' + colour + '" points="' +
          s.data.map(function (p, i) { return px(xs[i]).toFixed(1) + ',' + py(ys[i]).toFixed(1); }).join(' ') + '"/>';
      }
    }, this);
    this.svg.innerHTML = html;
  };

  Chart.prototype.reflow = function () { this.redraw(); };
  Chart.prototype.destroy = function () {
    var self = this;
    Highcharts.charts = Highcharts.charts.filter(function (c) { return c !== self; });
    if (this.svg.parentNode) { this.svg.parentNode.removeChild(this.svg); }
    delete this.element.__standInChart;
  };

  var Highcharts = window.Highcharts = {
    version: '5.0.10-stand-in',
    charts: [],
    chart: function (element, options) { return new Chart(element, options); },
    Chart: Chart,
    setOptions: function () {}
  };
})();
