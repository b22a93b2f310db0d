'use strict';
// The frame of every browser test script: its command line, one Chromium, a time limit, the
// scenarios in turn and the verdict as the exit status.
const fs = require('fs');
const { killAll } = require('./stack');
const { check, failures } = require('./checks');
const { launchBrowser } = require('./browser');

// `scenarios`: [title, (browser, { skyloom, simulator }, out) => promise] pairs. Each runs to its
// own end, so one that breaks off leaves the others their say.
async function runBrowserTest(script, limitMs, scenarios, { browserArgs = [], onEnd = () => {} } = {}) {
  const [skyloom, simulator, out] = process.argv.slice(2);
  if (!skyloom || !simulator || !out) {
    console.error('usage: node ' + script + ' <skyloom> <skyloom-sim> <artefact dir>');
    process.exit(2);
  }
  fs.mkdirSync(out, { recursive: true });
  const browser = await launchBrowser(browserArgs);
  const guard = setTimeout(() => {
    console.error('FAIL  the test took longer than ' + limitMs / 60000 + ' minutes');
    killAll();
    browser.process().kill('SIGKILL');
    process.exit(1);
  }, limitMs);
  try {
    for (const [title, run] of scenarios) {
      console.log('== ' + title);
      await run(browser, { skyloom, simulator }, out)
        .catch((e) => check(false, 'the scenario ran to its end: ' + (e.stack || e)));
    }
  } finally {
    clearTimeout(guard);
    await browser.close();
    onEnd();
  }
  console.log(failures.length ? failures.length + ' check(s) failed' : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

module.exports = { runBrowserTest };
