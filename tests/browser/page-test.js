'use strict';
// Browser test of the web interface: the real skyloom fed by the simulator, the page in headless
// Chromium, the map and chart libraries answered by local stand-ins (or unreachable, as offline).
// Usage: node page-test.js <skyloom> <skyloom-sim> <artefact dir>
const path = require('path');
const { Stack, delay, waitFor, makeRouteDb } = require('./lib/stack');
const { check, within } = require('./lib/checks');
const { openPage } = require('./lib/browser');
const { runBrowserTest } = require('./lib/run');

const VIEWPORT = { width: 1440, height: 860 };

async function waitForTraffic(page) {
  const title = await waitFor('an aircraft count in the title', async () => {
    const t = await page.title();
    const m = /^Skyloom \u2013 (\d+) aircraft$/.exec(t);
    return m && +m[1] > 0 ? t : null;
  }, 40000, 250);
  check(true, 'the title shows the aircraft count: "' + title + '"');
  // Both read at one moment: while the fleet fills, the count changes between two reads.
  const shown = await page.evaluate(() => ({ title: document.title, header: document.querySelector('#aircraft-count').textContent }));
  check(shown.title.indexOf(shown.header + ' aircraft') > 0, 'the header shows the same count as the title (' + shown.header + ')');
  const rows = await waitFor('the list to fill', async () => {
    const n = await page.$$eval('#aircraft-list tbody tr', (trs) => trs.length);
    return n >= 12 ? n : null;
  }, 45000, 250);
  check(rows >= 12, 'the list fills with the simulated aircraft (' + rows + ' rows)');
  const flags = await waitFor('flags to load', async () => {
    const f = await page.$$eval('#aircraft-list img.sl-flag', (imgs) => imgs.map((i) => ({ src: i.getAttribute('src'), ok: i.complete && i.naturalWidth > 0 })));
    return f.length >= 10 && f.every((x) => x.ok) ? f : null;
  }, 15000, 250).catch(() => []);
  check(flags.length >= 10 && flags.every((f) => /^\/img\/flags\/[A-Za-z_'-]+\.bmp$/.test(f.src)),
    'the list shows loaded country flags (' + flags.length + ' of ' + rows + ' rows)');
}

// Selects a listed aircraft with a callsign and a position, a climbing or descending one when there
// is one (its chart shows more); returns its ICAO address.
async function selectAircraft(page) {
  const icao = await waitFor('a listed aircraft with a callsign', () => page.$$eval('#aircraft-list tbody tr', (trs) => {
    const text = (t, col) => t.querySelector('.sl-col-' + col).textContent.trim();
    const candidates = trs.filter((t) => text(t, 'callsign') && text(t, 'distance'));
    const tr = candidates.find((t) => /^-?[1-9]/.test(text(t, 'vspeed'))) || candidates[0];
    return tr ? tr.getAttribute('data-icao') : null;
  }), 20000);
  await page.click('#aircraft-list tbody tr[data-icao="' + icao + '"]');
  await page.waitForSelector('#details:not(.hidden) .sl-details-values tr', { timeout: 10000 });
  const heading = await page.$eval('#details .sl-details-icao', (el) => el.textContent);
  check(heading === icao, 'selecting ' + icao + ' in the list opens its details');
  return icao;
}

// Runs `action`, waits `ms`, and returns the window [from, to) of the requests to count.
async function windowOf(ms, action) {
  const from = Date.now();
  if (action) await action();
  await delay(ms);
  return [from, Date.now()];
}

async function checkTrafficTab(page, traffic, icao) {
  await waitFor('the flight chart to draw', () => page.$eval('#flight-chart', (el) => {
    const chart = el.__standInChart;
    return chart && chart.series[0].data.length > 0;
  }), 20000).then(() => check(true, 'the details show the altitude/speed chart'),
    () => check(false, 'the details show the altitude/speed chart'));
  await waitFor('the selected track on the map', () => page.$$eval('.gm-stand-in-polyline[stroke-width="3"]', (l) => l.length > 0), 20000)
    .then(() => check(true, 'the selected aircraft\'s track is drawn'), () => check(false, 'the selected aircraft\'s track is drawn'));
  const [from, to] = await windowOf(10000);
  within(traffic.count('flights', from, to), 6, 12, 'traffic tab: "flights" requests in 10 s');
  within(traffic.count('counters', from, to), 6, 12, 'traffic tab: "counters" requests in 10 s');
  within(traffic.count('track', from, to), 1, 3, 'traffic tab: "track" requests in 10 s');
  within(traffic.count('polarDistances', from, to), 1, 2, 'traffic tab: "polarDistances" requests in 10 s');
  within(traffic.count('df', from, to) + traffic.count('chart', from, to) + traffic.count('log', from, to), 0, 0,
    'traffic tab: requests of hidden tabs');
  check(traffic.maxFlightsInFlight === 1, 'never more than one "flights" request at a time (' + traffic.maxFlightsInFlight + ')');
  const ids = traffic.matching('flights').map((r) => r.data.id);
  check(ids[0] === 0 && ids.slice(1).every((id, i) => id >= ids[i]), '"flights" starts at epoch 0 and its epochs never go back');
  const selected = traffic.matching('flights').filter((r) => r.data.icao === icao);
  check(selected.length > 0 && selected[0].data.tid === 0 && selected.some((r) => r.data.tid > 0),
    '"flights" carries the selected icao, with tid 0 first and the reply epochs after');
  const planes = await page.$$eval('.sl-plane', (p) => p.length);
  check(planes >= 5, 'the map shows aircraft markers (' + planes + ')');
  const labels = await page.$$eval('.sl-point-label', (l) => l.map((x) => x.textContent));
  const rings = await page.$$eval('.gm-stand-in-polyline[stroke-width="1"]', (l) => l.length);
  check(rings === 4, 'the map shows four range rings (' + rings + ')');
  check(['Receiver', 'Schiphol', 'Hague', 'Amsterdam'].every((t) => labels.includes(t)),
    'the map shows the receiver, the reference point and the additional points (' + labels.join(', ') + ')');
}

async function checkRoute(page, traffic) {
  const shown = await page.waitForSelector('#details .sl-details-route .sl-airport', { timeout: 20000 }).then(() => true, () => false);
  check(shown, 'the details show the route from the route database');
  if (!shown) return;
  await page.hover('#details .sl-details-route .sl-airport[data-code="EHAM"]');
  const tip = await page.waitForSelector('.tooltip', { timeout: 5000 }).then((el) => el.evaluate((e) => e.textContent), () => '');
  check(traffic.matching('airport').some((r) => r.data.q === 'EHAM') && /Schiphol/.test(tip),
    'resting the pointer on an airport of the route asks the "airport" api and shows its name (' + tip.replace(/\n/g, ' ') + ')');
  await page.mouse.move(5, 300);
}

async function checkListAndMapTools(page, traffic, icao) {
  const photo = await page.$eval('#details .sl-photo-img', (img) => img.src);
  check(traffic.matching('image').some((r) => r.data.q === icao) && photo === traffic.origin + '/img/aircraft.jpg',
    'without a local photograph the details ask the "image" api and show its picture');
  await page.click('#aircraft-list th[data-col="altitude"]');
  const altitudes = await page.$$eval('#aircraft-list tbody tr', (trs) => trs.map((t) => t.querySelector('.sl-col-altitude').textContent));
  const feet = altitudes.map((t) => (t === 'ground' ? -1 : t ? parseFloat(t) : Infinity));
  check(feet.every((v, i) => i === 0 || v >= feet[i - 1]), 'a click on a column heading sorts the list by it');
  await page.click('#aircraft-list th[data-col="distance"]');
  await page.click('#btn-hide-list');
  const hidden = await page.$eval('#list-area', (el) => el.offsetParent === null);
  const [from, to] = await windowOf(2500);
  check(hidden && traffic.count('flights', from, to) >= 1, 'the list hides, and the map keeps asking for "flights"');
  await page.click('#btn-show-list');
  check(await page.$eval('#list-area', (el) => el.offsetParent !== null), 'the list shows again');
  // Trails are the thin lines: the selected aircraft's track, redrawn meanwhile, is not counted.
  const trails = () => page.$$eval('.gm-stand-in-polyline[stroke-width="1.5"]', (l) => l.length);
  const before = await trails();
  await page.click('#btn-trails');
  await waitFor('the trails of all aircraft', async () => traffic.count('tracks') === 1 && (await trails()) > before + 3, 10000)
    .then(() => check(true, 'Trails asks for "tracks" once and draws every aircraft\'s trail'),
      () => check(false, 'Trails asks for "tracks" once and draws every aircraft\'s trail'));
  await page.click('#btn-trails');
  const after = await trails();
  check(after === before, 'Trails off removes them again (' + after + ' trails, ' + before + ' before)');
}

async function checkStatsTab(page, traffic) {
  const [from, to] = await windowOf(10300, () => page.click('a[href="#tab-stats"]'));
  within(traffic.count('df', from, to), 2, 4, 'statistics tab: "df" requests in 10 s');
  within(traffic.count('counters', from, to), 6, 12, 'statistics tab: "counters" requests in 10 s');
  // A request already on its way when the tab changed may arrive just after the click.
  within(traffic.count('flights', from + 500, to) + traffic.count('track', from + 500, to), 0, 0, 'statistics tab: no aircraft requests');
  const df = await page.$$eval('#df-table tbody tr', (trs) => trs.map((t) => t.textContent));
  check(df.some((t) => /^17 /.test(t)), 'the statistics show downlink format 17');
  const counters = await page.$eval('#counters-table', (el) => el.textContent);
  check(/Messages/.test(counters), 'the statistics show the message counters');
}

async function checkChartsTab(page, traffic, chartsAvailable) {
  const [from, to] = await windowOf(3000, () => page.click('a[href="#tab-charts"]'));
  within(traffic.count('chart', from, to), 1, 1, 'charts tab: "chart" requests in 3 s');
  const drawn = await page.evaluate(() => ({
    distances: !!document.querySelector('#chart-distances').__standInChart,
    hours: !!document.querySelector('#chart-hours').__standInChart,
    polar: !!document.querySelector('#chart-polar svg'),
    notice: !document.querySelector('#charts-notice').classList.contains('hidden')
  }));
  if (chartsAvailable) {
    check(drawn.distances && drawn.hours && drawn.polar && !drawn.notice, 'the charts tab draws its charts');
  } else {
    check(!drawn.distances && drawn.polar && drawn.notice, 'without the chart library the charts tab says so and still draws the range');
  }
}

async function checkLogTab(page, traffic) {
  const [from, to] = await windowOf(5200, () => page.click('a[href="#tab-log"]'));
  within(traffic.count('log', from, to), 3, 7, 'log tab: "log" requests in 5 s');
  const log = traffic.matching('log', from, to);
  check(log[0].data.index === 0 && log.some((r) => r.data.index > 0), '"log" asks from index 0, then from the last line');
  const lines = await page.$$eval('#log-lines > div', (d) => d.length);
  check(lines > 0 && lines <= 300, 'the log shows its lines (' + lines + ')');
}

async function checkWeatherTab(page, traffic) {
  await page.click('a[href="#tab-weather"]');
  await page.$eval('#weather-airport', (el) => { el.value = ''; });
  await page.type('#weather-airport', 'eham');
  const [from, to] = await windowOf(2500, () => page.click('#weather-form button[type="submit"]'));
  within(traffic.count('metar', from, to), 1, 1, 'weather tab: one "metar" request on showing');
  within(traffic.count('taf', from, to), 1, 1, 'weather tab: one "taf" request on showing');
  check(traffic.matching('metar', from, to).every((r) => r.data.q === 'EHAM'), 'the airport goes out in upper case');
  const text = await page.evaluate(() => ({ metar: $('#metar-text').text(), taf: $('#taf-text').text(), ran: window.tafScriptRan === true }));
  check(/^EHAM 121225Z/.test(text.metar) && /^TAF EHAM/.test(text.taf), 'the METAR and TAF texts show');
  check(!text.ran, 'a script inside a TAF reply does not run');
  await page.click('#btn-notam');
  await page.waitForSelector('#notam-text .sl-notam', { timeout: 5000 }).catch(() => null);
  const notam = await page.$$eval('#notam-text .sl-notam', (n) => n.map((x) => x.textContent));
  check(traffic.count('notam') === 1 && notam.length === 1 && /RWY 18R\/36L CLSD/.test(notam[0]), 'NOTAMs load on request');
}

// The client's rules for "flights" replies and the request envelope, fed synthetic replies in the page.
async function checkProtocol(page) {
  const results = await page.evaluate(async () => {
    const S = window.Skyloom;
    const fleet = new S.Fleet();
    const out = {};
    const reply = (s, epoch, flights) => ({ M: false, epoch, flights, s });
    out.first = fleet.apply(reply(100, 5, [{ I: 'ABC123', A: 1000, CS: 'KLM1', SQ: 1234, T: 10, TAM: 20 }, { I: 123456, SQ: '0123' }]), { id: 0 });
    const a = fleet.aircraft.ABC123 || {};
    out.values = [a.altitude, a.callsign, a.squawk, a.magneticTrack, !!fleet.aircraft['123456'], (fleet.aircraft['123456'] || {}).squawk];
    out.cleared = fleet.apply(reply(100, 6, [{ I: 'ABC123', A: '' }]), { id: 5 }) && !('altitude' in fleet.aircraft.ABC123) && fleet.aircraft.ABC123.callsign === 'KLM1';
    out.removed = fleet.apply(reply(100, 7, [{ I: 123456, R: true }]), { id: 6 }) && !fleet.aircraft['123456'];
    out.incomplete = fleet.apply({ M: false, epoch: 8, flights: '' }, { id: 7 });
    out.emptyList = fleet.apply(reply(100, 8, ''), { id: 7 }) && fleet.epoch === 8 && !!fleet.aircraft.ABC123;
    out.restartIgnored = fleet.apply(reply(200, 9, [{ I: 'DEF456', A: 1 }]), { id: 8 });
    out.afterRestart = [Object.keys(fleet.aircraft).length, fleet.epoch];
    out.restartUsed = fleet.apply(reply(200, 9, [{ I: 'DEF456', A: 1 }]), { id: 0 }) && !!fleet.aircraft.DEF456;
    out.epochBack = fleet.apply(reply(200, 3, [{ I: 'AAA111', A: 1 }]), { id: 9 });
    out.afterEpochBack = Object.keys(fleet.aircraft).length;
    fleet.apply(reply(200, 10, [{ I: 'DEF456', A: 1 }]), { id: 0 });
    fleet.lastUsed = Date.now() - 3000;
    const pending = fleet.request();
    out.reloadEpoch = fleet.epoch;
    await new Promise((resolve) => pending.always(resolve));
    out.envelope = [S.rpc.describeFailure({}), S.rpc.describeFailure({ status: 'ERROR' }), S.rpc.describeFailure({ status: 'ERROR', message: 'x' })];
    out.serverError = await new Promise((resolve) => S.rpc.call('getStats', { statsType: 'nope' }, { quiet: true }).then(() => resolve('resolved'), resolve));
    const lines = [];
    for (let i = 1; i <= 400; i++) lines.push([100000 + i, 4, 'synthetic line ' + i]);
    S.ui.log.append(lines);
    out.logLines = [$('#log-lines > div').length, $('#log-lines > div').last().text(), S.ui.log.index];
    return out;
  });
  check(results.first && JSON.stringify(results.values) === JSON.stringify([1000, 'KLM1', '1234', 350, true, '0123']),
    'a "flights" reply merges by "I" (numbers too), keeps squawks as four digits, derives the magnetic track: ' + JSON.stringify(results.values));
  check(results.cleared, 'an empty text deletes that value only');
  check(results.removed, 'an aircraft with "R" true is removed');
  check(results.incomplete === false && results.emptyList, 'a reply without "s" is not used; an empty "flights" is');
  check(results.restartIgnored === false && results.afterRestart[0] === 0 && results.afterRestart[1] === 0 && results.restartUsed,
    'another "s" forgets every aircraft and ignores the reply unless it answered epoch 0');
  check(results.epochBack === false && results.afterEpochBack === 0, 'an epoch smaller than the client\'s forgets every aircraft');
  check(results.reloadEpoch === 0, 'more than 2 s without a used reply asks again from epoch 0');
  check(JSON.stringify(results.envelope) === JSON.stringify(['Unexpected response.', 'Error without message', 'Error: x']) &&
    results.serverError === 'Error: Invalid stats type', 'the envelope reports failures in the interface\'s words (' + results.serverError + ')');
  check(results.logLines[0] === 300 && results.logLines[1] === 'synthetic line 400' && results.logLines[2] === 100400,
    'the log keeps the newest 300 lines: ' + JSON.stringify(results.logLines));
}

async function onlineScenario(browser, args, out) {
  const routes = makeRouteDb(args.simulator, out);
  const stack = await new Stack(args.skyloom, args.simulator, ['--google-key', 'TESTKEY', '--frdb', routes]).start();
  try {
    const { page, traffic, errors } = await openPage(browser, stack.webPort, false, VIEWPORT);
    await waitForTraffic(page);
    check(traffic.count('googleKey') === 1, 'the page asks for the map key once');
    check(traffic.mapsUrls.length === 1 && /[?&]key=TESTKEY(&|$)/.test(traffic.mapsUrls[0]), 'the map library is loaded with the key');
    check(traffic.count('ver') === 1, 'the page asks for the version once');
    const icao = await selectAircraft(page);
    await checkTrafficTab(page, traffic, icao);
    await checkRoute(page, traffic);
    await checkListAndMapTools(page, traffic, icao);
    await checkStatsTab(page, traffic);
    await checkChartsTab(page, traffic, true);
    await checkLogTab(page, traffic);
    await checkWeatherTab(page, traffic);
    await checkProtocol(page);
    await page.click('a[href="#tab-traffic"]');
    await delay(2500);
    await page.screenshot({ path: path.join(out, 'screenshot.png') });
    check(errors.length === 0, 'no script error, console error or failed load' + (errors.length ? ': ' + errors.join('; ') : ''));
    check(traffic.outside.length === 0, 'no request leaves 127.0.0.1' + (traffic.outside.length ? ': ' + traffic.outside.join(', ') : ''));
    await page.browserContext().close();
  } finally {
    const exit = await stack.stop();
    check(exit && exit.code === 0, 'skyloom stops cleanly (' + JSON.stringify(exit) + ')');
  }
}

async function offlineScenario(browser, args, out) {
  const stack = await new Stack(args.skyloom, args.simulator, []).start();
  try {
    const { page, traffic, errors } = await openPage(browser, stack.webPort, true, VIEWPORT);
    await waitForTraffic(page);
    check(traffic.mapsUrls.length === 1 && !/[?&]key=/.test(traffic.mapsUrls[0]), 'without a key the map library is asked for without one');
    await page.waitForSelector('#map-notice:not(.hidden)', { timeout: 20000 });
    const notice = await page.$eval('#map-notice', (el) => el.textContent);
    check(/map is not available/.test(notice), 'offline, a notice stands where the map would be');
    await selectAircraft(page);
    const chartNote = await page.$eval('#flight-chart', (el) => el.textContent);
    check(/not available/.test(chartNote), 'offline, the details say the flight chart is not available');
    const [from, to] = await windowOf(3000);
    within(traffic.count('flights', from, to), 1, 4, 'offline: "flights" requests in 3 s');
    within(traffic.count('track', from, to) + traffic.count('polarDistances', from, to), 0, 0, 'offline: no chart or coverage requests');
    await page.screenshot({ path: path.join(out, 'screenshot-offline.png') });
    await checkStatsTab(page, traffic);
    await checkChartsTab(page, traffic, false);
    await checkLogTab(page, traffic);
    check(errors.length === 0, 'offline: no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
    check(traffic.outside.length === 0, 'offline: no request leaves 127.0.0.1' + (traffic.outside.length ? ': ' + traffic.outside.join(', ') : ''));
    await page.browserContext().close();
  } finally {
    await stack.stop();
  }
}

runBrowserTest('page-test.js', 240000, [
  ['with the map and chart libraries (stand-ins)', onlineScenario],
  ['offline: map and chart libraries unreachable', offlineScenario]
]);
