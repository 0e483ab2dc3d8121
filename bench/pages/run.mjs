// The pages of a shop of years (5 by default) in Chromium against the real host, each figure beside the same
// figure of a reference build of the application (by default the code on `main`), in one run:
//   - every menu page: click on its menu button to the page drawn (the next frame), median;
//   - a keystroke in a list's search field to the filtered list drawn, median over the typing
//     of a bill number, a phone and a code (the reference has no search: "—");
//   - a saved customer, payment and expense: click on "সংরক্ষণ" to the host's reply, median;
//   - the report page: a click on a period to its figures and charts drawn, its first click and the
//     median of the next ones (the reference has no periods: its one report page draw stands beside it);
//   - the stock page: a click on a style's "গ্রিড" to its grid drawn (the reference has none: "—").
//
//   make build && scripts/isolated node bench/pages/run.mjs [--ref main] [--runs 5] [--years 5] [--rounds 2]
//
// The two builds are measured in turn, `--rounds` times each (reference, this, reference, this…),
// and each figure is the median of all its samples: a machine whose load changes during the run
// weighs on both columns alike.
//
// The shop: 50 bills a day with 1-3 items, 3,000 products (100 styles of 6 sizes × 5 colours),
// 1,800 customers, 60 suppliers, a payment and an expense for every few days (bench/save-size/shop.js),
// its newest day today and its figures kept with it (bench/lib/daily.mjs), so a page that starts
// from the kept figures holds the recent days and asks the host for the rest. The reference build is
// the application's bundle made from `--ref` in a temporary folder; the host is the same binary
// for both (the bundle of the reference is served in place of the embedded one), so only the
// browser application differs.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { startHost, ROOT } from '../../e2e/lib/host.js';
import { accountDocument, TEST_ACCOUNT } from '../../e2e/lib/index.js';
import { Gate } from '../../e2e/lib/gate.js';
import { busyShop } from '../save-size/shop.js';
import { referenceBundle, referenceLedger, routeBundle } from '../lib/reference.mjs';
import { recountFigures } from '../../web/src/ledger.js';
import { endingToday, keepFigures } from '../lib/daily.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const REF = arg('ref', 'main');
const RUNS = Number(arg('runs', 5));
const ROUNDS = Math.max(1, Number(arg('rounds', 2)));
const YEARS = Number(arg('years', 5));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The products as a shop of styles: 30 variants a style, sizes across and colours down.
const STYLE_SIZES = ['S', 'M', 'L', 'XL', 'XXL', '40'];
const STYLE_COLORS = ['নীল', 'কালো', 'সাদা', 'মেরুন', 'সবুজ'];
function styled(doc) {
  const names = [...new Set(doc.products.map((p) => p.name))];
  doc.products.forEach((p, i) => {
    const style = Math.floor(i / 30);
    Object.assign(p, {
      name: `${names[style % names.length]} ${style + 1}`, category: doc.products[style % doc.products.length].category,
      size: STYLE_SIZES[i % 6], color: STYLE_COLORS[Math.floor(i / 6) % 5],
    });
  });
}


const PAGES = ['dashboard', 'products', 'stock', 'sales', 'purchases', 'returns', 'customers', 'suppliers', 'payments', 'dues', 'employees', 'expenses', 'dayend', 'reports'];
const SEARCHES = { sales: 'GMS-45001', customers: '01700001234', products: 'GM-2345', stock: '100999', payments: 'ক্রেতা 17', expenses: 'বিল' };


async function measure(browser, doc, bundle, recount) {
  const host = await startHost({ state: doc, account: accountDocument(TEST_ACCOUNT) });
  const context = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  try {
    // The figures kept with the shop before the page first opens it: the page starts from them,
    // holding the recent days (as a shop in daily use), and asks the host for older records.
    await keepFigures(host.origin, doc, recount);
    if (bundle) await routeBundle(context, bundle);
    // The time of the host's reply to every change batch, on the page's clock.
    await context.addInitScript(() => {
      const orig = window.fetch;
      window.__replies = [];
      window.__sent = [];
      // Questions to the host under way (a list's rows, older records), for the figures that wait for them.
      window.__asking = 0;
      window.fetch = async (...a) => {
        const batch = String(a[0]).includes('/api/changes') && (a[1] || {}).method === 'POST';
        const asks = String(a[0]).includes('/api/query');
        if (batch) window.__sent.push(performance.now());
        if (asks) window.__asking++;
        try {
          const res = await orig(...a);
          // The answer's body read in full (the page reads it next).
          if (asks) await res.clone().arrayBuffer();
          return res;
        } finally {
          if (batch) window.__replies.push(performance.now());
          if (asks) setTimeout(() => { window.__asking--; }, 0);
        }
      };
    });
    const page = await context.newPage();
    page.on('dialog', (d) => d.accept());
    await page.goto(`${host.origin}/`);
    await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
    const gate = new Gate(page);
    await gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
    await gate.waitHidden();
    await page.waitForFunction(() => !document.body.classList.contains('shop-loading'));
    // Whether the page started from the kept figures, holding the recent records only.
    const held = await page.evaluate(() => {
      const detail = {};
      window.dispatchEvent(new CustomEvent('gs:held', { detail }));
      return typeof detail.from === 'string';
    });

    // Each figure ends at the next frame after the work, once nothing on the page waits for the
    // host (a list asking for its rows, a report fetching older records): the page is then on the
    // screen as the owner reads it.
    await page.evaluate(() => {
      window.__settled = async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const busy = () => window.__asking > 0 || document.querySelector('#content [data-report-wait]');
        do {
          await frame();
          while (busy()) await new Promise((r) => setTimeout(r, 2));
        } while (busy());
        // An answer drawn on the frame after the question ended.
        await frame();
      };
    });
    const click = (id) => page.evaluate(async (pid) => {
      const t0 = performance.now();
      document.querySelector(`#sidebar [data-page="${pid}"]`).click();
      await window.__settled();
      return performance.now() - t0;
    }, id);
    const pages = {};
    for (const id of PAGES) {
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        await click(id === 'dashboard' ? 'employees' : 'dashboard');
        times.push(await click(id));
      }
      pages[id] = times;
    }

    const keys = {};
    for (const [id, text] of Object.entries(SEARCHES)) {
      await click(id);
      const times = await page.evaluate(async (t) => {
        // The stock page opens by styles, with a search of its own; the reference has the list's.
        const input = document.querySelector('#content [data-list-search], #content [data-style-search]');
        if (!input) return null;
        const out = [];
        for (let i = 1; i <= t.length; i++) {
          const t0 = performance.now();
          input.value = t.slice(0, i);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await window.__settled();
          out.push(performance.now() - t0);
        }
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await window.__settled();
        return out;
      }, text);
      keys[id] = times;
    }

    // A change of the report's period, drawn with its charts; the reference has no periods.
    const periods = {};
    await click('reports');
    const hasPeriods = await page.evaluate(() => Boolean(document.querySelector('#content [data-period]')));
    for (const id of hasPeriods ? ['today', 'yesterday', 'week', 'month', 'lastMonth', 'year', 'all'] : []) {
      const times = [];
      for (let i = 0; i < RUNS + 1; i++) {
        times.push(await page.evaluate(async (pid) => {
          const other = document.querySelector(`#content [data-period="${pid === 'month' ? 'today' : 'month'}"]`);
          other.click();
          await window.__settled();
          const t0 = performance.now();
          document.querySelector(`#content [data-period="${pid}"]`).click();
          await window.__settled();
          return performance.now() - t0;
        }, id));
      }
      // The first click apart: a period whose older records are fetched pays for them then.
      periods[`${id}, first click`] = [times[0]];
      periods[id] = times.slice(1);
    }
    // A style's grid opened on the stock page (by styles); the reference has no grid.
    let grid = null;
    await click('stock');
    if (await page.evaluate(() => Boolean(document.querySelector('#content [data-action="grid"]')))) {
      const times = [];
      for (let i = 0; i < RUNS * 2; i++) {
        times.push(await page.evaluate(async () => {
          const t0 = performance.now();
          document.querySelector('#content [data-action="grid"]').click();
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - t0;
        }));
      }
      grid = median(times.filter((_, i) => i % 2 === 0)); // the openings (every other click closes it)
    }

    // A first save before the saves are measured (its form's first opening is not one of them).
    await click('expenses');
    await page.locator('#addExpense').click();
    await page.locator('#modal:not(.hidden)').waitFor();
    await page.locator('#modalBody [name="amount"]').fill('1');
    await page.locator('#modalForm button[type="submit"]').click();
    await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'সংরক্ষণ হয়েছে', null, { timeout: 120000 });
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });

    const saves = {};
    const forms = [
      ['customers', 'addCustomer', { name: 'নতুন ক্রেতা', phone: '01799999999' }],
      ['payments', 'addPay', { amount: '250' }],
      ['expenses', 'addExpense', { title: 'চা', amount: '120' }],
    ];
    for (const [id, button, values] of forms) {
      await click(id);
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        await page.locator(`#${button}`).click();
        await page.locator('#modal:not(.hidden)').waitFor();
        for (const [k, v] of Object.entries(values)) await page.locator(`#modalBody [name="${k}"]`).fill(`${v}`);
        const t = await page.evaluate(async () => {
          const before = window.__replies.length;
          const t0 = performance.now();
          document.querySelector('#modalForm button[type="submit"]').click();
          while (window.__replies.length === before) await new Promise((r) => setTimeout(r, 1));
          return [window.__sent[before] - t0, window.__replies[before] - t0];
        });
        times.push(t);
        await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'সংরক্ষণ হয়েছে');
        await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      }
      saves[id] = { sent: times.map((x) => x[0]), reply: times.map((x) => x[1]) };
    }
    return { pages, keys, saves, periods, grid, held };
  } finally {
    await context.close();
    await host.stop();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'gs-pages-bench-'));
const browser = await launchBrowser();
try {
  if (!existsSync(join(ROOT, 'build', 'garments-shop'))) throw new Error('run make build first');
  const doc = endingToday(busyShop(YEARS, { shape: styled }));
  console.log(`${YEARS}-year shop: ${doc.sales.length} sales, ${doc.products.length} products, ${doc.customers.length} customers, `
    + `${doc.payments.length} payments, ${doc.expenses.length} expenses; median of ${RUNS} × ${ROUNDS} rounds; reference: ${REF}`);
  const bundle = referenceBundle(REF, dir);
  // Each build starts from figures counted by its own rules.
  const { recountFigures: refRecount } = await referenceLedger(dir);
  // Every sample of every round, then one median per figure.
  const merge = (all) => {
    const cat = (get) => {
      const xs = all.map(get);
      return xs.some((x) => !x) ? null : median(xs.flat());
    };
    const out = { pages: {}, keys: {}, saves: {} };
    for (const id of PAGES) out.pages[id] = cat((m) => m.pages[id]);
    for (const id of Object.keys(SEARCHES)) out.keys[id] = cat((m) => m.keys[id]);
    for (const id of Object.keys(all[0].saves)) out.saves[id] = { sent: cat((m) => m.saves[id].sent), reply: cat((m) => m.saves[id].reply) };
    out.periods = {};
    for (const id of Object.keys(all[0].periods)) out.periods[id] = cat((m) => m.periods[id]);
    out.grid = cat((m) => m.grid);
    return out;
  };
  const refs = [];
  const nows = [];
  for (let r = 0; r < ROUNDS; r++) {
    refs.push(await measure(browser, doc, bundle, refRecount));
    nows.push(await measure(browser, doc, null, recountFigures));
  }
  const ref = merge(refs);
  const now = merge(nows);
  console.log(`pages held the recent records only: reference ${refs.filter((m) => m.held).length} of ${ROUNDS}, this ${nows.filter((m) => m.held).length} of ${ROUNDS}`);
  const ms = (v) => (v === null || v === undefined ? '—' : `${v.toFixed(0)} ms`);
  const line = (name, a, b) => console.log(`  ${name.padEnd(34)}${ms(a).padStart(10)}${ms(b).padStart(10)}`);
  console.log(`  ${''.padEnd(34)}${REF.padStart(10)}${'this'.padStart(10)}`);
  console.log('click to drawn');
  for (const id of PAGES) line(id, ref.pages[id], now.pages[id]);
  console.log('report: click on a period to its figures and charts drawn (reference: its report page drawn)');
  for (const id of Object.keys(now.periods)) line(id, ref.periods[id] ?? ref.pages.reports, now.periods[id]);
  console.log('stock by styles: click on a style\'s "গ্রিড" to its grid drawn');
  line('a style\'s grid (30 variants)', ref.grid, now.grid);
  console.log('keystroke to filtered list drawn');
  for (const id of Object.keys(SEARCHES)) line(id, ref.keys[id], now.keys[id]);
  console.log('save click to the request sent');
  for (const id of Object.keys(now.saves)) line(id, ref.saves[id].sent, now.saves[id].sent);
  console.log('save click to the host\'s reply');
  for (const id of Object.keys(now.saves)) line(id, ref.saves[id].reply, now.saves[id].reply);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
