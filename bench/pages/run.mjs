// The pages of a 5-year shop in Chromium against the real host, each figure beside the same
// figure of a reference build of the application (by default the code on `main`), in one run:
//   - every menu page: click on its menu button to the page drawn (the next frame), median;
//   - a keystroke in a list's search field to the filtered list drawn, median over the typing
//     of a bill number, a phone and a code (the reference has no search: "—");
//   - a saved customer, payment and expense: click on "সংরক্ষণ" to the host's reply, median.
//
//   make build && scripts/isolated node bench/pages/run.mjs [--ref main] [--runs 5] [--years 5]
//
// The shop: 50 bills a day with 1-3 items, 3,000 products, 1,800 customers, 60 suppliers,
// a payment and an expense for every few days (bench/save-size/shop.js). The reference build is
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
import { referenceBundle, routeBundle } from '../lib/reference.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const REF = arg('ref', 'main');
const RUNS = Number(arg('runs', 5));
const YEARS = Number(arg('years', 5));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const PAGES = ['dashboard', 'products', 'stock', 'sales', 'purchases', 'returns', 'customers', 'suppliers', 'payments', 'employees', 'expenses', 'reports'];
const SEARCHES = { sales: 'GMS-45001', customers: '01700001234', products: 'GM-2345', stock: '100999', payments: 'ক্রেতা 17', expenses: 'বিল' };


async function measure(browser, doc, bundle) {
  const host = await startHost({ state: doc, account: accountDocument(TEST_ACCOUNT) });
  const context = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  try {
    if (bundle) await routeBundle(context, bundle);
    // The time of the host's reply to every change batch, on the page's clock.
    await context.addInitScript(() => {
      const orig = window.fetch;
      window.__replies = [];
      window.__sent = [];
      window.fetch = async (...a) => {
        const batch = String(a[0]).includes('/api/changes') && (a[1] || {}).method === 'POST';
        if (batch) window.__sent.push(performance.now());
        const res = await orig(...a);
        if (batch) window.__replies.push(performance.now());
        return res;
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

    // Each figure ends at the next frame after the work: the page is then on the screen.
    const click = (id) => page.evaluate(async (pid) => {
      const t0 = performance.now();
      document.querySelector(`#sidebar [data-page="${pid}"]`).click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, id);
    const pages = {};
    for (const id of PAGES) {
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        await click(id === 'dashboard' ? 'employees' : 'dashboard');
        times.push(await click(id));
      }
      pages[id] = median(times);
    }

    const keys = {};
    for (const [id, text] of Object.entries(SEARCHES)) {
      await click(id);
      const times = await page.evaluate(async (t) => {
        const input = document.querySelector('#content [data-list-search]');
        if (!input) return null;
        const out = [];
        for (let i = 1; i <= t.length; i++) {
          const t0 = performance.now();
          input.value = t.slice(0, i);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          out.push(performance.now() - t0);
        }
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return out;
      }, text);
      keys[id] = times ? median(times) : null;
    }

    // The first change batch after the shop was imported turns the stored document into rows:
    // made once before anything is measured.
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
      saves[id] = { sent: median(times.map((x) => x[0])), reply: median(times.map((x) => x[1])) };
    }
    return { pages, keys, saves };
  } finally {
    await context.close();
    await host.stop();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'gs-pages-bench-'));
const browser = await launchBrowser();
try {
  if (!existsSync(join(ROOT, 'build', 'garments-shop'))) throw new Error('run make build first');
  const doc = busyShop(YEARS);
  console.log(`${YEARS}-year shop: ${doc.sales.length} sales, ${doc.products.length} products, ${doc.customers.length} customers, `
    + `${doc.payments.length} payments, ${doc.expenses.length} expenses; median of ${RUNS}; reference: ${REF}`);
  const ref = await measure(browser, doc, referenceBundle(REF, dir));
  const now = await measure(browser, doc, null);
  const ms = (v) => (v === null || v === undefined ? '—' : `${v.toFixed(0)} ms`);
  const line = (name, a, b) => console.log(`  ${name.padEnd(34)}${ms(a).padStart(10)}${ms(b).padStart(10)}`);
  console.log(`  ${''.padEnd(34)}${REF.padStart(10)}${'this'.padStart(10)}`);
  console.log('click to drawn');
  for (const id of PAGES) line(id, ref.pages[id], now.pages[id]);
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
