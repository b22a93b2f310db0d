'use strict';
// Test of scripts/run-example on programs already built: its ports come from the environment and
// from --web, it prints the page's address once its own server answers and nothing that reads as an
// error on a clean start, it leaves the relay running when the web port is taken (by another
// Skyloom too, which must not pass for its page), and on Ctrl-C it returns only after skyloom has closed.
// Usage: node run-example-test.js <run-example> <build dir>
const { spawn, execFileSync } = require('child_process');
const http = require('http');
const net = require('net');
const { delay, waitFor, freePort } = require('./lib/stack');
const { check, failures } = require('./lib/checks');

const running = new Set();

// Starts the script in a process group of its own, as a shell starts a job in a terminal.
function runExample(script, env, args) {
  const child = spawn(script, args, { env: { ...process.env, ...env }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  const keep = (chunk) => { child.output += chunk; };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    resolve({ code, signal, output: child.output });
  }));
  running.add(child);
  return child;
}

// What Ctrl-C in the terminal does: SIGINT to the job's process group.
function ctrlC(child) {
  try {
    process.kill(-child.pid, 'SIGINT');
  } catch (e) {
    // the script has already ended; its exit tells
  }
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { timeout: 3000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject).on('timeout', function () { this.destroy(new Error('timeout')); });
  });
}

// The first line a client of a TCP port reads, or null.
function firstLine(port, timeoutMs) {
  return new Promise((resolve) => {
    let text = '';
    const socket = net.connect(port, '127.0.0.1');
    const done = (line) => { socket.destroy(); clearTimeout(timer); resolve(line); };
    const timer = setTimeout(() => done(null), timeoutMs);
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.split('\n')[0]);
    });
    socket.on('error', () => done(null));
  });
}

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
}

// The lines that tell of a fault: skyloom's ERROR lines, a program that could not connect or lost its peer.
function errorLines(output) {
  return output.split('\n').filter((line) => /\bERROR\b|cannot connect|refused|lost:/i.test(line));
}

// The relay takes a receiver on its input port.
function relayListens(inPort) {
  return new Promise((resolve) => {
    const socket = net.connect(inPort, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

async function stopAndCheck(child, what) {
  ctrlC(child);
  const exit = await Promise.race([child.exited, delay(20000).then(() => null)]);
  check(exit !== null && exit.code === 0, what + ': Ctrl-C ends the script with status 0 (' + JSON.stringify(exit && { code: exit.code, signal: exit.signal }) + ')');
  check(exit !== null && /INFO\s+Closed successfully\s*$/.test(exit.output), what + ': the script returns after skyloom has written "Closed successfully"');
  return exit;
}

async function portsScenario(script, buildDir) {
  const ports = { in: await freePort(), beast: await freePort(), avr: await freePort(), sbs: await freePort(), web: await freePort() };
  const env = { SKYLOOM_BUILD_DIR: buildDir, SKYLOOM_IN_PORT: ports.in, SKYLOOM_BEAST_PORT: ports.beast,
    SKYLOOM_AVR_PORT: ports.avr, SKYLOOM_SBS_PORT: ports.sbs, SKYLOOM_WEB_PORT: String(await freePort()) };
  const child = runExample(script, env, ['--web', String(ports.web)]);
  const address = 'http://localhost:' + ports.web + '/';
  const up = await waitFor('the page\'s address', () => child.output.includes('open ' + address), 20000).catch(() => false);
  const head = child.output.split('\n').slice(0, 2).join('\n');
  check(['in', 'beast', 'avr', 'sbs', 'web'].every((k) => head.includes(String(ports[k]))) && /SKYLOOM_WEB_PORT/.test(head),
    'the first lines name every port and how to change them');
  check(up, 'the script prints the page\'s address once it answers (' + address + ')');
  const page = await get('http://127.0.0.1:' + ports.web + '/').catch((e) => ({ status: 0, body: String(e) }));
  check(page.status === 200 && /<title>Skyloom<\/title>/.test(page.body), 'the page is served on the port given with --web');
  const line = await firstLine(ports.sbs, 15000);
  check(line !== null && /^MSG,/.test(line), 'SBS text comes out on the port given in the environment: ' + line);
  const exit = await stopAndCheck(child, 'ports from the environment');
  const errors = errorLines(exit ? exit.output : child.output);
  check(errors.length === 0, 'a clean start and stop print no error line' + (errors.length ? ': ' + errors.join(' | ') : ''));
  const after = await Promise.all([portFree(ports.web), portFree(ports.in)]);
  const left = execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).split('\n')
    .filter((args) => args.includes('127.0.0.1:' + ports.in) || args.includes('--web ' + ports.web));
  check(after.every(Boolean) && left.length === 0, 'nothing is left running' + (left.length ? ': ' + left.join('; ') : ''));
}

async function busyWebPortScenario(script, buildDir) {
  const taken = net.createServer((socket) => socket.destroy());
  const webPort = await freePort();
  await new Promise((resolve) => taken.listen(webPort, '0.0.0.0', resolve));
  const inPort = await freePort();
  try {
    const env = { SKYLOOM_BUILD_DIR: buildDir, SKYLOOM_NO_SIMULATOR: '1', SKYLOOM_WEB_PORT: String(webPort),
      SKYLOOM_IN_PORT: String(inPort), SKYLOOM_BEAST_PORT: String(await freePort()), SKYLOOM_AVR_PORT: String(await freePort()),
      SKYLOOM_SBS_PORT: String(await freePort()) };
    const child = runExample(script, env, []);
    const said = await waitFor('the notice of no page', () => /No web page on port/.test(child.output), 25000).catch(() => false);
    check(/Unable to start HTTP server/.test(child.output) && said, 'a taken web port: skyloom logs "Unable to start HTTP server" and the script says there is no page');
    check(new RegExp('No web page on port ' + webPort + ': another program holds that port').test(child.output),
      'a taken web port: the script says another program holds it');
    check(await relayListens(inPort) && child.exitCode === null, 'the relay runs on without the page');
    await stopAndCheck(child, 'taken web port');
  } finally {
    taken.close();
  }
}

// Another Skyloom already serves the web port and answers like the page would: the script must not
// take it for its own, and says that the port is held.
async function portHeldBySkyloomScenario(script, buildDir) {
  const webPort = await freePort();
  const other = spawn(buildDir + '/skyloom', ['--web', String(webPort)], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  other.output = '';
  other.stdout.on('data', (chunk) => { other.output += chunk; });
  other.stderr.on('data', (chunk) => { other.output += chunk; });
  const otherExited = new Promise((resolve) => other.on('exit', (code) => { running.delete(other); resolve(code); }));
  running.add(other);
  try {
    const served = await waitFor('the other Skyloom\'s page', () => get('http://127.0.0.1:' + webPort + '/').then((r) => r.status === 200, () => false), 20000).catch(() => false);
    check(served, 'another Skyloom serves the web port first');
    const inPort = await freePort();
    const env = { SKYLOOM_BUILD_DIR: buildDir, SKYLOOM_WEB_PORT: String(webPort), SKYLOOM_IN_PORT: String(inPort),
      SKYLOOM_BEAST_PORT: String(await freePort()), SKYLOOM_AVR_PORT: String(await freePort()), SKYLOOM_SBS_PORT: String(await freePort()) };
    const child = runExample(script, env, []);
    const said = await waitFor('a notice about the page', () => /No web page on port|Skyloom is up/.test(child.output), 25000).catch(() => false);
    check(said && new RegExp('No web page on port ' + webPort + ': another program holds that port').test(child.output),
      'a web port held by another Skyloom: the script says another program holds it');
    check(!/Skyloom is up/.test(child.output), 'a web port held by another Skyloom: the script does not take that page for its own');
    check(await relayListens(inPort) && child.exitCode === null, 'the relay runs on beside the other Skyloom');
    await stopAndCheck(child, 'web port held by another Skyloom');
  } finally {
    try { process.kill(-other.pid, 'SIGTERM'); } catch (e) { /* already gone */ }
    await Promise.race([otherExited, delay(20000)]);
  }
}

async function main() {
  const [script, buildDir] = process.argv.slice(2);
  if (!script || !buildDir) {
    console.error('usage: node run-example-test.js <run-example> <build dir>');
    process.exit(2);
  }
  const guard = setTimeout(() => {
    console.error('FAIL  the test took longer than 2 minutes');
    for (const child of running) process.kill(-child.pid, 'SIGKILL');
    process.exit(1);
  }, 120000);
  const scenarios = [['ports from the environment and --web', portsScenario], ['a taken web port', busyWebPortScenario],
    ['a web port held by another Skyloom', portHeldBySkyloomScenario]];
  for (const [title, run] of scenarios) {
    console.log('== ' + title);
    await run(script, buildDir).catch((e) => check(false, 'the scenario ran to its end: ' + (e.stack || e)));
    for (const child of running) {
      console.log('FAIL  left running, killed: ' + child.spawnargs.join(' '));
      failures.push('left running');
      process.kill(-child.pid, 'SIGKILL');
    }
  }
  clearTimeout(guard);
  console.log(failures.length ? failures.length + ' check(s) failed' : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
}

main();
