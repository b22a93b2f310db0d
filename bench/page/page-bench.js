'use strict';
// Browser benchmark of the web page: the real skyloom fed by the simulator at a few fleet sizes,
// the page in headless Chromium (1440 x 900, list view, map and chart hosts unreachable), and per
// run: main-thread busy time, the time of one list update, frames, input delay, lost row clicks
// and the JS heap. Several builds are measured in interleaved rounds. See README.md beside it.
const fs = require('fs');
const path = require('path');
const BROWSER_TESTS = path.join(__dirname, '..', '..', 'tests', 'browser');
const { Stack, delay, waitFor, killAll } = require(path.join(BROWSER_TESTS, 'lib', 'stack'));
const { OUTSIDE } = require(path.join(BROWSER_TESTS, 'lib', 'traffic'));
const { launchBrowser, openPage } = require(path.join(BROWSER_TESTS, 'lib', 'browser'));

const VIEWPORT = { width: 1440, height: 900 };
const PRESS_MS = 120;  // a deliberate click, long enough to straddle a list update now and then

function usage() {
  console.error('usage: node page-bench.js --build NAME=SKYLOOM [--build NAME=SKYLOOM ...] --sim SKYLOOM-SIM\n' +
    '       [--aircraft 20,500,2000] [--rounds 1] [--seconds 20] [--clicks 30] [--heap-minutes 0] [--map] [--json FILE]');
  process.exit(2);
}

function parseArgs(argv) {
  const o = { builds: [], aircraft: [20, 500, 2000], rounds: 1, seconds: 20, clicks: 30, heapMinutes: 0, map: false, json: null };
  for (let i = 0; i < argv.length; i++) {
    const next = () => { if (i + 1 >= argv.length) usage(); return argv[++i]; };
    switch (argv[i]) {
      case '--build': {
        const [name, file] = next().split('=');
        if (!file) usage();
        o.builds.push({ name, skyloom: path.resolve(file) });
        break;
      }
      case '--sim': o.sim = path.resolve(next()); break;
      case '--aircraft': o.aircraft = next().split(',').map(Number); break;
      case '--rounds': o.rounds = +next(); break;
      case '--seconds': o.seconds = +next(); break;
      case '--clicks': o.clicks = +next(); break;
      case '--heap-minutes': o.heapMinutes = +next(); break;
      case '--map': o.map = true; break;
      case '--json': o.json = next(); break;
      default: usage();
    }
  }
  if (!o.builds.length || !o.sim) usage();
  return o;
}

// Frames (while counting), input delay and list update times, recorded inside the page.
function installProbes() {
  const probe = window.__bench = { frames: [], inputDelays: [], updates: [], pressed: null, counting: false };
  (function frame(t) { if (probe.counting) probe.frames.push(t); requestAnimationFrame(frame); })(performance.now());
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Shift') probe.inputDelays.push(performance.now() - e.timeStamp);
  }, true);
  document.addEventListener('mousedown', (e) => {
    const tr = e.target.closest && e.target.closest('#aircraft-list tbody tr[data-icao]');
    probe.pressed = tr ? tr.getAttribute('data-icao') : null;
  }, true);
  const list = window.Skyloom.ui.list;
  const render = list.render;
  list.render = function () {
    const start = performance.now();
    const result = render.apply(this, arguments);
    probe.updates.push(performance.now() - start);
    return result;
  };
  probe.reset = () => { probe.frames = []; probe.inputDelays = []; probe.updates = []; };
  probe.count = (on) => { probe.counting = on; };
}

function median(values) {
  if (!values.length) return NaN;
  const s = values.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

function percentile(values, p) {
  if (!values.length) return NaN;
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p / 100 * s.length))];
}

async function metrics(cdp) {
  const m = {};
  for (const { name, value } of (await cdp.send('Performance.getMetrics')).metrics) m[name] = value;
  return m;
}

// Moves the pointer to and fro over the list for `seconds`, and every 50 ms presses Shift
// without waiting for the page: the delay of each key event shows how long input waits.
async function wiggle(page, cdp, seconds) {
  const end = Date.now() + seconds * 1000;
  const probes = setInterval(() => {
    for (const type of ['rawKeyDown', 'keyUp']) {
      cdp.send('Input.dispatchKeyEvent', { type, key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16 }).catch(() => {});
    }
  }, 50);
  try {
    for (let i = 0; Date.now() < end; i++) {
      await page.mouse.move(1000 + (i % 20) * 10, 300 + (i % 7) * 20);
      await delay(50);
    }
  } finally {
    clearInterval(probes);
  }
}

// Presses rows in view for PRESS_MS each; a click is lost when the aircraft pressed is not
// selected afterwards.
async function clickRows(page, clicks) {
  let lost = 0, made = 0;
  for (let attempt = 0; made < clicks && attempt < clicks * 3; attempt++) {
    await page.evaluate(() => { window.Skyloom.ui.fleet.select(null); window.__bench.pressed = null; });
    const box = await page.evaluate((n) => {
      const rows = Array.from(document.querySelectorAll('#aircraft-list tbody tr[data-icao]'));
      const area = document.querySelector('.sl-list-scroll').getBoundingClientRect();
      const shown = rows.filter((tr) => { const r = tr.getBoundingClientRect(); return r.top >= area.top + 30 && r.bottom <= area.bottom; });
      const tr = shown[n % Math.max(1, shown.length)];
      if (!tr) return null;
      const r = tr.getBoundingClientRect();
      return { x: r.left + Math.min(60, r.width / 2), y: r.top + r.height / 2 };
    }, 2 + attempt * 3);
    if (!box) { await delay(200); continue; }
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await delay(PRESS_MS);
    await page.mouse.up();
    await delay(150);
    const [pressed, selected] = await page.evaluate(() => [window.__bench.pressed, window.Skyloom.ui.fleet.selected]);
    if (!pressed) continue;
    made++;
    if (selected !== pressed) lost++;
    await delay(100 + (attempt * 137) % 400);
  }
  await page.evaluate(() => window.Skyloom.ui.fleet.select(null));
  return { lost, made };
}

async function heapSamples(page, cdp, minutes) {
  const samples = [];
  for (let i = 0; i <= minutes * 2; i++) {
    if (i) await wiggle(page, cdp, 30);
    await cdp.send('HeapProfiler.collectGarbage');
    samples.push((await metrics(cdp)).JSHeapUsedSize / 1048576);
  }
  return samples;
}

async function measure(browser, build, options, aircraft) {
  const rate = Math.max(300, aircraft * 2);
  const stack = await new Stack(build.skyloom, options.sim, [], { aircraft, rate }).start();
  let context = null;
  try {
    const { page, errors } = await openPage(browser, stack.webPort, options.map ? OUTSIDE.STAND_INS : OUTSIDE.OFFLINE, VIEWPORT);
    context = page.browserContext();
    page.setDefaultTimeout(60000);
    await waitFor('most aircraft in the title', async () => {
      const m = /(\d+) aircraft$/.exec(await page.title());
      return m && +m[1] >= aircraft * 0.9;
    }, 120000, 500);
    await waitFor('the interface', () => page.evaluate(() => !!(window.Skyloom.ui && window.Skyloom.ui.list)), 30000);
    await delay(5000);
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    await page.evaluate(installProbes);
    await delay(1000);
    // Busy time with nobody at the page: no input, no frames asked for beyond the page's own.
    await page.evaluate(() => window.__bench.reset());
    const before = await metrics(cdp);
    const t0 = Date.now();
    await delay(options.seconds * 1000);
    const after = await metrics(cdp);
    const wall = (Date.now() - t0) / 1000;
    const updates = await page.evaluate(() => window.__bench.updates);
    const perSecond = (key) => (after[key] - before[key]) * 1000 / wall;
    // Then frames and input delay while the pointer moves over the list.
    await page.evaluate(() => { window.__bench.reset(); window.__bench.count(true); });
    const busyStart = await metrics(cdp);
    const t1 = Date.now();
    await wiggle(page, cdp, options.seconds);
    const busyEnd = await metrics(cdp);
    const wall1 = (Date.now() - t1) / 1000;
    const probe = await page.evaluate(() => { window.__bench.count(false); return { frames: window.__bench.frames, inputDelays: window.__bench.inputDelays }; });
    const gaps = probe.frames.slice(1).map((t, i) => t - probe.frames[i]);
    const result = {
      build: build.name, aircraft,
      shown: +(/(\d+) aircraft$/.exec(await page.title()) || [0, 0])[1],
      busy: perSecond('TaskDuration'), script: perSecond('ScriptDuration'),
      layout: perSecond('LayoutDuration') + perSecond('RecalcStyleDuration'),
      busyInUse: (busyEnd.TaskDuration - busyStart.TaskDuration) * 1000 / wall1,
      updateMedian: median(updates), updateMax: Math.max(0, ...updates),
      fps: probe.frames.length / wall1, longestPause: Math.max(0, ...gaps),
      inputMedian: median(probe.inputDelays), inputP95: percentile(probe.inputDelays, 95), inputMax: Math.max(0, ...probe.inputDelays),
      rowsInDom: await page.$$eval('#aircraft-list tbody tr', (t) => t.length)
    };
    const clicks = await clickRows(page, options.clicks);
    result.clicksLost = clicks.lost;
    result.clicksMade = clicks.made;
    result.heapMiB = (await metrics(cdp)).JSHeapUsedSize / 1048576;
    if (options.heapMinutes > 0) result.heapSamples = await heapSamples(page, cdp, options.heapMinutes);
    result.errors = errors.length;
    return result;
  } finally {
    if (context) await context.close().catch(() => {});
    await stack.stop();
  }
}

function fmt(v, digits) {
  return Number.isFinite(v) ? v.toFixed(digits) : '-';
}

function summarise(results) {
  const keys = [];
  for (const r of results) {
    const k = r.build + '@' + r.aircraft;
    if (!keys.includes(k)) keys.push(k);
  }
  const cols = [['busy', 0, 'busy ms/s'], ['script', 0, 'script'], ['layout', 0, 'layout'], ['busyInUse', 0, 'busy in use'],
    ['updateMedian', 1, 'update ms'],
    ['updateMax', 1, 'update max'], ['fps', 1, 'fps'], ['longestPause', 0, 'pause ms'], ['inputMedian', 0, 'input ms'],
    ['inputP95', 0, 'input p95'], ['clicksLost', 0, 'lost'], ['heapMiB', 1, 'heap MiB']];
  const lines = ['build     aircraft  ' + cols.map((c) => c[2].padStart(18)).join('')];
  for (const k of keys) {
    const rs = results.filter((r) => r.build + '@' + r.aircraft === k);
    const cells = cols.map(([key, d]) => {
      const v = rs.map((r) => r[key]);
      const text = rs.length > 1 ? fmt(median(v), d) + ' (' + fmt(Math.min(...v), d) + '-' + fmt(Math.max(...v), d) + ')' : fmt(v[0], d);
      return text.padStart(18);
    });
    lines.push(rs[0].build.padEnd(10) + String(rs[0].aircraft).padStart(8) + '  ' + cells.join(''));
  }
  return lines.join('\n');
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const browser = await launchBrowser([], 120000);
  const results = [];
  try {
    for (let round = 0; round < options.rounds; round++) {
      for (const aircraft of options.aircraft) {
        for (const build of options.builds) {
          const r = await measure(browser, build, options, aircraft);
          r.round = round;
          results.push(r);
          console.log(JSON.stringify(r));
        }
      }
    }
  } finally {
    await browser.close();
    killAll();
  }
  console.log(summarise(results));
  if (options.json) fs.writeFileSync(options.json, JSON.stringify(results, null, 1));
}

main().catch((e) => { console.error(e.stack || e); killAll(); process.exit(1); });
