/* Skyloom: the server's clock, taken from the newest "lastSeen", and the ages measured against it. */
(function (S, $) {
  'use strict';

  var has = S.has;

  var clock = {
    skew: null,
    observe: function (list) {
      var newest = 0;
      for (var i = 0; i < list.length; i++) { if (list[i].Z > newest) { newest = list[i].Z; } }
      if (!newest) { return; }
      var candidate = Date.now() / 1000 - newest;
      clock.skew = clock.skew === null || candidate < clock.skew ? candidate : clock.skew + (candidate - clock.skew) * 0.05;
    },
    now: function () { return Date.now() / 1000 - (clock.skew || 0); }
  };

  // Seconds since an aircraft was last heard, at server time `now`; undefined when unknown.
  function ageAt(a, now) { return has(a.lastSeen) ? Math.max(0, Math.round(now - a.lastSeen)) : undefined; }

  S.clock = clock;
  S.ageAt = ageAt;
})(Skyloom, jQuery);
