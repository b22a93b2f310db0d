/* MarkerWithLabel: a Google Maps marker with a text label under it.
   new MarkerWithLabel({map, position, icon, title, labelContent, labelClass, labelAnchor: google.maps.Point})
   labelContent is HTML (the caller escapes it); labelAnchor is the label's offset from the position.
   Methods: setMap, setPosition, getPosition, setLabelContent; events are those of the marker. */
(function (window) {
  'use strict';
  var maps = window.google.maps;

  function Label(owner) {
    this.owner_ = owner;
    this.div_ = document.createElement('div');
    this.div_.style.position = 'absolute';
    this.div_.style.whiteSpace = 'nowrap';
  }

  Label.prototype = new maps.OverlayView();

  Label.prototype.onAdd = function () { this.getPanes().overlayLayer.appendChild(this.div_); };

  Label.prototype.onRemove = function () {
    if (this.div_.parentNode) { this.div_.parentNode.removeChild(this.div_); }
  };

  Label.prototype.draw = function () {
    var projection = this.getProjection ? this.getProjection() : null;
    var position = this.owner_.getPosition();
    if (!projection || !position) { return; }
    var point = projection.fromLatLngToDivPixel(position);
    var anchor = this.owner_.labelAnchor_;
    this.div_.style.left = Math.round(point.x - anchor.x) + 'px';
    this.div_.style.top = Math.round(point.y - anchor.y) + 'px';
    this.div_.style.transform = 'translateX(-50%)';
  };

  function MarkerWithLabel(options) {
    options = options || {};
    this.labelAnchor_ = options.labelAnchor || new maps.Point(0, 0);
    this.marker_ = new maps.Marker({ position: options.position, icon: options.icon, title: options.title || '' });
    this.label_ = new Label(this);
    this.label_.div_.className = options.labelClass || 'markerLabels';
    this.setLabelContent(options.labelContent || '');
    if (options.map) { this.setMap(options.map); }
  }

  MarkerWithLabel.prototype.setLabelContent = function (html) {
    this.label_.div_.innerHTML = html;
    this.label_.draw();
  };

  MarkerWithLabel.prototype.setMap = function (map) {
    this.marker_.setMap(map);
    this.label_.setMap(map);
  };

  MarkerWithLabel.prototype.getMap = function () { return this.marker_.getMap(); };

  MarkerWithLabel.prototype.setPosition = function (position) {
    this.marker_.setPosition(position);
    this.label_.draw();
  };

  MarkerWithLabel.prototype.getPosition = function () { return this.marker_.getPosition(); };

  MarkerWithLabel.prototype.addListener = function (event, handler) { return this.marker_.addListener(event, handler); };

  window.MarkerWithLabel = MarkerWithLabel;
})(window);
