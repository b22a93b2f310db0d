/* $(img).rotate(angle): turns elements by `angle` degrees clockwise with a CSS transform.
   $(img).rotate({ angle: a }) is accepted too; $(img).getRotateAngle() reads it back. */
(function ($) {
  'use strict';

  function angleOf(arg) {
    var a = typeof arg === 'object' && arg !== null ? arg.angle : arg;
    a = Number(a);
    return isFinite(a) ? a : 0;
  }

  $.fn.rotate = function (arg) {
    var angle = angleOf(arg);
    return this.each(function () {
      var value = 'rotate(' + angle + 'deg)';
      this.style.transform = value;
      this.style.webkitTransform = value;
      $(this).data('rotateAngle', angle);
    });
  };

  $.fn.getRotateAngle = function () {
    return this.map(function () { return $(this).data('rotateAngle') || 0; }).get();
  };
})(jQuery);
