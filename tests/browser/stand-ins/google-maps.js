/* A small stand-in for the Google Maps JavaScript API, served by the browser test in place of the
   real library: just the classes and events the page and its marker plug-ins use. It draws a plain
   Web-Mercator view (a graticule, overlays in panes, shapes in one SVG) so screenshots show traffic. */
(function () {
  'use strict';
  var SVG = 'http://www.w3.org/2000/svg';

  function LatLng(lat, lng) { this.lat_ = +lat; this.lng_ = +lng; }
  LatLng.prototype.lat = function () { return this.lat_; };
  LatLng.prototype.lng = function () { return this.lng_; };
  LatLng.prototype.equals = function (o) { return !!o && o.lat() === this.lat_ && o.lng() === this.lng_; };
  LatLng.prototype.toJSON = function () { return { lat: this.lat_, lng: this.lng_ }; };
  function toLatLng(v) { return v instanceof LatLng ? v : new LatLng(v.lat, v.lng); }

  function Point(x, y) { this.x = x; this.y = y; }
  function Size(w, h) { this.width = w; this.height = h; }

  var event = {
    addListener: function (target, name, handler) {
      var all = target.__listeners || (target.__listeners = {});
      (all[name] = all[name] || []).push(handler);
      return { remove: function () { all[name] = all[name].filter(function (h) { return h !== handler; }); } };
    },
    addDomListener: function (el, name, handler) {
      el.addEventListener(name, handler);
      return { remove: function () { el.removeEventListener(name, handler); } };
    },
    trigger: function (target, name) {
      var args = Array.prototype.slice.call(arguments, 2);
      var list = (target.__listeners && target.__listeners[name]) || [];
      list.slice().forEach(function (h) { h.apply(target, args); });
    },
    clearInstanceListeners: function (target) { target.__listeners = {}; }
  };

  function MVCObject() {}
  MVCObject.prototype.addListener = function (name, handler) { return event.addListener(this, name, handler); };
  MVCObject.prototype.set = function (k, v) { this[k] = v; };
  MVCObject.prototype.get = function (k) { return this[k]; };

  function MVCArray(items, onChange) { this.items = (items || []).map(toLatLng); this.onChange = onChange || function () {}; }
  MVCArray.prototype.getLength = function () { return this.items.length; };
  MVCArray.prototype.getAt = function (i) { return this.items[i]; };
  MVCArray.prototype.getArray = function () { return this.items; };
  MVCArray.prototype.push = function (v) { this.items.push(toLatLng(v)); this.onChange(); return this.items.length; };
  MVCArray.prototype.clear = function () { this.items = []; this.onChange(); };

  // Map: Web-Mercator pixels of 256 << zoom per world width.
  function Map(div, options) {
    options = options || {};
    this.div = div;
    this.center = toLatLng(options.center || new LatLng(0, 0));
    this.zoom = options.zoom || 3;
    this.overlays = [];
    this.shapes = [];
    div.innerHTML = '';
    div.style.overflow = 'hidden';
    div.style.background = '#e8eef1';
    div.setAttribute('data-stand-in', 'google-maps');
    this.grid = document.createElementNS(SVG, 'svg');
    this.shapeLayer = document.createElementNS(SVG, 'svg');
    [this.grid, this.shapeLayer].forEach(function (s) {
      s.setAttribute('style', 'position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none');
      div.appendChild(s);
    });
    this.panes = {};
    var self = this;
    ['mapPane', 'overlayLayer', 'markerLayer', 'overlayMouseTarget', 'floatPane'].forEach(function (name, i) {
      var pane = document.createElement('div');
      pane.style.cssText = 'position:absolute;left:0;top:0;width:0;height:0;z-index:' + (100 + i);
      div.appendChild(pane);
      self.panes[name] = pane;
    });
    var note = document.createElement('div');
    note.textContent = 'Map stand-in';
    note.style.cssText = 'position:absolute;left:8px;bottom:6px;font:11px sans-serif;color:#90a4ae;z-index:200';
    div.appendChild(note);
    div.addEventListener('click', function (e) {
      if (e.target === div || e.target.tagName === 'svg') { event.trigger(self, 'click', {}); }
    });
    this.projection = {
      fromLatLngToDivPixel: function (ll) { return self.pixel(ll); },
      fromLatLngToContainerPixel: function (ll) { return self.pixel(ll); }
    };
    event.addListener(this, 'resize', function () { self.changed(); });
    this.changed();
  }
  Map.prototype = Object.create(MVCObject.prototype);

  function world(ll, zoom) {
    var scale = 256 * Math.pow(2, zoom);
    var s = Math.sin(ll.lat() * Math.PI / 180);
    return { x: (ll.lng() + 180) / 360 * scale, y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * scale };
  }

  Map.prototype.pixel = function (ll) {
    var c = world(this.center, this.zoom), p = world(toLatLng(ll), this.zoom);
    return new Point(p.x - c.x + this.width / 2, p.y - c.y + this.height / 2);
  };

  Map.prototype.drawGrid = function () {
    var step = this.zoom >= 8 ? 0.5 : this.zoom >= 6 ? 1 : 5;
    var html = '';
    var w = this.width, h = this.height;
    var lat0 = Math.floor((this.center.lat() - 20) / step) * step, lng0 = Math.floor((this.center.lng() - 30) / step) * step;
    for (var lat = lat0; lat < lat0 + 40; lat += step) {
      var y = this.pixel(new LatLng(lat, 0)).y;
      if (y >= 0 && y <= h) { html += '<line x1="0" x2="' + w + '" y1="' + y + '" y2="' + y + '" stroke="#d3dde2"/>'; }
    }
    for (var lng = lng0; lng < lng0 + 60; lng += step) {
      var x = this.pixel(new LatLng(0, lng)).x;
      if (x >= 0 && x <= w) { html += '<line y1="0" y2="' + h + '" x1="' + x + '" x2="' + x + '" stroke="#d3dde2"/>'; }
    }
    this.grid.innerHTML = html;
  };

  // The size is read here only, so placing many overlays forces no layout each.
  Map.prototype.changed = function () {
    var self = this;
    this.width = this.div.clientWidth;
    this.height = this.div.clientHeight;
    this.drawGrid();
    this.overlays.forEach(function (o) { if (o.draw) { o.draw(); } });
    this.shapes.forEach(function (s) { s.render(); });
    clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(function () { event.trigger(self, 'idle'); }, 0);
  };

  Map.prototype.getDiv = function () { return this.div; };
  Map.prototype.getCenter = function () { return this.center; };
  Map.prototype.setCenter = function (ll) { this.center = toLatLng(ll); this.changed(); };
  Map.prototype.panTo = Map.prototype.setCenter;
  Map.prototype.panBy = function (dx, dy) {
    var scale = 256 * Math.pow(2, this.zoom);
    var w = world(this.center, this.zoom);
    var x = w.x + dx, y = w.y + dy;
    var n = Math.PI - 2 * Math.PI * y / scale;
    this.center = new LatLng(180 / Math.PI * Math.atan(0.5 * (Math.exp(n) - Math.exp(-n))), x / scale * 360 - 180);
    this.changed();
  };
  Map.prototype.getZoom = function () { return this.zoom; };
  Map.prototype.setZoom = function (z) { this.zoom = z; this.changed(); };
  Map.prototype.setOptions = function () {};
  Map.prototype.fitBounds = function () {};

  // OverlayView: subclasses implement onAdd, draw, onRemove.
  function OverlayView() {}
  OverlayView.prototype = Object.create(MVCObject.prototype);
  OverlayView.prototype.setMap = function (map) {
    if (this.map_ === map) { return; }
    if (this.map_) {
      var old = this.map_;
      old.overlays = old.overlays.filter(function (o) { return o !== this; }, this);
      if (this.onRemove) { this.onRemove(); }
    }
    this.map_ = map || null;
    if (map) {
      map.overlays.push(this);
      if (this.onAdd) { this.onAdd(); }
      if (this.draw) { this.draw(); }
    }
  };
  OverlayView.prototype.getMap = function () { return this.map_ || null; };
  OverlayView.prototype.getPanes = function () { return this.map_ ? this.map_.panes : null; };
  OverlayView.prototype.getProjection = function () { return this.map_ ? this.map_.projection : null; };

  // Marker: an icon image whose bottom centre sits on the position.
  function Marker(options) {
    options = options || {};
    this.position = options.position ? toLatLng(options.position) : null;
    this.img = document.createElement('img');
    this.img.style.cssText = 'position:absolute;transform:translate(-50%,-100%);cursor:pointer';
    this.img.src = typeof options.icon === 'string' ? options.icon : (options.icon && options.icon.url) || '/img/dot4.png';
    this.img.title = options.title || '';
    this.img.className = 'gm-stand-in-marker';
    var self = this;
    this.img.addEventListener('click', function (e) { e.stopPropagation(); event.trigger(self, 'click', {}); });
    if (options.map) { this.setMap(options.map); }
  }
  Marker.prototype = Object.create(OverlayView.prototype);
  Marker.prototype.onAdd = function () { this.getPanes().markerLayer.appendChild(this.img); };
  Marker.prototype.onRemove = function () { if (this.img.parentNode) { this.img.parentNode.removeChild(this.img); } };
  Marker.prototype.draw = function () {
    if (!this.map_ || !this.position) { return; }
    var p = this.map_.pixel(this.position);
    this.img.style.left = p.x + 'px';
    this.img.style.top = p.y + 'px';
  };
  Marker.prototype.setPosition = function (ll) { this.position = toLatLng(ll); this.draw(); };
  Marker.prototype.getPosition = function () { return this.position; };
  Marker.prototype.setIcon = function (icon) { this.img.src = typeof icon === 'string' ? icon : icon.url; };
  Marker.prototype.setTitle = function (t) { this.img.title = t; };
  Marker.prototype.setZIndex = function (z) { this.img.style.zIndex = z; };
  Marker.prototype.setVisible = function (v) { this.img.style.display = v ? '' : 'none'; };

  // Polyline and Polygon: drawn into the map's shape layer.
  function Shape(options, closed) {
    options = options || {};
    this.options = options;
    this.closed = closed;
    var self = this;
    var path = options.path || (closed ? options.paths : null) || [];
    this.path = new MVCArray(path instanceof MVCArray ? path.getArray() : path, function () { self.render(); });
    this.el = document.createElementNS(SVG, closed ? 'polygon' : 'polyline');
    this.el.setAttribute('class', closed ? 'gm-stand-in-polygon' : 'gm-stand-in-polyline');
    this.map_ = null;
    if (options.map) { this.setMap(options.map); }
  }
  Shape.prototype = Object.create(MVCObject.prototype);
  Shape.prototype.setMap = function (map) {
    if (this.map_) {
      this.map_.shapes = this.map_.shapes.filter(function (s) { return s !== this; }, this);
      if (this.el.parentNode) { this.el.parentNode.removeChild(this.el); }
    }
    this.map_ = map || null;
    if (map) { map.shapes.push(this); map.shapeLayer.appendChild(this.el); this.render(); }
  };
  Shape.prototype.getMap = function () { return this.map_; };
  Shape.prototype.getPath = function () { return this.path; };
  Shape.prototype.setPath = function (p) { this.path = new MVCArray(p, this.path.onChange); this.render(); };
  Shape.prototype.setOptions = function (o) { for (var k in o) { this.options[k] = o[k]; } this.render(); };
  Shape.prototype.render = function () {
    if (!this.map_) { return; }
    var map = this.map_;
    var o = this.options;
    this.el.setAttribute('points', this.path.getArray().map(function (ll) {
      var p = map.pixel(ll);
      return p.x.toFixed(1) + ',' + p.y.toFixed(1);
    }).join(' '));
    this.el.setAttribute('stroke', o.strokeColor || '#000');
    this.el.setAttribute('stroke-width', o.strokeWeight || 2);
    this.el.setAttribute('stroke-opacity', o.strokeOpacity === undefined ? 1 : o.strokeOpacity);
    this.el.setAttribute('fill', this.closed ? (o.fillColor || '#000') : 'none');
    this.el.setAttribute('fill-opacity', this.closed ? (o.fillOpacity === undefined ? 0.3 : o.fillOpacity) : 0);
  };
  function Polyline(options) { Shape.call(this, options, false); }
  Polyline.prototype = Object.create(Shape.prototype);
  function Polygon(options) { Shape.call(this, options, true); }
  Polygon.prototype = Object.create(Shape.prototype);

  function InfoWindow(options) { this.content = (options || {}).content || ''; }
  InfoWindow.prototype = Object.create(MVCObject.prototype);
  InfoWindow.prototype.open = function () {};
  InfoWindow.prototype.close = function () {};
  InfoWindow.prototype.setContent = function (c) { this.content = c; };

  window.google = window.google || {};
  window.google.maps = {
    LatLng: LatLng, Point: Point, Size: Size, event: event, MVCObject: MVCObject, MVCArray: MVCArray,
    Map: Map, OverlayView: OverlayView, Marker: Marker, Polyline: Polyline, Polygon: Polygon, InfoWindow: InfoWindow,
    ControlPosition: { TOP_LEFT: 1, TOP_RIGHT: 3, LEFT_BOTTOM: 6, RIGHT_BOTTOM: 9, BOTTOM_LEFT: 10 },
    MapTypeId: { ROADMAP: 'roadmap', TERRAIN: 'terrain', SATELLITE: 'satellite', HYBRID: 'hybrid' },
    standIn: true
  };

  // The real loader calls the page's callback once it is ready.
  var src = document.currentScript ? document.currentScript.src : '';
  var match = /[?&]callback=([A-Za-z0-9_.]+)/.exec(src);
  if (match && typeof window[match[1]] === 'function') { setTimeout(function () { window[match[1]](); }, 0); }
})();
