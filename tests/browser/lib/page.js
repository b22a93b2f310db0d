'use strict';
// Chromium for the browser tests, the record of checks, and the watch on a page's errors.
const puppeteer = require('puppeteer-core');

const CHROMIUM = process.env.SKYLOOM_CHROMIUM || '/usr/bin/chromium';

function launchBrowser() {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-default-apps', '--disable-sync', '--disable-extensions'],
    protocolTimeout: 60000,
    timeout: 30000
  });
}

class Checks {
  constructor() {
    this.failures = [];
  }

  check(ok, what) {
    console.log((ok ? 'ok    ' : 'FAIL  ') + what);
    if (!ok) this.failures.push(what);
    return ok;
  }

  within(n, low, high, what) {
    return this.check(n >= low && n <= high, what + ': ' + n + ' (expected ' + low + '..' + high + ')');
  }
}

// Script errors, console errors and failed loads of the page's own files, each with its time, so
// that a test can excuse the failed requests of a time when it had stopped the server.
function watchPageErrors(page, origin) {
  const errors = [];
  const add = (text, ownRequest) => errors.push({ time: Date.now(), text, ownRequest });
  page.on('pageerror', (e) => add('script error: ' + e.message, false));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = (msg.location() && msg.location().url) || '';
    const failedLoad = /^Failed to load resource/.test(msg.text()) && where.startsWith(origin);
    add('console error: ' + msg.text() + (where ? ' at ' + where : ''), failedLoad);
  });
  page.on('requestfailed', (r) => {
    if (r.url().startsWith(origin)) add('request failed: ' + r.url() + ' ' + (r.failure() || {}).errorText, true);
  });
  page.on('response', (r) => {
    if (r.url().startsWith(origin) && r.status() >= 400) add('HTTP ' + r.status() + ' for ' + r.url(), false);
  });
  return errors;
}

module.exports = { launchBrowser, Checks, watchPageErrors };
