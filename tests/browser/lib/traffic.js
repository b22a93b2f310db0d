'use strict';
// Watches every request of a page: counts the JSON requests sent to skyloom, answers the outside
// hosts from local stand-ins, and records anything else that would leave 127.0.0.1.
const fs = require('fs');
const path = require('path');

const STAND_INS = path.join(__dirname, '..', 'stand-ins');
const MAPS_HOST = 'maps.googleapis.com';
const CHARTS_HOST = 'code.highcharts.com';
const FONTS_HOST = 'fonts.googleapis.com';

// Replies for the "api" requests, which would make skyloom ask outside services.
function apiReply(origin, data) {
  switch (data.api) {
    case 'image':
      return { data: { status: 200, count: 1, data: [{ image: origin + '/img/aircraft.jpg', link: origin + '/', photographer: 'Test Photographer' }] }, status: 'OK' };
    case 'airport':
      return { data: { name: 'Schiphol', location: 'Amsterdam', country: 'Netherlands', iata: 'AMS', icao: data.q }, status: 'OK' };
    case 'metar':
      return { data: data.q + ' 121225Z 24012KT 9999 FEW030 08/04 Q1012 NOSIG', status: 'OK' };
    case 'taf':
      return { data: '<html><body><pre>TAF ' + data.q + ' 121100Z 1212/1318 24010KT 9999 SCT025</pre>' +
        '<script>window.tafScriptRan = true;</script></body></html>', status: 'OK' };
    case 'notam':
      return { data: JSON.stringify({ notamList: [{ icaoMessage: 'A1234/26 NOTAMN Q) EHAA/QMRLC A) ' + data.q + ' E) RWY 18R/36L CLSD' }] }), status: 'OK' };
    default:
      return { message: 'Incorrect api name', status: 'ERROR' };
  }
}

// How the outside hosts of the map and chart libraries (and of the theme's old web font) behave.
const OUTSIDE = {
  STAND_INS: 'stand-ins',    // answered by the local stand-ins
  OFFLINE: 'offline',        // refused at once, as on a machine without internet
  BLACK_HOLE: 'black-hole'   // let through to the browser's host mapping, which sends them to a
                             // local server that accepts and never answers, as where traffic is dropped
};

class Traffic {
  // outside: one of OUTSIDE; true and false stand for OFFLINE and STAND_INS.
  // standInDelayMs: how long the stand-ins take to answer, as over a slow network.
  constructor(page, port, outside, standInDelayMs = 0) {
    this.page = page;
    this.origin = 'http://127.0.0.1:' + port;
    this.outsideMode = outside === true ? OUTSIDE.OFFLINE : outside || OUTSIDE.STAND_INS;
    this.offline = this.outsideMode === OUTSIDE.OFFLINE;
    this.standInDelayMs = standInDelayMs;
    this.requests = [];     // {time, req, data}
    this.outside = [];      // URLs that would have left 127.0.0.1
    this.libraryHosts = new Set();  // the outside hosts of the libraries that were asked
    this.mapsUrls = [];
    this.firstFlightsReply = null;  // when the first "flights" reply had arrived whole
    this.flightsInFlight = 0;
    this.maxFlightsInFlight = 0;
    this.pending = new Set();
  }

  async attach() {
    await this.page.setRequestInterception(true);
    this.page.on('request', (request) => this.route(request).catch((e) => this.outside.push('routing failed: ' + e.message)));
    const settle = (request, answered) => {
      if (!this.pending.delete(request)) return;
      this.flightsInFlight--;
      if (answered && this.firstFlightsReply === null) this.firstFlightsReply = Date.now();
    };
    this.page.on('requestfinished', (request) => settle(request, true));
    this.page.on('requestfailed', (request) => settle(request, false));
  }

  async route(request) {
    const url = new URL(request.url());
    if (url.protocol === 'data:' || url.protocol === 'blob:') return request.continue();
    if (url.origin === this.origin) {
      if (url.pathname === '/json' && request.method() === 'POST') return this.json(request);
      return request.continue();
    }
    if (url.host === MAPS_HOST && url.pathname === '/maps/api/js') this.mapsUrls.push(request.url());
    if ([MAPS_HOST, CHARTS_HOST, FONTS_HOST].includes(url.host)) {
      this.libraryHosts.add(url.host);
      if (this.outsideMode === OUTSIDE.BLACK_HOLE) return request.continue();
    }
    if (url.host === MAPS_HOST && url.pathname === '/maps/api/js') return this.standIn(request, 'google-maps.js');
    if (url.host === CHARTS_HOST && url.pathname === '/5.0.10/highcharts.js') return this.standIn(request, 'highcharts.js');
    if (url.host === FONTS_HOST) {
      return this.offline ? request.abort('internetdisconnected') : request.respond({ status: 200, contentType: 'text/css', body: '' });
    }
    this.outside.push(request.method() + ' ' + request.url());
    return request.abort('blockedbyclient');
  }

  async standIn(request, file) {
    if (this.offline) return request.abort('internetdisconnected');
    if (this.standInDelayMs) await new Promise((resolve) => setTimeout(resolve, this.standInDelayMs));
    return request.respond({ status: 200, contentType: 'application/javascript', body: fs.readFileSync(path.join(STAND_INS, file)) });
  }

  json(request) {
    let body = {};
    try { body = JSON.parse(request.postData() || '{}'); } catch (e) { body = { unparsable: request.postData() }; }
    const data = body.data || {};
    this.requests.push({ time: Date.now(), req: body.req, data });
    if (body.req === 'api') {
      return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(apiReply(this.origin, data)) });
    }
    if (body.req === 'getStats' && data.statsType === 'flights') {
      this.pending.add(request);
      this.flightsInFlight++;
      this.maxFlightsInFlight = Math.max(this.maxFlightsInFlight, this.flightsInFlight);
    }
    return request.continue();
  }

  // The JSON requests of one kind ("getStats" by its statsType, "api" by its api) in [from, to).
  matching(kind, from = 0, to = Infinity) {
    return this.requests.filter((r) => r.time >= from && r.time < to &&
      (r.req === kind || (r.req === 'getStats' && r.data.statsType === kind) || (r.req === 'api' && r.data.api === kind)));
  }

  count(kind, from, to) {
    return this.matching(kind, from, to).length;
  }
}

module.exports = { Traffic, OUTSIDE, MAPS_HOST, CHARTS_HOST, FONTS_HOST };
