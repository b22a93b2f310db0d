/* Skyloom: how values show in every view: escaped text, units, degrees, flags and emergencies. */
var Skyloom = window.Skyloom || {};
window.Skyloom = Skyloom;

(function (S, $) {
  'use strict';

  function esc(text) {
    return String(text === undefined || text === null ? '' : text)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function has(v) { return v !== undefined && v !== null && v !== ''; }

  function degrees(v) { return has(v) ? Math.round(v) + '\u00b0' : ''; }

  // Values arrive in feet, knots, feet per minute; distances already in the server's unit.
  var units = {
    metric: false,
    altitude: function (a) {
      if (a.onGround === true) { return 'ground'; }
      if (!has(a.altitude)) { return ''; }
      return units.metric ? Math.round(a.altitude * 0.3048) + ' m' : Math.round(a.altitude) + ' ft';
    },
    altitudeValue: function (ft) { return units.metric ? ft * 0.3048 : ft; },
    altitudeUnit: function () { return units.metric ? 'm' : 'ft'; },
    speed: function (kt) {
      if (!has(kt)) { return ''; }
      return units.metric ? Math.round(kt * 1.852) + ' km/h' : Math.round(kt) + ' kt';
    },
    speedValue: function (kt) { return units.metric ? kt * 1.852 : kt; },
    speedUnit: function () { return units.metric ? 'km/h' : 'kt'; },
    vrate: function (fpm) {
      if (!has(fpm)) { return ''; }
      return units.metric ? (fpm * 0.00508).toFixed(1) + ' m/s' : Math.round(fpm) + ' ft/min';
    },
    distance: function (d) {
      return has(d) ? Number(d).toFixed(1) + (units.metric ? ' km' : ' NM') : '';
    }
  };

  // Hijack, radio failure, general emergency.
  function isEmergency(a) { return a.squawk === '7500' || a.squawk === '7600' || a.squawk === '7700'; }

  function flagImage(a) {
    if (!has(a.countryFlag)) { return ''; }
    var title = a.modesCountry || a.country || '';
    return '<img class="sl-flag" src="' + esc(a.countryFlag) + '" alt="" title="' + esc(title) + '">';
  }

  S.esc = esc;
  S.has = has;
  S.degrees = degrees;
  S.units = units;
  S.isEmergency = isEmergency;
  S.flagImage = flagImage;
})(Skyloom, jQuery);
