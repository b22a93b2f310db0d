'use strict';
// Browser test of the page's rough edges on a first run: outside hosts that drop traffic instead of
// refusing it, a server that stops and comes back, windows from 800 to 1,440 px wide, and the page
// without its map or chart library. Screenshots are left in the artefact directory.
// Usage: node first-run-test.js <skyloom> <skyloom-sim> <artefact dir>
const net = require('net');
const path = require('path');
const { Stack, delay, waitFor, freePort } = require('./lib/stack');
const { OUTSIDE, MAPS_HOST, CHARTS_HOST, FONTS_HOST } = require('./lib/traffic');
const { check, downtimeErrors } = require('./lib/checks');
const { openPage } = require('./lib/browser');
const { runBrowserTest } = require('./lib/run');

const WIDTHS = [800, 1000, 1024, 1200, 1440];  // 1200: the narrowest with the list beside the map
const SHOTS = [[800, 600], [1000, 800], [1440, 900]];
const LIBRARY_TIMEOUT_MS = 15000;  // how long the page gives a library host before it does without
const LATE_LIBRARY_MS = 4000;      // a library that arrives late, but in time

// A local server that accepts every connection and never answers, standing for an outside host
// whose traffic is dropped; the browser's host mapping sends the library hosts here.
async function blackHole() {
  const sockets = new Set();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted++;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    rules: [MAPS_HOST, CHARTS_HOST, FONTS_HOST].map((host) => 'MAP ' + host + ' 127.0.0.1:' + port).join(','),
    accepted: () => accepted,
    close: () => {
      for (const socket of sockets) socket.destroy();
      server.close();
    }
  };
}

function rows(page) {
  return page.$$eval('#aircraft-list tbody tr', (trs) => trs.length);
}

function header(page) {
  return page.evaluate(() => ({
    title: document.title,
    count: document.querySelector('#aircraft-count').textContent,
    badge: document.querySelector('#connection-state').textContent,
    stale: getComputedStyle(document.querySelector('#list-stale')).display !== 'none',
    note: document.querySelector('#list-stale').textContent
  }));
}

async function blackHoleScenario(browser, args, hole, out) {
  const stack = await new Stack(args.skyloom, args.simulator, []).start();
  try {
    const opened = Date.now();
    const { page, traffic, errors } = await openPage(browser, stack.webPort, OUTSIDE.BLACK_HOLE, { width: 1440, height: 900 });
    const filled = await waitFor('the list to fill', async () => ((await rows(page)) >= 12 ? Date.now() : null), 20000, 100)
      .catch(() => null);
    const firstReply = traffic.firstFlightsReply;
    check(filled !== null && firstReply !== null, 'with the outside hosts dropping traffic, the list fills');
    if (filled !== null && firstReply !== null) {
      console.log('      first "flights" reply ' + (firstReply - opened) + ' ms after opening the page, list filled after ' +
        (filled - opened) + ' ms');
      check(filled - firstReply <= 5000, 'the list fills within 5 s of the first "flights" reply (' + (filled - firstReply) + ' ms)');
      check(filled - opened <= 10000, 'the list fills within 10 s of opening the page (' + (filled - opened) + ' ms)');
    }
    const live = await header(page);
    check(/^Skyloom \u2013 \d+ aircraft$/.test(live.title) && live.badge === 'Live' && /^\d+$/.test(live.count),
      'meanwhile the header and title show the live count (' + live.title + ', ' + live.badge + ')');
    const notice = await page.$eval('#map-notice', (el) => el.textContent);
    check(Date.now() - opened >= LIBRARY_TIMEOUT_MS || /Loading the map/.test(notice), 'the map area says the map is loading (' + notice + ')');
    check(hole.accepted() > 0, 'the library hosts were sent to the black hole (' + hole.accepted() + ' connections)');
    await page.screenshot({ path: path.join(out, 'first-run-black-hole.png') });
    await waitFor('the page to give up on the map library', () => page.$eval('body', (b) => b.classList.contains('sl-no-map')),
      LIBRARY_TIMEOUT_MS + 10000, 250).catch(() => false);
    const after = await page.evaluate(() => ({ notice: document.querySelector('#map-notice').textContent,
      noMap: document.body.classList.contains('sl-no-map'), rows: document.querySelectorAll('#aircraft-list tbody tr').length }));
    check(after.noMap && /not available \(timeout\)/.test(after.notice) && after.rows >= 12,
      'once the map library times out the list stays and takes the whole width (' + after.notice + ')');
    const asked = [...traffic.libraryHosts].sort();
    check(asked.join(' ') === [CHARTS_HOST, MAPS_HOST].sort().join(' '), 'outside hosts are asked only for the map and chart libraries: ' + asked.join(', '));
    check(errors.length === 0, 'black hole: no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
    check(traffic.outside.length === 0, 'black hole: no other request leaves 127.0.0.1' + (traffic.outside.length ? ': ' + traffic.outside.join(', ') : ''));
    await page.browserContext().close();
  } finally {
    await stack.stop();
  }
}

// The map library arrives seconds after the list has filled: the map joins the running page.
async function lateMapScenario(browser, args, out) {
  const stack = await new Stack(args.skyloom, args.simulator, []).start();
  try {
    const { page, traffic, errors } = await openPage(browser, stack.webPort, OUTSIDE.STAND_INS, { width: 1440, height: 900 }, LATE_LIBRARY_MS);
    await waitFor('the list to fill', async () => (await rows(page)) >= 12, 20000);
    const before = await page.evaluate(() => ({ planes: document.querySelectorAll('.sl-plane').length,
      notice: document.querySelector('#map-notice').textContent }));
    check(before.planes === 0 && /Loading the map/.test(before.notice), 'the list fills while the map library is still on its way');
    const joined = await waitFor('the map to join', () => page.evaluate(() => document.querySelectorAll('.sl-plane').length >= 5 &&
      document.querySelector('#map-notice').classList.contains('hidden') &&
      !document.querySelector('.sl-map-tools').classList.contains('hidden')), LATE_LIBRARY_MS + 10000).catch(() => false);
    check(joined, 'when the map library arrives, the map joins with its markers and tools');
    const points = await waitFor('the receiver on the map', () => page.$$eval('.sl-point-label', (l) => l.length >= 4), 5000).catch(() => false);
    check(points && traffic.count('polarDistances') >= 1, 'the receiver, points and coverage follow');
    await page.screenshot({ path: path.join(out, 'first-run-late-map.png') });
    check(errors.length === 0, 'late map: no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
    await page.browserContext().close();
  } finally {
    await stack.stop();
  }
}

async function staleScenario(browser, args, out) {
  const stack = await new Stack(args.skyloom, args.simulator, []).start();
  let running = true;
  try {
    const { page, errors } = await openPage(browser, stack.webPort, OUTSIDE.STAND_INS, { width: 1440, height: 900 });
    await waitFor('the list to fill', async () => (await rows(page)) >= 12, 30000);
    const before = errors.length;
    const stoppedAt = Date.now();
    await stack.stop();
    running = false;
    const stale = await waitFor('the page to show the server is gone', async () => {
      const h = await header(page);
      return h.badge === 'Disconnected' && h.stale ? h : null;
    }, 10000, 100).catch(() => null);
    check(stale !== null, 'a stopped server shows as "Disconnected" within 10 s' + (stale ? ' (' + (Date.now() - stoppedAt) + ' ms)' : ''));
    if (stale) {
      const m = /^Skyloom \u2013 \u2014 aircraft \u00b7 Disconnected since (\d\d):(\d\d):(\d\d)$/.exec(stale.title);
      const last = m ? new Date(stoppedAt).setHours(+m[1], +m[2], +m[3]) : NaN;
      check(m && Math.abs(last - stoppedAt) <= 5000, 'the title shows the data is stale, with the time of the last reply (' + stale.title + ')');
      check(stale.count === '\u2014', 'the header shows "\u2014 aircraft"');
      check(/No reply from the server since \d\d:\d\d:\d\d/.test(stale.note), 'the list says since when the server has not answered (' + stale.note + ')');
    }
    await page.screenshot({ path: path.join(out, 'first-run-disconnected.png') });
    await delay(1500);
    await stack.start();
    running = true;
    const back = await waitFor('the page to recover', async () => {
      const h = await header(page);
      return h.badge === 'Live' && !h.stale && /^Skyloom \u2013 \d+ aircraft$/.test(h.title) && (await rows(page)) >= 12 ? h : null;
    }, 20000, 200).catch(() => null);
    check(back !== null, 'with the server back on the same port, the page recovers by itself' + (back ? ' (' + back.title + ')' : ''));
    const unexpected = downtimeErrors(errors.slice(before), stack.webPort);
    check(errors.slice(0, before).length === 0 && unexpected.length === 0,
      'stale and back: no script error' + (unexpected.length ? ': ' + unexpected.join('; ') : ''));
    await page.browserContext().close();
  } finally {
    if (running) await stack.stop();
  }
}

// Sideways overflow of the document and of the list, and where the list's last column ends.
function measureLayout(page) {
  return page.evaluate(() => {
    const doc = document.documentElement;
    const scroll = document.querySelector('.sl-list-scroll');
    const list = document.querySelector('#list-area').getBoundingClientRect();
    const age = document.querySelector('#aircraft-list th[data-col="age"]').getBoundingClientRect();
    const notice = document.querySelector('#map-notice');
    const mapArea = document.querySelector('.sl-map-area');
    return {
      page: Math.max(doc.scrollWidth - doc.clientWidth, document.body.scrollWidth - document.body.clientWidth),
      list: scroll.scrollWidth - scroll.clientWidth,
      ageRight: Math.round(age.right),
      listWidth: Math.round(list.width),
      listLeft: Math.round(list.left),
      noticeLines: Math.round((notice.clientHeight - parseFloat(getComputedStyle(notice).paddingTop) -
        parseFloat(getComputedStyle(notice).paddingBottom)) / parseFloat(getComputedStyle(notice).lineHeight)),
      noticeCut: notice.scrollWidth > notice.clientWidth,
      mapOverflow: getComputedStyle(mapArea).overflow,
      mapHeight: Math.round(mapArea.getBoundingClientRect().height)
    };
  });
}

async function layoutScenario(browser, stack, outside, out) {
  const withMap = outside === OUTSIDE.STAND_INS;
  const what = withMap ? 'with the map' : 'without the map';
  const { page, errors } = await openPage(browser, stack.webPort, outside, { width: 1440, height: 900 });
  await waitFor('the list to fill', async () => (await rows(page)) >= 12, 30000);
  await waitFor('the map to settle', () => page.evaluate((want) => (want ? !!document.querySelector('.sl-plane') :
    document.body.classList.contains('sl-no-map')), withMap), 20000);
  for (const width of WIDTHS) {
    await page.setViewport({ width, height: 800 });
    await delay(400);
    const m = await measureLayout(page);
    check(m.page === 0 && m.list === 0 && m.ageRight <= width,
      what + ' at ' + width + ' px: nothing scrolls sideways and the Age column shows (page ' + m.page + ', list ' + m.list +
      ', Age ends at ' + m.ageRight + ')');
    if (withMap) {
      check(m.mapOverflow === 'hidden' && m.mapHeight >= 250, what + ' at ' + width + ' px: the map pane clips its contents and keeps its room (' +
        m.mapOverflow + ', ' + m.mapHeight + ' px high)');
    } else {
      check(m.listLeft === 0 && m.listWidth === width, what + ' at ' + width + ' px: the list takes the whole width (' + m.listWidth + ' px)');
      check(m.noticeLines === 1 && !m.noticeCut, what + ' at ' + width + ' px: the map notice is one whole line');
    }
  }
  for (const [width, height] of SHOTS) {
    await page.setViewport({ width, height });
    await delay(700);
    await page.screenshot({ path: path.join(out, 'first-run-' + (withMap ? 'map' : 'no-map') + '-' + width + 'x' + height + '.png') });
  }
  await page.click('a[href="#tab-charts"]');
  const charts = await waitFor('the bearing charts', () => page.evaluate(() => {
    const polar = document.querySelectorAll('#chart-polar .sl-polar-scale').length;
    const msgs = document.querySelectorAll('#chart-polar-msgs .sl-polar-scale').length;
    if (!polar || !msgs) return null;
    const notice = document.querySelector('#charts-notice');
    return {
      polar, msgs,
      drawn: !!document.querySelector('#chart-distances').__standInChart && !!document.querySelector('#chart-hours').__standInChart,
      boxes: document.querySelector('#library-charts').getBoundingClientRect().height,
      notice: notice.classList.contains('hidden') ? '' : notice.textContent
    };
  }), 10000).catch(() => ({}));
  check(charts.polar >= 4 && charts.msgs >= 6, what + ': both bearing charts carry their distance scale (' + charts.polar + ' and ' + charts.msgs + ' labels)');
  if (withMap) {
    check(charts.drawn && charts.notice === '', what + ': the distance and hourly charts are drawn');
  } else {
    check(!charts.drawn && charts.boxes === 0 && /^[^.]+\.$/.test(charts.notice) && /chart library/.test(charts.notice),
      what + ': the charts that need the chart library give way to one sentence (' + charts.notice + ')');
  }
  await page.setViewport({ width: 1440, height: 900 });
  await delay(400);
  await page.screenshot({ path: path.join(out, 'first-run-' + (withMap ? 'map' : 'no-map') + '-charts.png') });
  check(errors.length === 0, what + ': no script error' + (errors.length ? ': ' + errors.join('; ') : ''));
  await page.browserContext().close();
}

async function main() {
  const hole = await blackHole();
  await runBrowserTest('first-run-test.js', 240000, [
    ['the outside hosts drop traffic', (browser, args, out) => blackHoleScenario(browser, args, hole, out)],
    ['the map and chart libraries arrive late', lateMapScenario],
    ['the server stops and comes back', staleScenario],
    ['window widths, with the map and chart libraries (stand-ins) and without them', async (browser, args, out) => {
      const stack = await new Stack(args.skyloom, args.simulator, []).start();
      try {
        await layoutScenario(browser, stack, OUTSIDE.STAND_INS, out);
        await layoutScenario(browser, stack, OUTSIDE.OFFLINE, out);
      } finally {
        await stack.stop();
      }
    }]
  ], { browserArgs: ['--host-resolver-rules=' + hole.rules], onEnd: () => hole.close() });
}

main();
