// The host under hostile load from the same machine, each figure beside its target and, when a
// second executable is given, beside that one's figure measured in the same run:
//   resident memory and threads at 0, 500 and 2,000 idle connections, and with 40 announced
//   25 MiB bodies (one byte sent);
//   median latency of GET /api/heartbeat (new connection each) with 400 stalled bodies open;
//   peak resident memory of 16 concurrent 25 MiB POSTs above idle, and what is left after;
//   the owner's keep-alive (one kept connection, p95 of GET /api/heartbeat): quiet, under another
//   user account's flood of connections (run as root: the flood runs as uid 65534), and with 20
//   concurrent 25 MiB bodies being stored.
// Usage: node bench/host/hostile-load.mjs EXE [REFERENCE_EXE]
// Serves on 127.0.0.1:17873: run it through scripts/isolated (hostile-load.sh does).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import http from 'node:http';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PORT, startHost } from './start.mjs';

const LIMIT = 26214400;
const HOST = 'Host: 127.0.0.1:17873\r\n';

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  return { rss: field('VmRSS') / 1024, peak: field('VmHWM') / 1024, threads: field('Threads') };
}

function request(method, path, body) {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port: PORT, method, path, agent: false,
      headers: body ? { 'Content-Length': body.length } : {} }, (r) => {
      r.resume();
      r.on('end', () => res(r.statusCode));
    });
    req.on('error', rej);
    req.end(body);
  });
}

// The owner's keep-alive: heartbeats on one kept connection every 10 ms while `during` runs
// (or `count` of them); their p95 in ms and the number that failed.
async function keepAlive(during, count = 0) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const beat = () => new Promise((res) => {
    const t0 = process.hrtime.bigint();
    const req = http.request({ host: '127.0.0.1', port: PORT, path: '/api/heartbeat', agent }, (r) => {
      r.resume();
      r.on('end', () => res(r.statusCode === 200 ? Number(process.hrtime.bigint() - t0) / 1e6 : null));
    });
    req.setTimeout(10000, () => req.destroy());
    req.on('error', () => res(null));
    req.end();
  });
  const times = [];
  let failed = 0, done = false;
  const job = during ? during().finally(() => { done = true; }) : null;
  while (job ? !done : times.length + failed < count) {
    const t = await beat();
    if (t === null) failed++; else times.push(t);
    await sleep(10);
  }
  await job;
  agent.destroy();
  times.sort((a, b) => a - b);
  return { p95: times[Math.floor(times.length * 0.95)] ?? NaN, failed };
}

// Another user account's flood for `ms`: 300 idle connections and new requests as fast as they
// are answered, from a process of uid 65534. Resolves when it ends.
function flood(ms) {
  const code = `
    const net = require('net');
    const until = Date.now() + ${ms};
    const idle = [];
    const one = () => { if (Date.now() > until) return;
      const s = net.connect(${PORT}, '127.0.0.1', () => s.write('GET /api/state HTTP/1.1\r\n${HOST}\r\n'));
      s.on('data', () => s.destroy()); s.on('error', () => {}); s.on('close', one); };
    for (let i = 0; i < 300; i++) { const s = net.connect(${PORT}, '127.0.0.1'); s.on('error', () => {}); idle.push(s); }
    for (let i = 0; i < 64; i++) one();
    setTimeout(() => process.exit(0), ${ms} + 200);`;
  return new Promise((res) => {
    const child = spawn(process.execPath, ['-e', code], { uid: 65534, gid: 65534, stdio: 'ignore' });
    child.on('exit', res);
    child.on('error', res);
  });
}

async function heartbeatMs() {
  const t0 = process.hrtime.bigint();
  const code = await request('GET', '/api/heartbeat');
  if (code !== 200) throw new Error(`heartbeat ${code}`);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Opens `n` connections, each sending `first` (may be empty); resolves once all are connected.
async function open(n, first = '') {
  const sockets = [];
  for (let i = 0; i < n; i++) {
    sockets.push(await new Promise((res, rej) => {
      const s = net.connect(PORT, '127.0.0.1', () => { if (first) s.write(first); res(s); });
      s.on('error', () => {});
      s.once('error', rej);
    }).catch(() => null));
  }
  // Every connection has been accepted and its bytes read once a later request is answered.
  await heartbeatMs();
  await sleep(300);
  return sockets.filter(Boolean);
}
const closeAll = (sockets) => sockets.forEach((s) => s.destroy());

async function measure(exe) {
  const host = await startHost(exe, heartbeatMs, 'gs-hostile-');
  const r = {};
  try {
    await request('GET', '/');
    await sleep(300);
    r.idle0 = status(host.pid);
    let idle = await open(500);
    r.idle500 = status(host.pid);
    idle = idle.concat(await open(1500));
    r.idle2000 = status(host.pid);
    closeAll(idle);
    await sleep(500);

    const announced = await open(40, `POST /api/state HTTP/1.1\r\n${HOST}Content-Length: ${LIMIT}\r\n\r\n{`);
    r.announced = status(host.pid);
    closeAll(announced);
    await sleep(500);

    const stalled = await open(400, `POST /api/state HTTP/1.1\r\n${HOST}Content-Length: 1000\r\n\r\n{`);
    const times = [];
    for (let i = 0; i < 51; i++) times.push(await heartbeatMs());
    times.sort((a, b) => a - b);
    r.stalledMedian = times[25];
    closeAll(stalled);
    await sleep(500);

    // The peak of resident memory counts from here (writing 5 to clear_refs resets it).
    writeFileSync(`/proc/${host.pid}/clear_refs`, '5');
    const before = status(host.pid);
    const bodies = Array.from({ length: 16 }, (_, i) =>
      Buffer.from(`{"n":${i},"pad":"${'p'.repeat(LIMIT - 40)}"}`));
    const codes = await Promise.all(bodies.map((b) => request('POST', '/api/state', b).catch(() => 0)));
    r.posted = codes.filter((c) => c === 200).length;
    await sleep(500);
    const after = status(host.pid);
    r.postIdle = before.rss;
    r.postPeakAbove = after.peak - before.rss;
    r.postAfterAbove = after.rss - before.rss;

    r.quiet = await keepAlive(null, 200);
    if (process.getuid?.() === 0) r.flooded = await keepAlive(() => flood(4000));
    const picture = Buffer.alloc(LIMIT, 'p');
    r.large = await keepAlive(() => Promise.all(Array.from({ length: 20 }, () => new Promise((res) => {
      const req = http.request({ host: '127.0.0.1', port: PORT, method: 'POST', path: '/api/pictures', agent: false,
        headers: { 'Content-Type': 'image/png', 'Content-Length': picture.length } }, (x) => { x.resume(); x.on('end', res); });
      req.on('error', res);
      req.end(picture);
    }))));
  } finally {
    await host.stop();
  }
  return r;
}

const [exe, reference] = process.argv.slice(2).map((p) => p && resolve(p));
if (!exe) {
  console.error('usage: node bench/host/hostile-load.mjs EXE [REFERENCE_EXE]');
  process.exit(2);
}
const now = await measure(exe);
const ref = reference ? await measure(reference) : null;

const f = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a').padStart(9);
const row = (label, pick, unit, target = '') => {
  const line = `  ${label.padEnd(44)} ${f(pick(now))} ${unit.padEnd(8)}` +
    (ref ? `| reference ${f(pick(ref))} ${unit.padEnd(8)}` : '') + (target ? `  ${target}` : '');
  console.log(line);
};
console.log(`== Hostile load: ${exe}${ref ? `  (reference: ${reference})` : ''}`);
row('RSS, 0 idle connections', (r) => r.idle0.rss, 'MB');
row('threads, 0 idle connections', (r) => r.idle0.threads, '', );
row('RSS, 500 idle connections', (r) => r.idle500.rss, 'MB');
row('threads, 500 idle connections', (r) => r.idle500.threads, '');
row('RSS, 2000 idle connections', (r) => r.idle2000.rss, 'MB');
row('threads, 2000 idle connections', (r) => r.idle2000.threads, '');
row('RSS, 40 announced 25 MiB bodies', (r) => r.announced.rss, 'MB');
row('threads, 40 announced 25 MiB bodies', (r) => r.announced.threads, '');
row('heartbeat median, 400 stalled bodies', (r) => r.stalledMedian, 'ms', 'target < 50 ms');
row('16 concurrent 25 MiB POSTs: stored', (r) => r.posted, '');
row('  peak RSS above idle', (r) => r.postPeakAbove, 'MB', 'target < 64 MB');
row('  RSS left above idle afterwards', (r) => r.postAfterAbove, 'MB');
row('owner keep-alive p95, quiet', (r) => r.quiet?.p95, 'ms');
row('owner keep-alive p95, other user flooding', (r) => r.flooded?.p95, 'ms', 'target < 100 ms');
row('  owner keep-alives failed under the flood', (r) => r.flooded?.failed, '', 'target 0');
row('owner keep-alive p95, 20 x 25 MiB bodies', (r) => r.large?.p95, 'ms', 'target < 100 ms');
row('  owner keep-alives failed meanwhile', (r) => r.large?.failed, '', 'target 0');
