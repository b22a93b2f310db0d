'use strict';
// The checks of the browser tests: each prints one line, the failed ones are kept for the verdict.
const failures = [];

function check(ok, what) {
  console.log((ok ? 'ok    ' : 'FAIL  ') + what);
  if (!ok) failures.push(what);
  return ok;
}

function within(n, low, high, what) {
  return check(n >= low && n <= high, what + ': ' + n + ' (expected ' + low + '..' + high + ')');
}

// Page errors, console errors and failed loads of the page's own files.
function watchErrors(page, traffic, allowOutsideFailures) {
  const errors = [];
  page.on('pageerror', (e) => errors.push('script error: ' + e.message));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const where = (msg.location() && msg.location().url) || '';
    if (allowOutsideFailures && where && !where.startsWith(traffic.origin)) return;
    if (allowOutsideFailures && /^Failed to load resource: net::ERR_INTERNET_DISCONNECTED/.test(msg.text())) return;
    errors.push('console error: ' + msg.text() + (where ? ' at ' + where : ''));
  });
  page.on('requestfailed', (r) => {
    if (r.url().startsWith(traffic.origin)) errors.push('request failed: ' + r.url() + ' ' + (r.failure() || {}).errorText);
  });
  page.on('response', (r) => {
    if (r.url().startsWith(traffic.origin) && r.status() >= 400) errors.push('HTTP ' + r.status() + ' for ' + r.url());
  });
  return errors;
}

// Of the errors seen while the test had stopped skyloom, those that are not the failed transfers
// from the stopped server (the /json polls, and on a loaded machine an image the page had not
// fetched yet).
function downtimeErrors(errors, webPort) {
  const ownServer = new RegExp('http://127\\.0\\.0\\.1:' + webPort + '/');
  return errors.filter((e) => !ownServer.test(e) || !/ERR_CONNECTION_(REFUSED|RESET|CLOSED)|ERR_EMPTY_RESPONSE|ERR_FAILED/.test(e));
}

module.exports = { check, within, failures, watchErrors, downtimeErrors };
