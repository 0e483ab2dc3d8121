// The request body path at the speed of the socket: POSTs of JSON documents to /api/account (the
// body streamed through the JSON test into a temporary file, then synced and put in place), from
// node and from Chromium, beside one write + fsync of the same bytes, and, when a second
// executable is given, beside that one's figures measured in the same run:
//   node:     6.5 MB and 25 MiB, each the median of several POSTs on a new connection;
//   Chromium: 6.5 MB sent as bytes, as a string and as a Blob (median of 5 fetches each), and
//             150 MB sent as 6.5 MB Blobs one after another (the shape of a restore), in MB/s.
// Usage: node bench/host/upload.mjs EXE [REFERENCE_EXE]
// Serves on 127.0.0.1:17873: run it through scripts/isolated.
import { closeSync, fsyncSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { PORT, startHost } from './start.mjs';

const ORIGIN = `http://127.0.0.1:${PORT}`;
const PART = 6_500_000;
const LARGE = 26214400;
const TOTAL = 150_000_000;

const json = (bytes) => Buffer.from(`{"pad":"${'p'.repeat(bytes - 10)}"}`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function post(body) {
  return new Promise((res, rej) => {
    const t0 = process.hrtime.bigint();
    const req = http.request({ host: '127.0.0.1', port: PORT, method: 'POST', path: '/api/account', agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': body.length } }, (r) => {
      r.resume();
      r.on('end', () => (r.statusCode === 200 ? res(Number(process.hrtime.bigint() - t0) / 1e6)
        : rej(new Error(`POST answered ${r.statusCode}`))));
    });
    req.on('error', rej);
    req.end(body);
  });
}

// One write + fsync of `body` into a new file of `dir`, in ms (median of `runs`).
function writeSync_(dir, body, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const fd = openSync(join(dir, `copy-${i}.json`), 'w', 0o600);
    writeSync(fd, body);
    fsyncSync(fd);
    closeSync(fd);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

async function measure(exe, browser, bodies) {
  const host = await startHost(exe, () => post(Buffer.from('{}')), 'gs-upload-');
  const r = {};
  try {
    const nodeRuns = async (body, n) => { const t = []; for (let i = 0; i < n; i++) t.push(await post(body)); return median(t); };
    r.nodePart = await nodeRuns(bodies.part, 10);
    r.nodeLarge = await nodeRuns(bodies.large, 5);

    const page = await browser.newPage();
    await page.goto(`${ORIGIN}/api/heartbeat`);
    // The body is made in the page once; each fetch sends it again, as bytes, as a string (what
    // JSON.stringify gives) and as a Blob: Chromium hands the three to its network process in
    // very different ways.
    r.chromium = await page.evaluate(async ({ part, total }) => {
      const bytes = new Uint8Array(part).fill(0x70);
      bytes.set(new TextEncoder().encode('{"pad":"'), 0);
      bytes.set(new TextEncoder().encode('"}'), part - 2);
      const text = new TextDecoder().decode(bytes);
      const send = async (body) => {
        const res = await fetch('/api/account', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
        await res.arrayBuffer();
        if (!res.ok) throw new Error(`POST answered ${res.status}`);
      };
      const median = async (make) => {
        const times = [];
        for (let i = 0; i < 5; i++) {
          const body = make();
          const t0 = performance.now();
          await send(body);
          times.push(performance.now() - t0);
        }
        return times.sort((a, b) => a - b)[2];
      };
      const out = {
        bytes: await median(() => bytes),
        text: await median(() => text),
        blob: await median(() => new Blob([bytes], { type: 'application/json' })),
      };
      const parts = Math.ceil(total / part);
      const t0 = performance.now();
      for (let i = 0; i < parts; i++) await send(new Blob([bytes], { type: 'application/json' }));
      return { ...out, totalMs: performance.now() - t0, totalBytes: parts * part };
    }, { part: PART, total: TOTAL });
    await page.close();
  } finally {
    await host.stop();
  }
  return r;
}

const [exe, reference] = process.argv.slice(2).map((p) => p && resolve(p));
if (!exe) {
  console.error('usage: node bench/host/upload.mjs EXE [REFERENCE_EXE]');
  process.exit(2);
}
const bodies = { part: json(PART), large: json(LARGE) };
const scratch = mkdtempSync(join(tmpdir(), 'gs-upload-copy-'));
const floor = { part: writeSync_(scratch, bodies.part, 10), large: writeSync_(scratch, bodies.large, 5) };
rmSync(scratch, { recursive: true, force: true });
const browser = await chromium.launch({ executablePath: process.env.GS_CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'] });
let now, ref;
try {
  now = await measure(exe, browser, bodies);
  ref = reference ? await measure(reference, browser, bodies) : null;
} finally {
  await browser.close();
}

const f = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a').padStart(8);
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const row = (label, pick, unit, floorText = '') => console.log(`  ${label.padEnd(40)} ${f(pick(now))} ${unit.padEnd(5)}` +
  (ref ? `| reference ${f(pick(ref))} ${unit.padEnd(5)}` : '') + (floorText ? ` | ${floorText}` : ''));
console.log(`== Upload: POST /api/account${ref ? `  (reference: ${reference})` : ''}`);
row('node, 6.5 MB', (r) => r.nodePart, 'ms', `write+fsync ${f(floor.part)} ms   target within 2x`);
row('node, 25 MiB', (r) => r.nodeLarge, 'ms', `write+fsync ${f(floor.large)} ms   target within 2x`);
row('Chromium, 6.5 MB as bytes', (r) => r.chromium.bytes, 'ms', `write+fsync ${f(floor.part)} ms`);
row('Chromium, 6.5 MB as a string', (r) => r.chromium.text, 'ms');
row('Chromium, 6.5 MB as a Blob', (r) => r.chromium.blob, 'ms');
row('Chromium, 6.5 MB as a Blob', (r) => mbps(PART, r.chromium.blob), 'MB/s');
row('Chromium, 150 MB in 6.5 MB Blobs', (r) => mbps(r.chromium.totalBytes, r.chromium.totalMs), 'MB/s',
  `write+fsync ${f(mbps(PART, floor.part))} MB/s`);
