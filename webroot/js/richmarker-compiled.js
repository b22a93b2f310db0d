/* RichMarker: an HTML element placed on a Google map at a position.
   new RichMarker({map, position, content, anchor: 'center'|'bottom', zIndex, draggable: false})
   Methods: setPosition/getPosition, setContent/getContent, setZIndex, setVisible, setMap.
   A click on the content fires the marker's 'click' event. */
(function (window) {
  'use strict';
  var maps = window.google.maps;

  function RichMarker(options) {
    options = options || {};
    this.position_ = options.position || null;
    this.anchor_ = options.anchor || 'center';
    this.zIndex_ = options.zIndex || 0;
    this.visible_ = options.visible !== false;
    this.wrapper_ = document.createElement('div');
    this.wrapper_.className = 'rich-marker';
    this.wrapper_.style.position = 'absolute';
    this.wrapper_.style.cursor = 'pointer';
    var self = this;
    this.wrapper_.addEventListener('click', function (e) {
      e.stopPropagation();
      maps.event.trigger(self, 'click', e);
    });
    // A click on the marker is the marker's, not also a click on the map beneath it.
    if (maps.OverlayView.preventMapHitsAndGesturesFrom) { maps.OverlayView.preventMapHitsAndGesturesFrom(this.wrapper_); }
    this.setContent(options.content || '');
    if (options.map) { this.setMap(options.map); }
  }

  RichMarker.prototype = new maps.OverlayView();

  RichMarker.prototype.setContent = function (content) {
    this.content_ = content;
    while (this.wrapper_.firstChild) { this.wrapper_.removeChild(this.wrapper_.firstChild); }
    if (typeof content === 'string') { this.wrapper_.innerHTML = content; } else if (content) { this.wrapper_.appendChild(content); }
    this.draw();
  };

  RichMarker.prototype.getContent = function () { return this.content_; };

  RichMarker.prototype.setPosition = function (position) {
    this.position_ = position;
    this.draw();
  };

  RichMarker.prototype.getPosition = function () { return this.position_; };

  RichMarker.prototype.setZIndex = function (z) {
    this.zIndex_ = z;
    this.wrapper_.style.zIndex = String(z);
  };

  RichMarker.prototype.setVisible = function (visible) {
    this.visible_ = visible;
    this.draw();
  };

  RichMarker.prototype.onAdd = function () {
    this.wrapper_.style.zIndex = String(this.zIndex_);
    this.getPanes().overlayMouseTarget.appendChild(this.wrapper_);
  };

  RichMarker.prototype.onRemove = function () {
    if (this.wrapper_.parentNode) { this.wrapper_.parentNode.removeChild(this.wrapper_); }
  };

  // Places the element so that its anchor point sits on the position; the transform does the
  // centring, so no layout is read for each of many markers.
  RichMarker.prototype.draw = function () {
    var projection = this.getProjection ? this.getProjection() : null;
    if (!projection || !this.position_ || !this.wrapper_.parentNode) { return; }
    var point = projection.fromLatLngToDivPixel(this.position_);
    if (!point) { return; }
    var style = this.wrapper_.style;
    style.left = Math.round(point.x) + 'px';
    style.top = Math.round(point.y) + 'px';
    style.transform = this.anchor_ === 'bottom' ? 'translate(-50%, -100%)' : 'translate(-50%, -50%)';
    style.display = this.visible_ ? '' : 'none';
  };

  window.RichMarker = RichMarker;
})(window);
