// Restore and whole replacement against the real host, each figure beside its reference measured
// in the same run:
//   - a backup of 5 and 10 years (50 bills a day, 3,000 products, 30 photos of ~150 KiB)
//     restored through the page: file chosen, the confirm accepted, to "রিস্টোর সম্পন্ন"; split into
//     the page's phases (read, scan: the file laid out, parse: its members and products, ask,
//     pictures, building the parts with the page's parse of each chunk of records, clean, the page
//     drawn: the application's restore:* measures) and the page's JS heap 1.5 s after it, the
//     parts on the wire, and the host's own share of each part (parse, stage, swap, commit: its
//     Server-Timing header). Beside it: the page of a reference build (--ref, default main) restoring the same file on a new host,
//     and the same parts posted from node (the host's share alone). Target < 5 s at 10 years.
//   - the data directory 2 s after that restore: shop.db, its -wal, the snapshots apart, beside the
//     compact records plus the distinct pictures. Target <= 1.3x.
//   - a whole replacement of about 25 MiB (POST /api/state), median of --runs, beside one
//     write+fsync+rename of the same bytes in the same folder. Target <= 3x.
//
//   - browser mode: the same backup restored into IndexedDB (the bundle from another origin), at
//     --browser-years (default the first of --years; 0 leaves it out).
//
//   make build && scripts/isolated node bench/restore/run.mjs [--years 5,10] [--runs 7] [--scale F] [--ref main|none] [--browser-years N]
//   [--ref-host FILE: the reference's page restores on that build's host, not this one's]
//
//   --whole-only: the whole replacement alone, after a restore of each of --years posted from node
//   (0: on an empty shop), no browser, with the host's phases (Server-Timing); BENCH_VERBOSE=1 prints
//   each run's. --ref-host FILE: another build's host measured the same way in the same run,
//   after this build's on each shop.
//
//   --node-only: the host's share of the restore alone, no browser: the parts of each of --years
//   built first, then posted from node as the page posts them (the first alone, then two on the
//   wire), --runs times on a new host each; with --ref-host FILE the other build's host the same
//   way in the same run, the runs interleaved. Prints the median and the host's own phases
//   (Server-Timing summed over the parts).
import { mkdtempSync, rmSync, readdirSync, statSync, openSync, writeSync, fsyncSync, closeSync, renameSync, readFileSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { startHost } from '../../e2e/lib/host.js';
import { accountDocument, openApp, TEST_ACCOUNT } from '../../e2e/lib/index.js';
import { makeShop, addBillItems } from '../save-size/shop.js';
import { photo, writeBackup } from '../save-size/backup-file.js';
import { referenceBundle, routeBundle } from '../lib/reference.mjs';
import { arg, median, mib, signedInPage, post, postPictures, restoreFromNode } from '../store-page/common.mjs';
import { restoreFileParts } from '../../web/src/storage/host.js';
import { scanBackup, splitLayout } from '../../web/src/storage/backup-scan.js';

const RUNS = Number(arg('runs', 7));
const WHOLE_ONLY = process.argv.includes('--whole-only');
const NODE_ONLY = process.argv.includes('--node-only');
const SCALE = Number(arg('scale', 1));
const YEARS = String(arg('years', '5,10')).split(',').map(Number);
const REF = String(arg('ref', 'main'));
// Browser mode (the shop in IndexedDB) is measured at this many years (0: not at all).
const BROWSER_YEARS = Number(arg('browser-years', YEARS[0]));
const LIMIT = 26214400;

const secs = (n) => `${(n / 1000).toFixed(1)} s`;

function shop(years) {
  const photos = Array.from({ length: 30 }, (_, i) => photo(i));
  // Ending today, as a shop of years restored at the counter: the page then holds its last 90 days.
  const now = new Date();
  const start = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()) - Math.round(years * SCALE * 365 - 1) * 86400000;
  const doc = makeShop({ years: years * SCALE, products: 3000, billsPerDay: 50, photos: [...photos, ...Array(Math.max(0, 3000 - photos.length)).fill('')], start });
  addBillItems(doc);
  return { doc, photos };
}

// The compact records (photos as their 79-byte address) and the distinct pictures' bytes.
function compactSize(doc) {
  let records = 0;
  const pictures = new Map();
  const address = `/api/pictures/${'0'.repeat(64)}`;
  for (const [key, value] of Object.entries(doc)) {
    if (!Array.isArray(value)) { records += Buffer.byteLength(JSON.stringify(value)); continue; }
    for (const r of value) {
      if (r && typeof r.photo === 'string' && r.photo.startsWith('data:')) {
        pictures.set(r.photo, Buffer.from(r.photo.slice(r.photo.indexOf(',') + 1), 'base64').length);
        records += Buffer.byteLength(JSON.stringify({ ...r, photo: address }));
      } else records += Buffer.byteLength(JSON.stringify(r));
    }
  }
  return { records, pictures: [...pictures.values()].reduce((a, b) => a + b, 0) };
}

function folderBytes(dir) {
  let total = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    total += e.isDirectory() ? folderBytes(p) : statSync(p).size;
  }
  return total;
}

function dataDirSizes(dir) {
  const size = (name) => { try { return statSync(join(dir, name)).size; } catch { return 0; } };
  let backups = 0;
  try { backups = folderBytes(join(dir, 'backups')); } catch { /* none yet */ }
  const all = folderBytes(dir);
  const program = size('RAVIK-GARMENTS-SHOP-MANAGEMENT');
  return { db: size('shop.db'), wal: size('shop.db-wal'), backups, shop: all - backups - program - size('account.json') };
}

// The backup file chosen on a signed-in page (the page of `bundle` when given), to "রিস্টোর সম্পন্ন".
async function restoreThroughPage(browser, origin, path, bundle = null) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  if (bundle) await routeBundle(context, bundle);
  const page = await signedInPage(context, origin);
  // The bundle is in; the parts must not pass through the interception (each body would be
  // copied to this process and back, which costs the reference seconds the page does not).
  if (bundle) await context.unrouteAll();
  const out = await measuredRestore(page, path);
  await context.close();
  return out;
}

// The same in browser mode: the bundle from another origin, the shop in IndexedDB.
async function restoreInBrowserMode(browser, path) {
  const app = await openApp(browser, { mode: 'browser', signIn: true });
  try {
    await app.page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 120000 });
    return await measuredRestore(app.page, path);
  } finally {
    await app.close();
  }
}

async function measuredRestore(page, path) {
  const start = await page.evaluate(() => {
    performance.clearResourceTimings();
    performance.clearMeasures();
    performance.setResourceTimingBufferSize(100000);
    return performance.now();
  });
  const t0 = performance.now();
  await page.locator('#restoreInput').setInputFiles(path);
  await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'রিস্টোর সম্পন্ন', null, { timeout: 600000, polling: 50 });
  const total = performance.now() - t0;
  // The page's heap once the restore is done and the window quiet (what it holds for the session).
  await new Promise((r) => setTimeout(r, 1500));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize: heap } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  const phases = await page.evaluate((s) => {
    const res = performance.getEntriesByType('resource');
    const of = (part) => res.filter((e) => e.name.includes(part) && e.startTime >= s);
    const span = (list) => (list.length ? Math.max(...list.map((e) => e.responseEnd)) - Math.min(...list.map((e) => e.startTime)) : 0);
    const pics = of('/api/pictures');
    const parts = of('/api/changes');
    const first = Math.min(...[...pics, ...parts].map((e) => e.startTime));
    const host = {};
    for (const e of parts) for (const t of e.serverTiming || []) host[t.name] = (host[t.name] || 0) + t.duration;
    const page = {};
    for (const m of performance.getEntriesByType('measure')) if (m.name.startsWith('restore:')) page[m.name.slice(8)] = m.duration;
    return {
      before: first - s,
      pictures: span(pics),
      parts: span(parts),
      wire: parts.reduce((a, e) => a + (e.responseStart - e.requestStart), 0),
      count: parts.length,
      host,
      page,
    };
  }, start);
  return { total, heap, ...phases };
}

// A document of about 25 MiB, just under the body limit, for the whole replacement.
function wholeDocument() {
  const doc = makeShop({ years: 2.8 * SCALE, products: 3000, billsPerDay: 50 });
  addBillItems(doc);
  let text = JSON.stringify(doc);
  // Trimmed to just under the body limit: the bills beyond it dropped in proportion.
  for (let excess = Buffer.byteLength(text) - (LIMIT - 200000); excess > 0; excess = Buffer.byteLength(text) - (LIMIT - 200000)) {
    const perSale = Buffer.byteLength(text) / Math.max(1, doc.sales.length);
    doc.sales.length -= Math.max(1, Math.floor(excess / perSale));
    text = JSON.stringify(doc);
  }
  return Buffer.from(text);
}

// The whole replacement alone: for each of --years, a host whose shop is that backup restored from
// node (0: an empty shop), then the replacements, each beside the reference.
async function wholeOnly() {
  const bytes = wholeDocument();
  const lines = [];
  const refHost = arg('ref-host', '');
  const builds = refHost ? [['this build', undefined], [refHost, refHost]] : [['', undefined]];
  for (const years of YEARS) for (const [label, binary] of builds) {
    if (label) lines.push(`  ${label}:`);
    const host = await startHost({ account: accountDocument(TEST_ACCOUNT), binary });
    try {
      if (years > 0) {
        const { doc } = shop(years);
        const path = join(dir, `backup-${years}.json`);
        await writeBackup(path, doc);
        const node = await restoreFromNode(host.origin, path, doc);
        rmSync(path);
        process.stderr.write(`${years} y restored from node in ${secs(node.ms)}\n`);
      }
      const w = await wholeReplacement(host.origin, host.dataDir, bytes);
      lines.push(`  after ${years ? `a ${years}-year restore` : 'an empty start'}: ${w.post.toFixed(0)} ms beside ${w.file.toFixed(0)} ms `
        + `= ${(w.post / w.file).toFixed(1)}x (runs ${w.posts.map((n) => n.toFixed(0)).join(', ')}; host's own: ${w.timing})`);
    } finally {
      await host.stop();
    }
  }
  console.log(`Whole replacement of ${mib(bytes.length)} (POST /api/state, median of ${RUNS}) beside write+fsync+rename of the same bytes; target <= 3x:`);
  for (const l of lines) console.log(l);
  console.log(`Machine: ${cpus().length} cores, load average ${loadBefore.toFixed(1)} at the start and ${loadavg()[0].toFixed(1)} at the end.`);
}

// A POST through node:http on a kept connection: fetch spends about half a second of its own on a
// body of 25 MiB, which would be counted as the host's.
const keptAlive = new http.Agent({ keepAlive: true });
function postKept(origin, path, body) {
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json', 'Content-Length': body.length };
    const req = http.request(`${origin}${path}`, { method: 'POST', agent: keptAlive, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, timing: res.headers['server-timing'], text: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Whole replacement of ~25 MiB beside one write+fsync+rename of the same bytes, interleaved.
async function wholeReplacement(origin, dataDir, bytes) {
  const post25 = [];
  const file = [];
  const target = join(dataDir, 'bench-reference.json');
  const phases = {};
  for (let i = 0; i < RUNS; i++) {
    let t0 = performance.now();
    const res = await postKept(origin, '/api/state', bytes);
    if (res.status !== 200) throw new Error(`/api/state: ${res.status} ${res.text.trim()}`);
    post25.push(performance.now() - t0);
    if (process.env.BENCH_VERBOSE) process.stderr.write(`  ${post25.at(-1).toFixed(0)} ms: ${res.timing}\n`);
    for (const m of (res.timing || '').matchAll(/([\w-]+);dur=([\d.]+)/g)) (phases[m[1]] ||= []).push(Number(m[2]));
    t0 = performance.now();
    const tmp = `${target}.tmp`;
    const fd = openSync(tmp, 'w', 0o600);
    writeSync(fd, bytes);
    fsyncSync(fd);
    closeSync(fd);
    renameSync(tmp, target);
    const dirFd = openSync(dataDir, 'r');
    fsyncSync(dirFd);
    closeSync(dirFd);
    file.push(performance.now() - t0);
  }
  rmSync(target, { force: true });
  const timing = Object.entries(phases).map(([k, v]) => `${k} ${median(v).toFixed(0)} ms`).join(', ') || 'none';
  return { bytes: bytes.length, post: median(post25), file: median(file), posts: post25, timing };
}

// The restore parts of the backup file at `path` as the page builds them (the products naming the
// pictures stored by `copy`).
async function partBodies(path, products) {
  const bytes = new Uint8Array(readFileSync(path));
  const { head, lists } = splitLayout(bytes, scanBackup(bytes));
  head.products = products;
  const bodies = [];
  for await (const { blob } of restoreFileParts(bytes, head, lists, `bench-${Date.now()}`, () => [])) {
    bodies.push(Buffer.from(await blob.arrayBuffer()));
  }
  return bodies;
}

// A restore part posted; its Server-Timing.
async function postPart(origin, body) {
  const res = await postKept(origin, '/api/changes', body);
  if (res.status !== 200) throw new Error(`/api/changes: ${res.status} ${res.text.trim()}`);
  return res.timing || '';
}

// The CPU time a process has used (user and system), from /proc: the host's work told apart from
// the load of the rest of the machine.
function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return NaN;
  }
}

// The parts posted as the page posts them: the first alone, then two on the wire.
async function postParts(origin, bodies) {
  const phases = {};
  const count = (timing) => {
    for (const m of timing.matchAll(/([\w-]+);dur=([\d.]+)/g)) phases[m[1]] = (phases[m[1]] || 0) + Number(m[2]);
  };
  const t0 = performance.now();
  count(await postPart(origin, bodies[0]));
  let next = 1;
  const lane = async () => {
    while (next < bodies.length) count(await postPart(origin, bodies[next++]));
  };
  await Promise.all([lane(), lane()]);
  return { ms: performance.now() - t0, phases };
}

async function nodeOnly() {
  const refHost = arg('ref-host', '');
  const builds = [['this build', undefined], ...(refHost ? [[refHost, refHost]] : [])];
  console.log(`Restore parts posted from node (the first alone, then two on the wire), median of ${RUNS}; target well under 3 s at 10 years:`);
  for (const years of YEARS) {
    const { doc } = shop(years);
    const path = join(dir, `backup-${years}.json`);
    await writeBackup(path, doc);
    let bodies = null;
    const runs = new Map(builds.map(([label]) => [label, []]));
    for (let i = 0; i < RUNS; i++) for (const [label, binary] of builds) {
      const host = await startHost({ account: accountDocument(TEST_ACCOUNT), binary });
      try {
        const copy = await postPictures(host.origin, doc);
        bodies ||= await partBodies(path, copy.products);
        const cpu = cpuSeconds(host.pid);
        const run = await postParts(host.origin, bodies);
        run.cpu = (cpuSeconds(host.pid) - cpu) * 1000;
        if (process.env.BENCH_VERBOSE) process.stderr.write(`  ${label} ${secs(run.ms)}, CPU ${secs(run.cpu)} ${JSON.stringify(run.phases)}\n`);
        runs.get(label).push(run);
      } finally {
        await host.stop();
      }
    }
    rmSync(path);
    const size = bodies.reduce((a, b) => a + b.length, 0);
    console.log(`  ${years} years, ${doc.sales.length} sales, ${bodies.length} parts of ${mib(size)}:`);
    for (const [label, list] of runs) {
      const mid = median(list.map((r) => r.ms));
      const phases = Object.keys(list[0].phases).map((k) => `${k} ${secs(median(list.map((r) => r.phases[k] || 0)))}`).join(', ');
      console.log(`    ${label}: ${secs(mid)} (runs ${list.map((r) => secs(r.ms)).join(', ')}; the host's CPU time ${secs(median(list.map((r) => r.cpu)))}; `
        + `host's own, summed: ${phases})`);
    }
  }
  console.log(`Machine: ${cpus().length} cores, load average ${loadBefore.toFixed(1)} at the start and ${loadavg()[0].toFixed(1)} at the end.`);
}

const loadBefore = loadavg()[0];
const dir = mkdtempSync(join(tmpdir(), 'gs-bench-restore-'));
// The modes without a browser: run alone, the scratch folder removed after.
const alone = NODE_ONLY ? nodeOnly : WHOLE_ONLY ? wholeOnly : null;
if (alone) {
  try {
    await alone();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  process.exit(0);
}
const browser = await launchBrowser();
const rows = [];
let whole = null;
try {
  const refBundle = REF === 'none' ? null : referenceBundle(REF, join(dir, 'ref'));
  // Made before the hosts start: built between two posts, it outlasts the host's keep-alive.
  const wholeBytes = wholeDocument();
  for (const years of YEARS) {
    const { doc, photos } = shop(years);
    const path = join(dir, `backup-${years}.json`);
    await writeBackup(path, doc);
    const fileBytes = statSync(path).size;
    const compact = compactSize(doc);
    process.stderr.write(`${years} y: ${doc.sales.length} sales, ${photos.length} photos, backup ${mib(fileBytes)}\n`);
    const host = await startHost({ account: accountDocument(TEST_ACCOUNT) });
    try {
      const page = await restoreThroughPage(browser, host.origin, path);
      await new Promise((r) => setTimeout(r, 2000));
      const disk = dataDirSizes(host.dataDir);
      process.stderr.write(`  page ${JSON.stringify(page)}\n  disk ${JSON.stringify(disk)} compact ${JSON.stringify(compact)}\n`);
      const node = await restoreFromNode(host.origin, path, doc);
      rows.push({ years, sales: doc.sales.length, fileBytes, page, ref: null, node, disk, compact });
      if (!whole) whole = await wholeReplacement(host.origin, host.dataDir, wholeBytes);
    } finally {
      await host.stop();
    }
    if (refBundle) {
      // On a host of its own, as new as the first: a page that starts with the shop just restored
      // holds years of records before it restores, and pays for them.
      // --ref-host FILE: the reference's page on the reference's own host.
      const refHost = await startHost({ account: accountDocument(TEST_ACCOUNT), binary: arg('ref-host', '') || undefined });
      try {
        rows.at(-1).ref = await restoreThroughPage(browser, refHost.origin, path, refBundle);
        process.stderr.write(`  ${REF} ${JSON.stringify(rows.at(-1).ref)}\n`);
      } finally {
        await refHost.stop();
      }
    }
    if (years === BROWSER_YEARS) {
      const browserMode = await restoreInBrowserMode(browser, path);
      process.stderr.write(`  browser mode ${JSON.stringify(browserMode)}\n`);
      rows.at(-1).browserMode = browserMode;
    }
    rmSync(path);
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}

const list = (o) => Object.entries(o).map(([k, v]) => `${k} ${secs(v)}`).join(', ');
console.log('Restore through the page (file chosen to "রিস্টোর সম্পন্ন"); target < 5 s at 10 years:');
for (const r of rows) {
  const p = r.page;
  console.log(`  ${r.years} years, ${r.sales} sales, backup ${mib(r.fileBytes)}: this tree ${secs(p.total)}`
    + (r.ref ? ` | ${REF}'s page on a new host ${secs(r.ref.total)}` : '')
    + ` | parts posted from node ${secs(r.node.ms)} (pictures ${secs(r.node.pictures)}, building ${secs(r.node.build)}, posting ${secs(r.node.parts)})`);
  console.log(`    page: ${list(p.page)}; heap after ${mib(p.heap)}` + (r.ref ? ` | ${REF}'s page: ${list(r.ref.page)}; heap after ${mib(r.ref.heap)}` : ''));
  console.log(`    wire: before the first request ${secs(p.before)}, pictures ${secs(p.pictures)}, ${p.count} parts ${secs(p.parts)} `
    + `(request sent to reply ${secs(p.wire)}; host's own: ${list(p.host)})`);
  if (r.browserMode) console.log(`    browser mode (IndexedDB): ${secs(r.browserMode.total)}: ${list(r.browserMode.page)}`);
  if (r.ref) {
    console.log(`    ${REF}: before the first request ${secs(r.ref.before)}, pictures ${secs(r.ref.pictures)}, ${r.ref.count} parts ${secs(r.ref.parts)} `
      + `(request sent to reply ${secs(r.ref.wire)}; host's own: ${list(r.ref.host)})`);
  }
}
console.log('Data directory 2 s after the restore, beside the compact records + distinct pictures (target <= 1.3x):');
for (const r of rows) {
  const floor = r.compact.records + r.compact.pictures;
  console.log(`  ${r.years} years: shop ${mib(r.disk.shop)} (shop.db ${mib(r.disk.db)}, -wal ${mib(r.disk.wal)}) = ${(r.disk.shop / floor).toFixed(2)}x `
    + `of ${mib(floor)} (records ${mib(r.compact.records)} + pictures ${mib(r.compact.pictures)}); snapshots apart: ${mib(r.disk.backups)}`);
}
if (whole) {
  console.log(`Whole replacement of ${mib(whole.bytes)} (POST /api/state, median of ${RUNS}): ${whole.post.toFixed(0)} ms `
    + `beside write+fsync+rename of the same bytes ${whole.file.toFixed(0)} ms = ${(whole.post / whole.file).toFixed(1)}x (target <= 3x)`);
}
console.log(`Machine: ${cpus().length} cores, load average ${loadBefore.toFixed(1)} at the start and ${loadavg()[0].toFixed(1)} at the end.`);
