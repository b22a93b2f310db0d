/* Skyloom: the aircraft store and the "flights" protocol that keeps it. */
(function (S, $) {
  'use strict';

  var has = S.has, units = S.units;

  var RELOAD_AFTER_MS = 2000;  // this long without a used "flights" reply: forget everything

  // Short keys of an aircraft object and the names the interface keeps them under.
  var KEYS = {
    R: 'isRemove', A: 'altitude', SQ: 'squawk', S: 'speed', V: 'vspeed', T: 'track', AZ: 'azimuth',
    D: 'distance', G: 'onGround', LA: 'lat', LO: 'lon', CS: 'callsign', C: 'count', L: 'signalLevel',
    AB: 'adsb', F: 'firstSeen', Z: 'lastSeen', Y: 'isHide', MC: 'modesCountry', CY: 'country',
    RG: 'registration', MF: 'manufacturer', ITC: 'icaoTypeCode', TY: 'type', SN: 'serialNo',
    PN: 'popularName', GN: 'genericName', AC: 'aircraftClass', E: 'engines', OS: 'ownershipStatus',
    RO: 'registeredOwners', MW: 'mtow', YB: 'yearBuilt', UN: 'userNotes', UT: 'userTag', IU: 'infoUrl',
    OF: 'operatorFlagCode', FR: 'route', CAT: 'cat', CAT2: 'cat2', FS: 'fs', CA: 'ca', CF: 'cf',
    DR: 'dr', UM: 'um', NIC: 'nic', NUCR: 'nucr', MBIT: 'mbit', QBIT: 'qbit', GNSS: 'gnss',
    VSRC: 'vsrc', AST: 'ast', IAS: 'ias', TAS: 'tas', PA: 'pa', ACAS: 'acas', SPI: 'spi', IC: 'ic',
    IIS: 'iis', SSC: 'ssc', IFR: 'ifr', TS: 'ts', RI: 'ri', CC: 'cc', PS: 'ps', SL: 'sl', WD: 'wdir',
    WS: 'wspd', TEMP: 'temp', PRS: 'pressure', MCP: 'mcp', MCPS: 'mcps', FMS: 'fms', QNH: 'qnh',
    FCU: 'fcu', RA: 'ra', TR: 'tr', HAE: 'hae', HAB: 'hab', MACH: 'mach', HDG: 'hdg', SEE: 'seen',
    HRD: 'hrd', THDG: 'thdg', TTRK: 'ttrk', AP: 'ap', AHOLD: 'ahold', APPR: 'appr', TCAS: 'tcas',
    TCASR: 'tcasr', TAT: 'tat', VMI: 'vmi', HDA: 'hda', HMI: 'hmi', FSYNC: 'fsync', AURL: 'aurl',
    SURL: 'surl', SID: 'sourceLabel', TAM: 'trackAmendment', CFL: 'countryFlag', MLAT: 'isMlat'
  };

  function pad(text, width) {
    text = String(text);
    while (text.length < width) { text = '0' + text; }
    return text;
  }

  function Fleet() {
    this.aircraft = {};
    this.epoch = 0;
    this.start = null;
    this.lastUsed = 0;
    this.selected = null;
    this.trackSince = 0;  // "tid" for the selected aircraft
    this.resync = false;
    this.handlers = { update: [], reset: [], select: [], track: [] };
  }

  Fleet.prototype.on = function (event, handler) { this.handlers[event].push(handler); };

  Fleet.prototype.emit = function (event, arg) {
    var list = this.handlers[event];
    for (var i = 0; i < list.length; i++) { list[i](arg); }
  };

  Fleet.prototype.forget = function () {
    this.aircraft = {};
    this.epoch = 0;
    this.trackSince = 0;
    this.emit('reset');
  };

  Fleet.prototype.request = function () {
    if (this.lastUsed && Date.now() - this.lastUsed > RELOAD_AFTER_MS && this.epoch !== 0) { this.forget(); }
    var data = { id: this.epoch };
    if (this.selected) {
      data.icao = this.selected;
      data.tid = this.trackSince;
    }
    var self = this;
    return S.rpc.stats('flights', data, { quiet: true }).done(function (reply) {
      self.apply(reply.stats, data);
    });
  };

  // Returns true when the reply was used.
  Fleet.prototype.apply = function (stats, asked) {
    if (!stats || stats.flights === undefined || stats.epoch === undefined || stats.s === undefined) { return false; }
    if ((this.start !== null && stats.s !== this.start) || this.epoch > stats.epoch) {
      this.forget();
      if (asked.id !== 0) { return false; }
    }
    this.start = stats.s;
    this.epoch = stats.epoch;
    this.lastUsed = Date.now();
    units.metric = stats.M === true;
    var list = $.isArray(stats.flights) ? stats.flights : [];
    for (var i = 0; i < list.length; i++) { this.merge(list[i], asked); }
    if (asked.icao && asked.icao === this.selected) { this.trackSince = this.resync ? 0 : stats.epoch; }
    this.resync = false;
    this.emit('update', list);
    return true;
  };

  Fleet.prototype.merge = function (obj, asked) {
    if (obj.I === undefined) { return; }
    var icao = pad(obj.I, 6);
    if (obj.R === true) {
      delete this.aircraft[icao];
      if (icao === this.selected) { this.select(null); }
      return;
    }
    var a = this.aircraft[icao];
    if (!a) { a = this.aircraft[icao] = { icao: icao, points: [] }; }
    for (var key in obj) {
      if (!obj.hasOwnProperty(key) || key === 'I' || key === 'TRACK') { continue; }
      var name = KEYS[key] || key;
      if (obj[key] === '') { delete a[name]; } else { a[name] = obj[key]; }
    }
    a.fsync = obj.FSYNC === true;
    if (has(a.squawk)) { a.squawk = pad(a.squawk, 4); }
    a.magneticTrack = has(a.track) && has(a.trackAmendment) ? ((a.track - a.trackAmendment) % 360 + 360) % 360 : undefined;
    if (icao === this.selected) { this.mergeTrack(a, obj, asked); }
  };

  Fleet.prototype.mergeTrack = function (a, obj, asked) {
    if (a.fsync) { this.resync = true; }  // the server restarted the track: ask for all of it again
    if (!$.isArray(obj.TRACK)) { return; }
    var fresh = obj.TRACK;
    if (asked.tid === 0) {
      a.points = fresh.slice();
    } else {
      for (var i = 0; i < fresh.length; i++) {
        var last = a.points[a.points.length - 1];
        var p = fresh[i];
        if (last && last[0] === p[0] && last[1] === p[1] && last[2] === p[2]) { continue; }
        a.points.push(p);
      }
    }
    this.emit('track', a);
  };

  Fleet.prototype.select = function (icao) {
    if (icao === this.selected) { return; }
    var old = this.selected ? this.aircraft[this.selected] : null;
    if (old) { old.points = []; }
    this.selected = icao;
    this.trackSince = 0;
    this.emit('select', icao);
  };

  Fleet.prototype.visible = function () {
    var out = [];
    for (var icao in this.aircraft) {
      if (this.aircraft.hasOwnProperty(icao) && this.aircraft[icao].isHide !== true) { out.push(this.aircraft[icao]); }
    }
    return out;
  };

  S.Fleet = Fleet;
})(Skyloom, jQuery);
