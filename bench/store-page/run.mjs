// The page's store in Chromium against the real host, on shops of 5 and 10 years:
//   - one new sale: save click to durable commit (the host's reply) to page drawn (the toast set
//     after the draw, then the next frame), median of --runs;
//   - cold start: navigation to the dashboard drawn (from the start view kept at the last save), to
//     the whole shop in memory, and a browser's very first start (nothing kept);
//   - restore of the 5-year backup file (pictures inlined) through the page, and the stored shop
//     compared record for record after a reload;
// side by side with the whole-document save (JSON text of the whole shop POSTed to /api/state,
// as every save did before) where it still fits under the host's 25 MiB limit.
//
//   make build && scripts/isolated node bench/store-page/run.mjs [--runs N] [--years 5,10] [--scale F]
//
// Shops: 50 bills a day with 1-3 items (Bengali names), 3,000 products, 500 photos of ~150 KiB
// per 5 years (1,000 at 10), built by bench/save-size/shop.js. --scale shrinks the bill count and
// the photos for a quick look (the figures then are not the ones to report).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { startHost } from '../../e2e/lib/host.js';
import { accountDocument, TEST_ACCOUNT, hostState } from '../../e2e/lib/index.js';
import { makeShop, addBillItems } from '../save-size/shop.js';
import { photo, writeBackup } from '../save-size/backup-file.js';
import { restoreParts } from '../../web/src/storage/host.js';
import { arg, median, mib, signedInPage, post, postPictures } from './common.mjs';

const RUNS = Number(arg('runs', 11));
const SCALE = Number(arg('scale', 1));
const YEARS = String(arg('years', '5,10')).split(',').map(Number);
const LIMIT = 26214400;

const ms = (n) => (n === undefined ? '—' : `${n.toFixed(0)} ms`);

function shop(years) {
  const photos = Array.from({ length: Math.max(1, Math.round(100 * years * SCALE)) }, (_, i) => photo(i));
  const doc = makeShop({ years: years * SCALE, products: 3000, billsPerDay: 50, photos: [...photos, ...Array(Math.max(0, 3000 - photos.length)).fill('')] });
  // 1-3 items a bill; plenty of opening stock, so the new sales of the benchmark pass the stock check.
  doc.products.forEach((p) => { p.openingStock = 1000000; });
  addBillItems(doc);
  return { doc, photos: photos.length };
}

// Stores a shop in the host the way the page restores one (pictures first, then parts), from node.
async function storeDirect(origin, doc) {
  const t0 = performance.now();
  const copy = await postPictures(origin, doc);
  for (const { body } of restoreParts(copy, `bench-${Date.now()}`)) await post(origin, '/api/changes', body);
  return { ms: performance.now() - t0, stored: copy };
}

// Cold start: a new page, navigation to the dashboard's figure cards drawn, then the next frame;
// and to the whole shop in memory with the frame taking input (the menu drawn, nothing inert).
// The dashboard comes from the start view kept at the last save when there is one.
async function coldStart(context, origin) {
  const page = await context.newPage();
  await page.addInitScript(() => {
    const frameDone = (key) => {
      const at = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        const doc = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/state'));
        window[key] = { drawn: at, frame: performance.now(), state: doc ? doc.responseEnd : NaN };
      }, 0));
    };
    let drawn = false;
    const obs = new MutationObserver(() => {
      if (!drawn && document.querySelector('#content .stat')) {
        drawn = true;
        window.__fromView = document.querySelector('.window').inert;
        frameDone('__dashboardDrawn');
      }
      if (document.querySelector('#sidebar .navbtn') && !document.querySelector('.window').inert) {
        obs.disconnect();
        frameDone('__shopReady');
      }
    });
    obs.observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${origin}/`);
  const t = await page.waitForFunction(() => window.__dashboardDrawn && window.__shopReady
    && { ...window.__dashboardDrawn, ready: window.__shopReady.frame, state: window.__shopReady.state, fromView: window.__fromView }, null, { timeout: 120000 }).then((h) => h.jsonValue());
  await page.close();
  return t;
}

// Signs in and keeps the start view: what the owner's last save leaves for the next start.
async function keepView(context, origin) {
  const page = await signedInPage(context, origin);
  for (let tries = 0; ; tries++) {
    const kept = await page.evaluate(async () => {
      const view = JSON.parse(localStorage.getItem('ravik_garments_shop_start_view_v1') || 'null');
      const res = await fetch('/api/heartbeat', { method: 'POST', cache: 'no-store' });
      return view !== null && view.revision === (await res.json()).revision;
    });
    if (kept) break;
    if (tries > 600) throw new Error('no start view was kept');
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.close();
}

// One new sale through the counter: a product scanned onto the bill, then save click to the toast
// that follows the draw, then the frame.
async function newSale(page, i) {
  await page.evaluate(() => {
    document.querySelector('[data-quick="sale"]').click();
  });
  await page.locator('#modal:not(.hidden) #modalForm').waitFor();
  await page.locator('#billSearch').focus();
  await page.keyboard.type(String(100001 + (i % 3000)));
  await page.keyboard.press('Enter');
  await page.locator('#billLines tr').first().waitFor();
  return page.evaluate(() => new Promise((resolve) => {
    const toast = document.getElementById('toast');
    toast.textContent = '';
    toast.classList.add('hidden');
    performance.clearResourceTimings();
    const t0 = performance.now();
    const obs = new MutationObserver(() => {
      if (toast.textContent !== 'সংরক্ষণ হয়েছে' || toast.classList.contains('hidden')) return;
      obs.disconnect();
      const drawn = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        const post = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/changes'));
        resolve({ drawn: drawn - t0, frame: performance.now() - t0, commit: post ? post.duration : NaN });
      }, 0));
    });
    obs.observe(toast, { childList: true, characterData: true, subtree: true, attributes: true });
    document.querySelector('#modalForm button[type="submit"]').click();
  }));
}

// The whole-document save of before, in the same page: JSON text of the shop, POST /api/state.
async function wholeSave(page, origin) {
  return page.evaluate(async (o) => {
    const res = await fetch(`${o}/api/state`, { cache: 'no-store' });
    const doc = JSON.parse(await res.text());
    const t0 = performance.now();
    const body = JSON.stringify(doc);
    const bytes = new TextEncoder().encode(body).length;
    if (bytes > 26214400) return { bytes, refused: true, ms: performance.now() - t0 };
    const r = await fetch(`${o}/api/state`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    await r.text();
    return { bytes, ok: r.ok, ms: performance.now() - t0 };
  }, origin);
}

const loadBefore = loadavg()[0];
const rows = [];
const dir = mkdtempSync(join(tmpdir(), 'gs-bench-store-'));
const browser = await launchBrowser();
try {
  for (const years of [1, ...YEARS]) {
    const whole = years === 1;
    const { doc, photos } = whole ? { doc: makeShop({ years: SCALE, products: 800 }), photos: 0 } : shop(years);
    if (whole) doc.products.forEach((p) => { p.openingStock = 1000000; });
    process.stderr.write(`${years} y: ${doc.sales.length} sales, ${doc.products.length} products, ${photos} photos\n`);
    const host = await startHost({ account: accountDocument(TEST_ACCOUNT) });
    try {
      const row = { years, sales: doc.sales.length, products: doc.products.length, photos };
      const context = await browser.newContext({ viewport: { width: 1200, height: 740 }, acceptDownloads: true });
      if (years === 5) {
        // The 5-year backup restored through the page, then compared after a reload.
        const path = join(dir, `backup-${years}.json`);
        await writeBackup(path, doc);
        const page = await signedInPage(context, host.origin);
        const t0 = performance.now();
        await page.locator('#restoreInput').setInputFiles(path);
        await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'রিস্টোর সম্পন্ন', null, { timeout: 600000, polling: 100 });
        row.restore = performance.now() - t0;
        await page.close();
        rmSync(path);
      } else {
        row.direct = (await storeDirect(host.origin, doc)).ms;
      }
      // The first start of a browser profile has no start view (a context of its own, nothing
      // kept); the later ones have the one kept.
      const fresh = await browser.newContext({ viewport: { width: 1200, height: 740 } });
      row.first = await coldStart(fresh, host.origin);
      await fresh.close();
      await keepView(context, host.origin);
      const cold = [];
      for (let i = 0; i < 3; i++) cold.push(await coldStart(context, host.origin));
      row.cold = median(cold.map((c) => c.frame));
      row.coldReady = median(cold.map((c) => c.ready));
      row.coldState = median(cold.map((c) => c.state));
      row.fromView = cold.every((c) => c.fromView);
      if (years === 5) {
        // Records equal after the reload: the stored shop is the backup's, pictures by address.
        const stored = await hostState(host.origin);
        const same = stored.sales.length === doc.sales.length
          && JSON.stringify(stored.sales) === JSON.stringify(doc.sales)
          && stored.products.every((p, i) => (p.photo ? p.photo.startsWith('/api/pictures/') : !doc.products[i].photo)
            && JSON.stringify({ ...p, photo: '' }) === JSON.stringify({ ...doc.products[i], photo: '' }));
        row.equal = same ? 'equal' : 'DIFFERENT';
      }
      const page = await signedInPage(context, host.origin);
      const sales = [];
      for (let i = 0; i < RUNS; i++) sales.push(await newSale(page, i));
      row.saleDrawn = median(sales.map((s) => s.drawn));
      row.saleFrame = median(sales.map((s) => s.frame));
      row.commit = median(sales.map((s) => s.commit));
      // The floor on this machine: a request the host answers without writing anything.
      row.floor = median(await page.evaluate(async () => {
        const out = [];
        for (let i = 0; i < 7; i++) {
          const t0 = performance.now();
          await (await fetch('/api/heartbeat', { cache: 'no-store' })).text();
          out.push(performance.now() - t0);
        }
        return out;
      }));
      const w = await wholeSave(page, host.origin);
      row.wholeBytes = w.bytes;
      row.whole = w.refused ? undefined : w.ms;
      row.wholeAnswer = w.refused ? 'over the limit: refused' : (w.ok ? 'stored' : 'failed');
      await context.close();
      rows.push(row);
      process.stderr.write(`${JSON.stringify(row)}\n`);
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
console.log(`One new sale, save click to durable commit to page drawn (median of ${RUNS}); cold start to the dashboard drawn (median of 3);`);
console.log('the whole-document save of the same shop (JSON text + POST /api/state, as every save did before) beside it.');
console.log('"commit" is the change batch\'s request alone (sent, written durably, answered); "floor" a keep-alive request.');
console.log('Cold start: "dashboard" drawn (from the start view kept at the last save: "view" yes/no), "ready" the whole shop in');
console.log('memory and the frame taking input, "GET" when the whole document had arrived; "first" the dashboard of a browser\'s');
console.log('very first start (nothing kept, drawn from the records).');
console.log(`${pad('shop', 9)}${lpad('sales', 8)}${lpad('products', 9)}${lpad('photos', 7)}${lpad('sale: drawn', 13)}${lpad('+frame', 9)}${lpad('commit', 9)}${lpad('floor', 8)}`
  + `${lpad('dashboard', 11)}${lpad('view', 5)}${lpad('ready', 9)}${lpad('GET', 9)}${lpad('first', 9)}${lpad('document', 11)}${lpad('whole save', 12)}  restore`);
for (const r of rows) {
  const restore = r.restore !== undefined ? `${(r.restore / 1000).toFixed(1)} s through the page (${r.equal} after reload)`
    : `${(r.direct / 1000).toFixed(1)} s set up from node in parts`;
  console.log(`${pad(`${r.years} year${r.years > 1 ? 's' : ''}`, 9)}${lpad(r.sales, 8)}${lpad(r.products, 9)}${lpad(r.photos, 7)}`
    + `${lpad(ms(r.saleDrawn), 13)}${lpad(ms(r.saleFrame), 9)}${lpad(ms(r.commit), 9)}${lpad(ms(r.floor), 8)}`
    + `${lpad(ms(r.cold), 11)}${lpad(r.fromView ? 'yes' : 'no', 5)}${lpad(ms(r.coldReady), 9)}${lpad(ms(r.coldState), 9)}${lpad(ms(r.first.frame), 9)}${lpad(mib(r.wholeBytes), 11)}`
    + `${lpad(r.whole === undefined ? 'refused' : ms(r.whole), 12)}  ${restore}`);
}
console.log(`Machine: ${cpus().length} cores, load average ${loadBefore.toFixed(1)} at the start and ${loadavg()[0].toFixed(1)} at the end of the run.`);
console.log(`Targets: a new sale < 50 ms at 5 and 10 years; cold start < 1.5 s at 5 years. Host body limit ${LIMIT} bytes.`);
