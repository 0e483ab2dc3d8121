// The shop read from a day beside the whole shop, against the real host: a busy shop of --years
// (default 10) restored from node as the page restores a backup, then
//   - GET /api/state whole, and GET /api/state?since=<the last day - 89>&dated=<the dated lists>
//     (the first window read apart: it makes the index of dates), each the median of --runs, time
//     to the last byte and bytes;
//   - a reset of --keys figures (default 40,000, a decade's ledger) posted as a change batch, a
//     batch of a sale's few deltas after it, and GET /api/figures.
//
//   make build && scripts/isolated node bench/host/since.mjs [--years 10] [--runs 5] [--keys 40000]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startHost } from '../../e2e/lib/host.js';
import { busyShop } from '../save-size/shop.js';
import { writeBackup } from '../save-size/backup-file.js';
import { arg, median, mib, post, restoreFromNode } from '../store-page/common.mjs';

const YEARS = Number(arg('years', 10));
const RUNS = Number(arg('runs', 5));
const KEYS = Number(arg('keys', 40000));
const DATED = 'sales,purchases,returns,payments,expenses,adjustments';

// A GET read to its last byte: milliseconds, bytes and the reply's head. A kept connection the
// host closed meanwhile (the request never reached it) is tried once more on a new one.
async function read(origin, path, again = true) {
  const t0 = performance.now();
  let res;
  try {
    res = await fetch(`${origin}${path}`);
  } catch (err) {
    if (again && ['EPIPE', 'ECONNRESET', 'UND_ERR_SOCKET'].includes(err.cause?.code)) return read(origin, path, false);
    throw err;
  }
  const bytes = (await res.arrayBuffer()).byteLength;
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return { ms: performance.now() - t0, bytes, headers: res.headers };
}

async function medianRead(origin, path) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await read(origin, path));
  return { ms: median(runs.map((r) => r.ms)), bytes: runs[0].bytes, headers: runs[0].headers };
}

const lastDate = (doc) => doc.sales.reduce((last, s) => (s.date > last ? s.date : last), '');
const daysBefore = (day, n) => new Date(Date.parse(`${day}T00:00:00Z`) - n * 86400000).toISOString().slice(0, 10);
const ms = (n) => `${n.toFixed(0)} ms`;

const loadBefore = loadavg()[0];
const doc = busyShop(YEARS);
const since = daysBefore(lastDate(doc), 89);
const dir = mkdtempSync(join(tmpdir(), 'gs-since-'));
const host = await startHost();
try {
  const path = join(dir, 'backup.json');
  await writeBackup(path, doc);
  const restored = await restoreFromNode(host.origin, path, doc);
  rmSync(path);
  process.stderr.write(`${YEARS} y restored from node in ${(restored.ms / 1000).toFixed(1)} s\n`);
  const window = `/api/state?since=${since}&dated=${DATED}`;
  const first = await read(host.origin, window);
  if (first.headers.get('x-shop-since') !== since) throw new Error('the window was not applied');
  const whole = await medianRead(host.origin, '/api/state');
  const recent = await medianRead(host.origin, window);

  const key = (i) => JSON.stringify(['p', 'stock', `P-${i}`]);
  const revision = Number(whole.headers.get('x-shop-revision'));
  const reset = { base: revision, figuresReset: Array.from({ length: KEYS }, (_, i) => [key(i), i * 10000]) };
  let t0 = performance.now();
  await post(host.origin, '/api/changes', JSON.stringify(reset));
  const resetMs = performance.now() - t0;
  const sale = { base: revision + 1, put: [{ list: 'sales', record: { id: 'S-bench', date: lastDate(doc), total: 500 } }],
    figures: [[key(1), -20000], [key(2), -10000], [JSON.stringify(['d', 'total', lastDate(doc)]), 5000000], [JSON.stringify(['t', 'sales', null]), 5000000]] };
  t0 = performance.now();
  await post(host.origin, '/api/changes', JSON.stringify(sale));
  const saleMs = performance.now() - t0;
  const figures = await medianRead(host.origin, '/api/figures');

  console.log(`A busy shop of ${YEARS} years (${doc.sales.length} sales), GET /api/state, median of ${RUNS}, to the last byte:`);
  console.log(`  whole:                    ${ms(whole.ms).padStart(8)}  ${mib(whole.bytes)}`);
  console.log(`  since ${since} (90 days of ${DATED}): ${ms(recent.ms)}  ${mib(recent.bytes)}`
    + `  = ${(recent.ms / whole.ms * 100).toFixed(0)}% of the time, ${(recent.bytes / whole.bytes * 100).toFixed(1)}% of the bytes`);
  console.log(`  the first window read (makes the index of dates): ${ms(first.ms)}`);
  console.log(`Figures: a reset of ${KEYS} keys ${ms(resetMs)}; a sale with 4 deltas after it ${ms(saleMs)}; `
    + `GET /api/figures ${ms(figures.ms)} (${mib(figures.bytes)})`);
  console.log(`Machine: ${cpus().length} cores, load average ${loadBefore.toFixed(1)} at the start and ${loadavg()[0].toFixed(1)} at the end.`);
} finally {
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
