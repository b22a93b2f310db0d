/* Down-sampling for Highcharts series: Highcharts.downsample(points, threshold) keeps at most
   `threshold` of the [x, y] points by largest-triangle-three-buckets, so a long flight draws
   quickly and keeps its peaks. A series option `downsample: {threshold: n}` applies it on setData. */
(function (H) {
  'use strict';
  if (!H) { return; }

  function area(a, b, cx, cy) {
    return Math.abs((a[0] - cx) * (b[1] - a[1]) - (a[0] - b[0]) * (cy - a[1])) / 2;
  }

  function downsample(points, threshold) {
    var n = points ? points.length : 0;
    if (threshold >= n || threshold < 3) { return points ? points.slice() : []; }
    var out = [points[0]];
    var every = (n - 2) / (threshold - 2);
    var a = 0;
    for (var i = 0; i < threshold - 2; i++) {
      // Average of the next bucket: the third corner of the triangle.
      var nextStart = Math.floor((i + 1) * every) + 1;
      var nextEnd = Math.min(Math.floor((i + 2) * every) + 1, n);
      var cx = 0, cy = 0, count = nextEnd - nextStart;
      for (var j = nextStart; j < nextEnd; j++) { cx += points[j][0]; cy += points[j][1]; }
      cx /= count || 1;
      cy /= count || 1;
      var start = Math.floor(i * every) + 1;
      var end = Math.floor((i + 1) * every) + 1;
      var best = -1, chosen = start;
      for (var k = start; k < end; k++) {
        var size = area(points[a], points[k], cx, cy);
        if (size > best) { best = size; chosen = k; }
      }
      out.push(points[chosen]);
      a = chosen;
    }
    out.push(points[n - 1]);
    return out;
  }

  H.downsample = downsample;

  if (H.wrap && H.Series) {
    H.wrap(H.Series.prototype, 'setData', function (proceed, data) {
      var options = this.options && this.options.downsample;
      var args = Array.prototype.slice.call(arguments, 1);
      if (options && options.threshold && Array.isArray(data)) { args[0] = downsample(data, options.threshold); }
      return proceed.apply(this, args);
    });
  }
})(window.Highcharts);
