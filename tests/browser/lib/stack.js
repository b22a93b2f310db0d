'use strict';
// The real skyloom with the traffic simulator feeding it, on free loopback ports.
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const net = require('net');
const http = require('http');

// A port that was free a moment ago, below the ephemeral range so no outgoing connection takes it.
async function freePort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const ok = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
    });
    if (ok) return port;
  }
  throw new Error('no free port found');
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// POST /json with one request; resolves with the parsed reply.
function json(port, body, timeoutMs = 3000) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, path: '/json', method: 'POST', timeout: timeoutMs,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { data += chunk; });
      res.on('end', () => {
        try { resolve(JSON.parse(data)); } catch (e) { reject(new Error('reply is not JSON: ' + data.slice(0, 200))); }
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    req.end(text);
  });
}

// Polls `probe` until it returns a truthy value or the time is up.
async function waitFor(what, probe, timeoutMs, stepMs = 200) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await delay(stepMs);
  }
  throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
}

// Every child still running, so a test that runs out of time can end them all.
const running = new Set();

function killAll() {
  for (const child of running) child.kill('SIGKILL');
  running.clear();
}

// The simulated traffic: the same seed gives the same aircraft in every run.
const TRAFFIC = ['--aircraft', '24', '--lat', '52.3', '--lon', '4.76', '--radius', '120', '--seed', '11'];
const RATE = 300;  // frames a second, above the number of aircraft so each one's positions decode

// The simulator's traffic options for `aircraft` aircraft (24 by default).
function trafficArgs(aircraft) {
  const args = TRAFFIC.slice();
  if (aircraft) args[1] = String(aircraft);
  return args;
}

// A flight-route database with a route for every simulated callsign (the simulator's truth names them).
function makeRouteDb(simulator, dir) {
  const truth = path.join(dir, 'truth.json');
  execFileSync(simulator, [...trafficArgs(), '--count', '1', '--unpaced', '--output', '/dev/null', '--truth', truth, '--quiet'], { timeout: 20000 });
  const callsigns = JSON.parse(fs.readFileSync(truth, 'utf8')).aircraft.map((a) => a.callsign).filter((c) => /^[A-Z0-9]+$/.test(c));
  const db = path.join(dir, 'routes.sqlite');
  fs.rmSync(db, { force: true });
  const rows = callsigns.map((c) => "('" + c + "','EHAM-LEMD',10)").join(',');
  execFileSync('sqlite3', [db, 'CREATE TABLE FlightRoute (flight TEXT NOT NULL, route TEXT, updatetime INTEGER NOT NULL);' +
    'INSERT INTO FlightRoute VALUES ' + rows + ';'], { timeout: 20000 });
  return db;
}

class Stack {
  // traffic: { aircraft, rate } of the simulator (24 aircraft at 300 frames a second by default).
  constructor(skyloom, simulator, extraArgs, traffic) {
    this.skyloom = skyloom;
    this.simulator = simulator;
    this.extraArgs = extraArgs || [];
    this.traffic = traffic || {};
    this.children = [];
    this.output = '';
  }

  // Starts skyloom and the simulator; a stack that was stopped starts again on the same ports.
  async start() {
    this.webPort = this.webPort || await freePort();
    this.inPort = this.inPort || await freePort();
    await this.startServer();
    const rate = String(this.traffic.rate || RATE);
    this.spawn(this.simulator, ['--connect', '127.0.0.1:' + this.inPort, '--format', 'beast', '--rate', rate,
      ...trafficArgs(this.traffic.aircraft), '--quiet']);
    return this;
  }

  async startServer() {
    const args = ['--web', String(this.webPort), '--inServer', String(this.inPort), '--log-level', '4',
      '--location', '52.3:4.76', '--add-reference-point', '52.31:4.77:Schiphol',
      '--add-points', '52.08:4.31:Hague', '52.37:4.9:Amsterdam', ...this.extraArgs];
    this.server = this.spawn(this.skyloom, args);
    await waitFor('the web port', async () => {
      const reply = await json(this.webPort, { req: 'getStats', data: { statsType: 'ver' } });
      return reply.status === 'OK';
    }, 20000);
  }

  // Stops skyloom alone and starts it again on the same ports once `downMs` have passed and
  // `whileDown` (if given) has run to its end; the simulator reconnects by itself. Returns the exit
  // of the stopped skyloom.
  async restartServer(downMs, whileDown) {
    const exit = await this.stopChild(this.server);
    this.children = this.children.filter((c) => c !== this.server);
    try {
      await Promise.all([delay(downMs), whileDown ? whileDown() : null]);
    } finally {
      await this.startServer();
    }
    return exit;
  }

  // SIGTERM, then SIGKILL after 10 s; resolves with the exit, or null when it had to be killed.
  async stopChild(child) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const exit = await Promise.race([child.exited, delay(10000).then(() => null)]);
    if (exit === null) child.kill('SIGKILL');
    return exit;
  }

  spawn(program, args) {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk) => { this.output = (this.output + chunk).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    }));
    running.add(child);
    this.children.push(child);
    return child;
  }

  async counters() {
    const reply = await json(this.webPort, { req: 'getStats', data: { statsType: 'counters' } });
    return reply.stats.counters;
  }

  // Stops the simulator, then skyloom (SIGTERM, SIGKILL after 10 s); returns skyloom's exit.
  async stop() {
    let serverExit = null;
    for (const child of this.children.slice().reverse()) {
      const exit = await this.stopChild(child);
      if (child === this.server) serverExit = exit;
    }
    this.children = [];
    return serverExit;
  }
}

module.exports = { Stack, delay, waitFor, json, freePort, killAll, makeRouteDb };
