'use strict';
// Browser test of the web page at scale: the real skyloom fed by the simulator with 2,000 aircraft,
// the page in headless Chromium with the map and chart libraries answered by local stand-ins. The
// list must show them all, show the right data in view, keep a selection made with slow presses,
// take the keyboard, and fill again after skyloom restarts.
// Usage: node scale-test.js <skyloom> <skyloom-sim> <artefact dir>
const path = require('path');
const { Stack, delay, waitFor, json } = require('./lib/stack');
const { OUTSIDE } = require('./lib/traffic');
const { check, within, downtimeErrors } = require('./lib/checks');
const { openPage } = require('./lib/browser');
const { runBrowserTest } = require('./lib/run');

const AIRCRAFT = 2000;
const RATE = 2500;          // frames a second: enough for each aircraft's positions, modest for a sanitizer build
const PRESSES = 30;
const PRESS_MS = 120;       // a deliberate click: press, 120 ms, release
const FILL_MS = 120000;     // every aircraft heard and listed, also with a slow server build
const VIEWPORT = { width: 1440, height: 900 };
const DOWN_MS = 3000;       // how long skyloom stays away at the restart, at least

// The list as the page shows it: the total row count, the rows in the table, and the rows in view
// below the sticky heading, each with its position in the list and its cells.
function listState() {
  const table = document.getElementById('aircraft-list');
  const scroller = table.parentNode;
  const view = scroller.getBoundingClientRect();
  const head = table.tHead.getBoundingClientRect();
  const rows = Array.from(table.tBodies[0].rows);
  const cell = (tr, col) => tr.querySelector('.sl-col-' + col).textContent;
  // How opaque a row looks: its own opacity times that of every box around it.
  const opacity = (el) => { let o = 1; for (; el; el = el.parentElement) o *= +getComputedStyle(el).opacity; return o; };
  const inView = rows.filter((tr) => {
    const r = tr.getBoundingClientRect();
    return r.top >= view.top + head.height - 1 && r.bottom <= view.bottom + 1;
  }).map((tr) => ({
    icao: tr.getAttribute('data-icao'), index: +tr.getAttribute('aria-rowindex') - 2, cls: tr.className,
    callsign: cell(tr, 'callsign'), squawk: cell(tr, 'squawk'), distance: cell(tr, 'distance'), opacity: opacity(tr),
    x: tr.getBoundingClientRect().left + 40, y: (tr.getBoundingClientRect().top + tr.getBoundingClientRect().bottom) / 2
  }));
  return {
    count: +(table.getAttribute('aria-rowcount') || 1) - 1, inTable: rows.length, inView,
    scrollHeight: scroller.scrollHeight, rowHeight: rows.length ? rows[0].getBoundingClientRect().height : 0,
    headHeight: head.height, header: +document.getElementById('aircraft-count').textContent,
    selected: window.Skyloom.ui.fleet.selected
  };
}

async function serverFlights(stack) {
  const reply = await json(stack.webPort, { req: 'getStats', data: { statsType: 'flights', id: 0 } }, 20000);
  const byIcao = {};
  for (const a of reply.stats.flights || []) {
    if (a.Y !== true) byIcao[String(a.I).padStart(6, '0')] = a;
  }
  return byIcao;
}

async function waitForFill(page, what) {
  return waitFor(what, async () => {
    const s = await page.evaluate(listState);
    return s.count >= AIRCRAFT * 0.95 && s.header >= AIRCRAFT * 0.95 ? s : null;
  }, FILL_MS, 500);
}

async function checkCount(page, stack) {
  // The list, the header and the server agree once no aircraft is still being first heard.
  let last = null;
  const agreed = await waitFor('the list, the header and the server to agree', async () => {
    const s = await page.evaluate(listState);
    const server = Object.keys(await serverFlights(stack)).length;
    last = [s.count, s.header, server];
    return s.count === server && s.header === server ? s : null;
  }, 30000, 1000).catch(() => null);
  check(!!agreed && last[0] >= AIRCRAFT * 0.95, 'the list counts every aircraft the server has: list, header and server count ' + JSON.stringify(last));
  const s = agreed || await page.evaluate(listState);
  within(s.inTable, 20, 150, 'only the rows in view and a margin are in the table');
  const expected = s.headHeight + s.count * s.rowHeight;
  check(Math.abs(s.scrollHeight - expected) <= 2,
    'the scroll height holds every row (' + s.scrollHeight + ' px for ' + s.count + ' rows of ' + s.rowHeight + ' px)');
}

// The rows in view against the server's own aircraft: same callsign and squawk, a distance that
// differs by no more than a second or two of flight, and a place in the list that the server's
// order by distance gives too. The page is a second or so behind the server, so a value that has
// just arrived may differ for a moment: a difference counts when it lasts three comparisons.
async function checkRowsInView(page, stack, where) {
  let wrong = null;
  let s = null;
  for (let attempt = 0; attempt < 3 && (!wrong || wrong.size); attempt++) {
    if (attempt) await delay(1200);
    s = await page.evaluate(listState);
    const found = compareRows(s.inView, await serverFlights(stack));
    wrong = new Map(found.filter(([key]) => !wrong || wrong.has(key)));
  }
  wrong = Array.from(wrong.values());
  check(s.inView.length >= 20 && wrong.length === 0,
    where + ': the ' + s.inView.length + ' rows in view match the server\'s aircraft' + (wrong.length ? ': ' + wrong.slice(0, 5).join('; ') : ''));
  const distances = s.inView.map((r) => parseFloat(r.distance));
  check(distances.every((d, i) => i === 0 || d >= distances[i - 1]), where + ': the rows in view are in order of distance');
}

function compareRows(inView, server) {
  const byDistance = Object.keys(server).filter((i) => server[i].D !== undefined).sort((a, b) => server[a].D - server[b].D);
  const rank = {};
  byDistance.forEach((icao, i) => { rank[icao] = i; });
  const wrong = [];
  for (const row of inView) {
    const a = server[row.icao];
    const differs = (field, text) => wrong.push([row.icao + ' ' + field, row.icao + ' ' + field + ' ' + text]);
    if (!a) { differs('unknown', 'unknown to the server'); continue; }
    const squawk = a.SQ === undefined ? '' : String(a.SQ).padStart(4, '0');
    const callsign = a.CS === undefined ? row.icao : String(a.CS);
    const distance = parseFloat(row.distance);
    if (row.callsign.replace(/\s*MLAT$/, '') !== callsign) differs('callsign', row.callsign + ' / ' + callsign);
    if (row.squawk !== squawk) differs('squawk', '"' + row.squawk + '" / ' + squawk);
    if (!(Math.abs(distance - a.D) <= 1.0)) differs('distance', row.distance + ' / ' + a.D);
    if (!(Math.abs(rank[row.icao] - row.index) <= 40)) differs('place', 'at ' + row.index + ', by the server at ' + rank[row.icao]);
  }
  return wrong;
}

// Updates write into the rows they have: after two of them, the rows that were in view are still
// the same elements showing the same aircraft (a row is reused only once it leaves the table).
// Aircraft whose first position arrives take their place by distance and push others out of the
// table, so the check waits (bounded) until the aircraft in view stay the same for one update.
async function checkRowsKept(page) {
  let previous = [];
  await waitFor('the aircraft in view to settle', async () => {
    const icaos = (await page.evaluate(listState)).inView.map((r) => r.icao);
    const settled = icaos.length > 0 && icaos.filter((icao) => !previous.includes(icao)).length <= 1;
    previous = icaos;
    return settled;
  }, 30000, 1200).catch(() => null);
  const tagged = await page.evaluate(() => {
    const view = document.getElementById('aircraft-list').parentNode.getBoundingClientRect();
    const rows = Array.from(document.querySelectorAll('#aircraft-list tbody tr')).filter((tr) => tr.getBoundingClientRect().bottom <= view.bottom);
    rows.forEach((tr) => { tr.__icao = tr.getAttribute('data-icao'); });
    return rows.length;
  });
  await delay(2500);
  const kept = await page.$$eval('#aircraft-list tbody tr', (rows) => rows.filter((tr) => tr.__icao === tr.getAttribute('data-icao')).length);
  within(kept, Math.ceil(tagged * 0.9), tagged, 'the rows are updated in place: of the ' + tagged + ' rows in view, the same elements show the same aircraft after two updates');
}

// Scrolls the list so that row `index` is the first below the heading.
async function scrollToRow(page, index) {
  await page.evaluate((i) => {
    const table = document.getElementById('aircraft-list');
    table.parentNode.scrollTop = i * table.tBodies[0].rows[0].getBoundingClientRect().height;
  }, index);
  await delay(300);
}

// Markers are made once per aircraft and then only moved: the same elements after two updates.
async function checkMap(page) {
  const shown = await page.evaluate(() => {
    const planes = Array.from(document.querySelectorAll('.sl-plane'));
    planes.forEach((p) => { p.__seen = true; });
    const placed = window.Skyloom.ui.fleet.visible().filter((a) => a.lat !== undefined && a.lon !== undefined).length;
    return { planes: planes.length, placed };
  });
  const before = shown.planes;
  check(shown.planes === shown.placed && shown.placed >= AIRCRAFT * 0.8,
    'the map shows a marker for every aircraft with a position (' + shown.planes + ' markers, ' + shown.placed + ' placed)');
  await delay(2500);
  const now = await page.$$eval('.sl-plane', (planes) => ({
    planes: planes.length, kept: planes.filter((p) => p.__seen).length,
    labelled: planes.filter((p) => p.querySelector('.sl-plane-label').textContent).length
  }));
  within(now.kept, before - 5, before, 'the markers are updated in place, not made again');
  within(now.labelled, now.planes, now.planes, 'every marker has its label');
}

// Presses rows in view, 120 ms each; each press selects its aircraft, and the selection is still
// there after the next update.
async function checkPresses(page) {
  let lost = 0;
  let made = 0;
  const misses = [];
  await page.evaluate(() => {
    document.addEventListener('mousedown', (e) => {
      const tr = e.target.closest && e.target.closest('#aircraft-list tbody tr');
      window.pressedIcao = tr ? tr.getAttribute('data-icao') : null;
    }, true);
  });
  for (let i = 0; made < PRESSES && i < PRESSES * 2; i++) {
    await page.keyboard.press('Escape');
    const s = await page.evaluate(listState);
    if (s.selected !== null) { misses.push('Escape left ' + s.selected + ' selected'); lost++; }
    const row = s.inView[(5 + i * 7) % s.inView.length];
    await page.mouse.move(row.x, row.y);
    await page.mouse.down();
    await delay(PRESS_MS);
    await page.mouse.up();
    await delay(600 + (i * 173) % 600);
    const after = await page.evaluate(() => {
      const icao = window.pressedIcao;
      const tr = icao ? document.querySelector('#aircraft-list tbody tr[data-icao="' + icao + '"]') : null;
      const heading = document.querySelector('#details:not(.hidden) .sl-details-icao');
      return { icao, selected: window.Skyloom.ui.fleet.selected, rowSelected: !tr || /\binfo\b/.test(tr.className),
        details: heading ? heading.textContent : null };
    });
    if (!after.icao) continue;
    made++;
    if (after.selected !== after.icao || !after.rowSelected || after.details !== after.icao) {
      lost++;
      misses.push(after.icao + ' -> ' + JSON.stringify(after));
    }
  }
  check(made === PRESSES && lost === 0,
    'a selection made with ' + PRESS_MS + ' ms presses holds ' + (made - lost) + ' times out of ' + made + (misses.length ? ': ' + misses.slice(0, 3).join('; ') : ''));
}

// A press on a row after the rows had lost the focus and the list was scrolled away from the
// keyboard's cursor row: the press selects the row pressed, and the list stays where it was.
async function checkPressAfterScroll(page) {
  await scrollToRow(page, 0);
  const before = await page.evaluate(listState);
  await page.mouse.click(before.inView[3].x, before.inView[3].y);
  await page.click('#list-filter');
  await scrollToRow(page, AIRCRAFT / 4);
  const s = await page.evaluate(listState);
  const row = s.inView[5];
  const scrollTop = () => page.evaluate(() => document.getElementById('aircraft-list').parentNode.scrollTop);
  const top = await scrollTop();
  await page.mouse.move(row.x, row.y);
  await page.mouse.down();
  await delay(PRESS_MS);
  await page.mouse.up();
  await delay(600);
  const after = { selected: await page.evaluate(() => window.Skyloom.ui.fleet.selected), scrollTop: await scrollTop() };
  check(after.selected === row.icao && after.scrollTop === top,
    'a press on a row of a list scrolled away from the cursor row selects that row, and the list stays (' + row.icao + ' at ' +
    top + ' px: ' + JSON.stringify(after) + ')');
  await page.keyboard.press('Escape');
}

async function focusedColumn(page) {
  return page.evaluate(() => (document.activeElement.getAttribute('data-col') || document.activeElement.tagName));
}

// Tab reaches the headings and then the rows; Enter sorts or selects, the arrows move, Escape deselects.
async function checkKeyboard(page) {
  await page.keyboard.press('Escape');
  await scrollToRow(page, 0);
  await page.click('#list-filter');
  await page.keyboard.press('Tab');
  const first = await focusedColumn(page);
  await page.keyboard.press('Enter');
  const sorted = await page.evaluate(() => {
    const th = document.activeElement;
    const names = Array.from(document.querySelectorAll('#aircraft-list tbody tr .sl-col-callsign')).map((td) => td.textContent);
    const named = names.filter((n) => /^[A-Z]/.test(n));
    return { sort: th.getAttribute('aria-sort'), col: th.getAttribute('data-col'), ordered: named.every((n, i) => i === 0 || n >= named[i - 1]) };
  });
  check(first === 'callsign' && sorted.col === 'callsign' && sorted.sort === 'ascending' && sorted.ordered,
    'Tab from the filter reaches the first heading, and Enter sorts by it (' + JSON.stringify(sorted) + ')');
  for (let i = 1; i < 14; i++) await page.keyboard.press('Tab');
  const last = await focusedColumn(page);
  await page.keyboard.press('Tab');
  const body = await page.evaluate(() => document.activeElement === document.getElementById('aircraft-list').tBodies[0]);
  check(last === 'age' && body, 'Tab goes through every heading to the rows (' + last + ', then the rows: ' + body + ')');
  const cursorRow = () => page.evaluate(() => {
    const tbody = document.getElementById('aircraft-list').tBodies[0];
    const cursor = document.getElementById(tbody.getAttribute('aria-activedescendant') || '-');
    return { selected: window.Skyloom.ui.fleet.selected, cursor: cursor && cursor.getAttribute('data-icao'),
      index: cursor && +cursor.getAttribute('aria-rowindex') - 2, cls: cursor && cursor.className };
  });
  const start = await cursorRow();
  check(start.cursor !== null, 'the rows show a cursor row when they take the focus (' + JSON.stringify(start) + ')');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const chosen = await cursorRow();
  check(chosen.index === start.index + 3 && chosen.selected === chosen.cursor && /\binfo\b/.test(chosen.cls) && /\bsl-cursor\b/.test(chosen.cls),
    'three arrows down and Enter select the row three below (' + JSON.stringify(chosen) + ')');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  const end = await page.evaluate(listState);
  const lastRow = end.inView[end.inView.length - 1];
  check(!!lastRow && lastRow.index === end.count - 1 && end.selected === lastRow.icao,
    'End brings the last row into view and Enter selects it (' + (lastRow ? lastRow.index : 'none') + ' of ' + end.count + ')');
  await page.keyboard.press('Escape');
  const cleared = await page.evaluate(() => [window.Skyloom.ui.fleet.selected, document.getElementById('details').classList.contains('hidden')]);
  check(cleared[0] === null && cleared[1], 'Escape deselects and closes the details');
  await page.click('#aircraft-list th[data-col="distance"]');
  await scrollToRow(page, 0);
}

// The list, with what the badge, the header count, the title and the note above the list say. The
// page changes them all in one task: read after the badge, the list shows what the badge says.
async function linkState(page) {
  const link = await page.evaluate(() => ({
    badge: document.getElementById('connection-state').textContent,
    countText: document.getElementById('aircraft-count').textContent,
    title: document.title,
    note: getComputedStyle(document.getElementById('list-stale')).display !== 'none',
    empty: getComputedStyle(document.getElementById('list-empty')).display !== 'none'
  }));
  const s = await page.evaluate(listState);
  return Object.assign(s, link);
}

// While skyloom is away the page says so, and the list keeps its rows, dimmed: also the rows that
// come into the table when the list is scrolled meanwhile.
async function checkStale(page) {
  const shown = await waitFor('the page to show that skyloom is away', async () => {
    const s = await linkState(page);
    return s.badge === 'Disconnected' ? s : null;
  }, 15000, 200).catch(() => null);
  check(!!shown && shown.countText === '\u2014' && /\u2014 aircraft \u00b7 Disconnected/.test(shown.title) && shown.note && !shown.empty,
    'while skyloom is away the header, the title and the note above the list say so' +
    (shown ? ' (' + shown.title + ')' : ''));
  if (!shown) return;
  const dimmed = (s) => s.inView.length >= 20 && s.inView.every((r) => r.opacity < 0.6);
  check(dimmed(shown),
    'the list keeps its ' + shown.inView.length + ' rows in view, dimmed (opacity ' + (shown.inView[0] || {}).opacity + ')');
  await scrollToRow(page, 600);
  const scrolled = await page.evaluate(listState);
  const first = scrolled.inView[0] || {};
  check(dimmed(scrolled) && Math.abs(first.index - 600) <= 2,
    'rows that come into the table while skyloom is away are dimmed too (from row ' + first.index + ', opacity ' + first.opacity + ')');
  await scrollToRow(page, 0);
}

// Skyloom stops and comes back on the same port: the page fills its list again by itself.
async function checkRestart(page, stack) {
  const before = await page.evaluate(() => window.Skyloom.ui.fleet.start);
  const exit = await stack.restartServer(DOWN_MS, () => checkStale(page));
  check(exit && exit.code === 0, 'skyloom stops cleanly for the restart (' + JSON.stringify(exit) + ')');
  const filled = await waitForFill(page, 'the list to fill again').then(() => true, () => false);
  const after = await page.evaluate(() => window.Skyloom.ui.fleet.start);
  check(filled && after !== before, 'after skyloom restarts the page forgets the old aircraft and fills the list again');
  const back = await linkState(page);
  check(back.badge === 'Live' && !back.note && back.inView.length >= 20 && back.inView.every((r) => r.opacity === 1),
    'and shows it live again: "' + back.badge + '", rows at full opacity');
}

async function run(browser, args, out) {
  const stack = await new Stack(args.skyloom, args.simulator, ['--google-key', 'TESTKEY'], { aircraft: AIRCRAFT, rate: RATE }).start();
  try {
    const { page, traffic, errors } = await openPage(browser, stack.webPort, OUTSIDE.STAND_INS, VIEWPORT);
    page.setDefaultTimeout(30000);
    const filled = await waitForFill(page, 'the list to fill').then(() => true, () => false);
    check(filled, 'the list fills with ' + AIRCRAFT + ' aircraft');
    if (!filled) return;
    await checkCount(page, stack);
    await checkRowsInView(page, stack, 'at the top');
    await checkRowsKept(page);
    await scrollToRow(page, AIRCRAFT / 2);
    await checkRowsInView(page, stack, 'in the middle');
    await scrollToRow(page, 0);
    await checkMap(page);
    await checkPresses(page);
    await checkPressAfterScroll(page);
    await checkKeyboard(page);
    await page.screenshot({ path: path.join(out, 'screenshot-scale.png') });
    const restartFrom = errors.length;
    await checkRestart(page, stack);
    const restartTo = errors.length;
    await delay(2000);
    // Failed transfers from skyloom are expected while it is away; nothing else is.
    const unexpected = [...errors.slice(0, restartFrom), ...downtimeErrors(errors.slice(restartFrom, restartTo), stack.webPort),
      ...errors.slice(restartTo)];
    check(unexpected.length === 0, 'no script error, console error or failed load' + (unexpected.length ? ': ' + unexpected.slice(0, 5).join('; ') : ''));
    check(traffic.outside.length === 0, 'no request leaves 127.0.0.1' + (traffic.outside.length ? ': ' + traffic.outside.join(', ') : ''));
    await page.browserContext().close();
  } finally {
    const exit = await stack.stop();
    check(exit && exit.code === 0, 'skyloom stops cleanly (' + JSON.stringify(exit) + ')');
  }
}

runBrowserTest('scale-test.js', 300000, [
  [AIRCRAFT + ' aircraft, map and chart libraries from stand-ins', run]
]);
