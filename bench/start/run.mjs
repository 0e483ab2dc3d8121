// A start and a sale on a shop of years, this tree beside a reference build of the application
// (by default the code on `main`) in one run, in Chromium:
//   - cold start: a reload of the signed-in window, from the navigation to the first dashboard
//     on the screen (a kept start view, or the dashboard drawn from the records) and to the live
//     frame (the menu drawn once the records are in, the frame taking input), median;
//   - the page's JS heap once live (after a garbage collection);
//   - a counter sale: F9 to the host's reply, and F9 to the sales list drawn with the new bill
//     (the next frame), median.
// Desktop mode against the real host with the 5- and 10-year shops; browser mode (the bundle
// from a static server on another origin, the shop in IndexedDB) with the 3-year shop and the CPU
// slowed 4x (Chromium's CPU throttling) as a stand-in for a phone.
//
//   make build && scripts/isolated node bench/start/run.mjs [--ref main] [--runs 5] [--sales 9]
//     [--years 5,10] [--browser-years 3]
//
// The shop: bench/save-size/shop.js's busyShop (50 bills a day, 3,000 products, 1,800 customers).
// The host is this tree's binary for both columns; the reference's page and script are served in
// place of the embedded ones, so only the browser application differs. The columns alternate
// run by run, so both meet the same load of the machine.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { startHost, ROOT } from '../../e2e/lib/host.js';
import { startStatic, BUNDLE_DIR } from '../../e2e/lib/static.js';
import { accountDocument, TEST_ACCOUNT, ACCOUNT_KEY } from '../../e2e/lib/index.js';
import { Gate } from '../../e2e/lib/gate.js';
import { busyShop } from '../save-size/shop.js';
import { referenceBundle, routeBundle } from '../lib/reference.mjs';
import { endingToday, keepFigures } from '../lib/daily.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const REF = arg('ref', 'main');
const RUNS = Number(arg('runs', 5));
const SALES = Number(arg('sales', 9));
const YEARS = arg('years', '5,10').split(',').filter(Boolean).map(Number);
const BROWSER_YEARS = Number(arg('browser-years', 3));
const THROTTLE = 4;
const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The shop of `years`, with stock enough for the sales the bench makes (years of sales have sold
// the generated opening stock many times over, and a sale short of stock is refused), its newest
// day today.
function shopOf(years) {
  const doc = busyShop(years);
  for (const p of doc.products) p.openingStock = 100000;
  return endingToday(doc);
}

// In every page: the time of the first dashboard figure card on the screen, of the live frame
// (the menu drawn, which happens once the records are in, and the frame not inert), and of the
// host's replies to change batches; each "on the screen" is the next frame after the change.
function watchStart() {
  const frame = (key) => requestAnimationFrame(() => setTimeout(() => { window.__start[key] = performance.now(); }, 0));
  window.__start = { view: null, live: null };
  let viewSeen = false;
  let liveSeen = false;
  new MutationObserver(() => {
    if (!viewSeen && document.querySelector('#content .stat')) { viewSeen = true; frame('view'); }
    const w = document.querySelector('.window');
    if (!liveSeen && document.querySelector('#sidebar .navbtn') && w && !w.inert && !document.body.classList.contains('shop-loading')) {
      liveSeen = true;
      frame('live');
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'inert'] });
  const orig = window.fetch;
  window.__replies = [];
  window.fetch = async (...a) => {
    const res = await orig(...a);
    if (String(a[0]).includes('/api/changes') && (a[1] || {}).method === 'POST') window.__replies.push(performance.now());
    return res;
  };
}

// One browser context per column: its own localStorage (the kept start view) and IndexedDB.
async function column(browser, bundle, { origin, shop, mode }) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  if (bundle) await routeBundle(context, bundle);
  await context.addInitScript(watchStart);
  if (mode === 'browser') {
    await context.addInitScript(([key, text]) => {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, text);
    }, [ACCOUNT_KEY, JSON.stringify(accountDocument(TEST_ACCOUNT))]);
  }
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  await page.goto(`${origin}/`);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 300000 });
  if (mode === 'browser') {
    await storeInIndexedDB(page, shop);
    await page.reload();
    await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 300000 });
  }
  const gate = new Gate(page);
  await gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
  await page.locator('#authGate').waitFor({ state: 'hidden', timeout: 300000 });
  const cdp = await context.newCDPSession(page);
  return { context, page, cdp, mode };
}

// The shop stored in browser mode's database as the application keeps it (one record per key).
function storeInIndexedDB(page, doc) {
  return page.evaluate((d) => new Promise((resolve, reject) => {
    const lists = ['products', 'suppliers', 'customers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses', 'closings'];
    // At the version the page left: the page opened it first. Its query digests are dropped
    // (the meta names no digest shape), so the page answers from the rows until it saves them.
    const req = indexedDB.open('RavikGarmentsShopDB');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const stores = ['app', 'records', 'members', 'digests'].filter((n) => req.result.objectStoreNames.contains(n));
      const tx = req.result.transaction(stores, 'readwrite');
      tx.objectStore('records').clear();
      tx.objectStore('members').clear();
      if (stores.includes('digests')) tx.objectStore('digests').clear();
      for (const [k, v] of Object.entries(d)) {
        if (lists.includes(k) && Array.isArray(v)) v.forEach((record, pos) => tx.objectStore('records').put({ pos, record }, [k, record.id]));
        else tx.objectStore('members').put(v, k);
      }
      tx.objectStore('app').put({ keys: Object.keys(d), revision: 1 }, 'meta');
      tx.oncomplete = () => { req.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), doc);
}

// A reload once the window has settled (the start view of this revision kept, where the build
// keeps one): times on the page's clock from the navigation, and the JS heap once live.
async function coldStart({ page, cdp }) {
  await sleep(2500);
  await page.reload();
  await page.waitForFunction(() => window.__start.live !== null, null, { timeout: 300000 });
  const { view, live } = await page.evaluate(() => window.__start);
  // Whether the page started from the kept figures, holding the recent records only.
  const held = await page.evaluate(() => {
    const detail = {};
    window.dispatchEvent(new CustomEvent('gs:held', { detail }));
    return typeof detail.from === 'string';
  });
  await sleep(1500);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return { view, live, heap: usedSize, held };
}

// One sale at the counter: a product scanned, the bill dated on the shop's newest day (so it
// heads the list), then F9; resolves to [F9 -> host's reply, F9 -> list drawn] in ms. Both
// columns sell on one host, so a window hears of the other's bills through its keep-alive: a
// sale starts once the other column's last bill has been drawn in (`after`, its number), so
// that no catch-up with the other window runs during the sale or takes its proposed number.
async function counterSale(col, code, day, after = null) {
  if (after) {
    await col.page.waitForFunction((inv) => document.getElementById('content').textContent.includes(inv), after, { timeout: 30000 });
  }
  const [reply, drawn, fault, invoice] = await trySale(col, code, day);
  if (fault) throw new Error(`the sale was not drawn: ${fault}`);
  col.lastInvoice = invoice;
  return [reply, drawn];
}

async function trySale({ page, mode }, code, day) {
  if (!(await page.locator('#addSale').count())) {
    await page.locator('#sidebar [data-page="sales"]').click();
  }
  await page.locator('#addSale').click();
  const search = page.locator('#billSearch');
  await search.waitFor();
  await search.fill(code);
  await search.press('Enter');
  await page.locator('#billLines tr').first().waitFor();
  await page.locator('#modalBody [name="date"]').fill(day);
  await page.locator('#modalBody [name="time"]').fill('23:59');
  await sleep(300);
  return page.evaluate((viaHost) => new Promise((resolve) => {
    const invoice = document.querySelector('#modalBody [name="invoice"]').value;
    const content = document.getElementById('content');
    const replies = window.__replies.length;
    let t0 = 0;
    const obs = new MutationObserver(() => {
      // This sale's own reply first (browser mode saves into IndexedDB: no reply to wait for).
      if (viaHost && window.__replies.length <= replies) return;
      const cell = [...content.querySelectorAll('tr[data-id], .card[data-id], [data-id]')].find((el) => el.textContent.includes(invoice));
      if (!cell) return;
      obs.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        const t1 = performance.now();
        resolve([window.__replies.length > replies ? window.__replies[replies] - t0 : null, t1 - t0, null, invoice]);
      }, 0));
    });
    obs.observe(content, { childList: true, subtree: true, characterData: true });
    // A sale refused (its message shown in the form) or never drawn ends the run with the cause.
    setTimeout(() => { obs.disconnect(); resolve([null, null, document.querySelector('#modalBody .form-error')?.textContent || 'not drawn']); }, 60000);
    t0 = performance.now();
    document.getElementById('billSearch').dispatchEvent(new KeyboardEvent('keydown', { key: 'F9', bubbles: true, cancelable: true }));
  }), mode !== 'browser');
}

async function desktop(browser, refBundle, years) {
  const doc = shopOf(years);
  const host = await startHost({ state: doc, account: accountDocument(TEST_ACCOUNT) });
  const out = { label: `desktop, ${years} years (${doc.sales.length} sales)`, rows: {} };
  try {
    // The stored document becomes rows with its first change batch, which leaves the figures
    // kept: every start measured below reads them (told in the output), none counts years of records.
    await keepFigures(host.origin, doc);
    const cols = [await column(browser, null, { origin: host.origin }), await column(browser, refBundle, { origin: host.origin })];
    try {
      const runs = cols.map(() => []);
      for (let i = 0; i < RUNS; i++) for (const [c, col] of cols.entries()) runs[c].push(await coldStart(col));
      out.kept = runs[0].filter((run) => run.held).length;
      // No navigation from here on: the reference's bundle routes are taken away, so its sales do
      // not pass through the browser's request interception (each request waits for this process).
      for (const col of cols) await col.context.unrouteAll();
      // This tree's sales first, then the reference's, its window closed meanwhile: a reference
      // that keeps no figures leaves them behind with each bill, which would make this tree's
      // window read the shop whole again in the middle of its own sales. The reference's first
      // sale waits until this tree's last bill is drawn in (no catch-up runs during a sale).
      const sales = cols.map(() => []);
      for (const [c, col] of cols.entries()) {
        for (let i = 0; i < SALES; i++) {
          sales[c].push(await counterSale(col, doc.products[(i * 37) % doc.products.length].barcode, doc.sales[0].date, i === 0 && c === 1 ? cols[0].lastInvoice : null));
        }
        if (c === 0) await col.context.close();
      }
      out.rows = rowsOf(runs, sales);
    } finally {
      for (const col of cols) await col.context.close().catch(() => {});
    }
  } finally {
    await host.stop();
  }
  return out;
}

async function browserMode(browser, refBundle, years) {
  const doc = shopOf(years);
  const web = await startStatic({ dir: BUNDLE_DIR });
  const out = { label: `browser mode, ${years} years (${doc.sales.length} sales), CPU slowed ${THROTTLE}x`, rows: {} };
  try {
    const cols = [await column(browser, null, { origin: web.origin, shop: doc, mode: 'browser' }),
      await column(browser, refBundle, { origin: web.origin, shop: doc, mode: 'browser' })];
    try {
      // A first save: the kept start view needs a stored revision that this window wrote.
      for (const col of cols) {
        await col.page.waitForFunction(() => window.__start.live !== null, null, { timeout: 300000 });
        await counterSale(col, doc.products[0].barcode, doc.sales[0].date);
        await col.cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
      }
      const runs = cols.map(() => []);
      for (let i = 0; i < RUNS; i++) for (const [c, col] of cols.entries()) runs[c].push(await coldStart(col));
      out.kept = runs[0].filter((run) => run.held).length;
      out.rows = rowsOf(runs, null);
    } finally {
      for (const col of cols) await col.context.close();
    }
  } finally {
    await web.stop();
  }
  return out;
}

function rowsOf(runs, sales) {
  const pick = (c, key) => median(runs[c].map((r) => r[key]).filter((v) => v !== null));
  const rows = {
    'navigation to a dashboard drawn': [pick(0, 'view'), pick(1, 'view')],
    'navigation to the live frame': [pick(0, 'live'), pick(1, 'live')],
    'page JS heap (MiB)': [pick(0, 'heap') / 1048576, pick(1, 'heap') / 1048576],
  };
  if (sales) {
    rows['counter sale: F9 to the host\'s reply'] = [median(sales[0].map((s) => s[0])), median(sales[1].map((s) => s[0]))];
    rows['counter sale: F9 to the list drawn'] = [median(sales[0].map((s) => s[1])), median(sales[1].map((s) => s[1]))];
  }
  return rows;
}

const dir = mkdtempSync(join(tmpdir(), 'gs-start-bench-'));
const browser = await launchBrowser();
try {
  if (!existsSync(join(ROOT, 'build', 'garments-shop'))) throw new Error('run make build first');
  const refBundle = referenceBundle(REF, dir);
  const results = [];
  for (const years of YEARS) results.push(await desktop(browser, refBundle, years));
  if (BROWSER_YEARS > 0) results.push(await browserMode(browser, refBundle, BROWSER_YEARS));
  const fmt = (name, v) => (v === null || Number.isNaN(v) ? '—' : name.includes('MiB') ? `${v.toFixed(1)}` : `${v.toFixed(0)} ms`);
  console.log(`median of ${RUNS} starts and ${SALES} sales; reference: ${REF}`);
  console.log(`  ${''.padEnd(42)}${REF.padStart(10)}${'this'.padStart(10)}`);
  for (const { label, rows, kept } of results) {
    console.log(kept === undefined ? label : `${label}; this tree's starts from the kept figures: ${kept} of ${RUNS}`);
    for (const [name, [now, ref]] of Object.entries(rows)) console.log(`  ${name.padEnd(42)}${fmt(name, ref).padStart(10)}${fmt(name, now).padStart(10)}`);
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
