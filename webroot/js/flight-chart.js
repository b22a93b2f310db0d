/* Skyloom: the altitude and speed chart of the selected aircraft. */
(function (S, $) {
  'use strict';

  var units = S.units;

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

  S.FlightChart = FlightChart;
})(Skyloom, jQuery);
