// Long lists in the real browser against the real host, on a shop of 400 days: a bill of 300
// days ago found by its number, a customer by phone, a product by code and by barcode, a date
// range and a status with their counts, and the oldest bill reached by scrolling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';
import { seed, WALK_IN } from '../web/src/state.js';

const DAYS = 400;
const PER_DAY = 8;
const bn = (n) => new Intl.NumberFormat('bn-BD').format(n);
const dayAgo = (n) => new Date(Date.now() - n * 86400000).toISOString().slice(0, 10);
const pad = (n) => String(n).padStart(4, '0');

// Bills numbered from the oldest day on; every tenth is cancelled and every seventh held.
function shop() {
  const doc = seed();
  doc.customers = Array.from({ length: 600 }, (_, i) => ({
    id: `C-${i}`, name: `ক্রেতা ${i}`, phone: `0171${String(i).padStart(7, '0')}`, address: 'সিলেট', note: '',
  }));
  doc.products = Array.from({ length: 400 }, (_, i) => ({
    ...seed().products[i % 6], id: `P-${i}`, code: `GM-${String(i + 1).padStart(3, '0')}`, barcode: String(200001 + i), openingStock: 50,
  }));
  const sales = [];
  for (let d = DAYS - 1; d >= 0; d--) {
    for (let b = 0; b < PER_DAY; b++) {
      const n = sales.length + 1;
      const status = n % 10 === 0 ? 'বাতিল' : n % 7 === 0 ? 'হোল্ড' : 'সম্পন্ন';
      sales.push({
        id: `S-${n}`, invoice: `GMS-${pad(n)}`, date: dayAgo(d), time: `${String(10 + b).padStart(2, '0')}:15`,
        customerId: '', customer: WALK_IN, items: [{ productId: 'P-1', name: 'শার্ট', size: 'L', color: 'নীল', qty: 1, rate: 500 }],
        subtotal: 500, discount: 0, vat: 0, total: 500, paid: 500, status, note: '',
      });
    }
  }
  doc.sales = sales.reverse();
  return doc;
}

const DOC = shop();
const TOTAL = DOC.sales.length;
let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

test('sales: a bill of 300 days ago by its number, a date range and a status with their counts, the oldest by scrolling', async (t) => {
  const app = await openApp(browser, { signIn: true, state: DOC });
  t.after(() => app.close());
  await app.shell.open('sales');
  assert.equal(await app.content.count(), `মোট ${bn(TOTAL)}টি বিল`);
  const drawn = await app.page.locator('#content tbody tr[data-id]').count();
  assert.ok(drawn < 150, `only the rows in sight and a margin are drawn (${drawn})`);

  const old = DOC.sales.find((s) => s.date === dayAgo(300));
  await app.content.search(old.invoice.replace(/\d/g, (d) => '০১২৩৪৫৬৭৮৯'[d]));
  await app.page.waitForFunction(() => document.querySelectorAll('#content tbody tr[data-id]').length === 1);
  const [row] = await app.content.rows();
  assert.equal(row[0], old.invoice);
  assert.match(row[1], new RegExp(`^${new Intl.DateTimeFormat('bn-BD', { day: '2-digit', month: 'short', year: 'numeric' }).format(new Date(`${old.date}T00:00:00`))}`));
  assert.equal(await app.content.count(), `১টি বিল মিলেছে · মোট ${bn(TOTAL)}`);

  // Ten days, then only the cancelled of them: counted by hand from the numbering above.
  await app.content.search('');
  await app.content.filter('from', dayAgo(109));
  await app.content.filter('to', dayAgo(100));
  await app.page.waitForFunction((t2) => document.querySelector('#content .list-count').textContent.startsWith(t2), `${bn(80)}টি বিল`);
  const inRange = DOC.sales.filter((s) => s.date >= dayAgo(109) && s.date <= dayAgo(100));
  assert.equal(inRange.length, 80);
  await app.content.filter('status', 'বাতিল');
  await app.page.waitForFunction((t2) => document.querySelector('#content .list-count').textContent.startsWith(t2), `${bn(8)}টি বিল`);
  const rows = await app.content.rows();
  assert.equal(rows.length, 8);
  assert.ok(rows.every((r) => r[10] === 'বাতিল'));
  assert.deepEqual(rows.map((r) => r[0]), inRange.filter((s) => s.status === 'বাতিল').map((s) => s.invoice), 'newest first');

  // No filter: scrolling to the end reaches the oldest bill.
  await app.content.filter('status', '');
  await app.content.filter('from', '');
  await app.content.filter('to', '');
  await app.page.waitForFunction((t2) => document.querySelector('#content .list-count').textContent === t2, `মোট ${bn(TOTAL)}টি বিল`);
  await app.page.locator('.main').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await app.page.locator('#content tr[data-id="S-1"]').waitFor();
  assert.ok(await app.page.locator('#content tr[data-id="S-1"]').isVisible());
  assert.equal(await app.page.locator('#content tbody tr[data-id]').last().getAttribute('data-id'), 'S-1');
});

test('customers by phone and products by code and by barcode: the one record, no one else', async (t) => {
  const app = await openApp(browser, { signIn: true, state: DOC });
  t.after(() => app.close());
  await app.shell.open('customers');
  assert.equal(await app.content.count(), `মোট ${bn(600)}টি ক্রেতা`);
  await app.content.search('01710000417');
  await app.page.waitForFunction(() => document.querySelectorAll('#content tbody tr[data-id]').length === 1);
  assert.deepEqual((await app.content.rows()).map((r) => r.slice(0, 2)), [['ক্রেতা 417', '01710000417']]);

  await app.shell.open('products');
  await app.content.search('GM-012');
  await app.page.waitForFunction(() => document.querySelectorAll('#content .stock-card').length === 1);
  assert.match(await app.page.locator('#content .stock-card .small').first().textContent(), /^GM-012 · /);
  await app.content.search('200100');
  await app.page.waitForFunction(() => document.querySelector('#content .stock-card .small')?.textContent.startsWith('GM-100 · ')
    && document.querySelectorAll('#content .stock-card').length === 1);

  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  await app.content.search('২০০০৪২');
  await app.page.waitForFunction(() => document.querySelectorAll('#content tbody tr[data-id]').length === 1);
  assert.equal((await app.content.rows())[0][0], 'GM-042');
  assert.deepEqual(app.errors, []);
});

test('phone: the sales list as cards of their own height, the oldest bill reached by scrolling to the end', async (t) => {
  const app = await openApp(browser, {
    signIn: true, state: DOC, viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true },
  });
  t.after(() => app.close());
  await app.shell.open('sales');
  const { page } = app;
  assert.equal(await page.locator('#content tbody tr[data-id]').first().evaluate((tr) => getComputedStyle(tr).display), 'grid');
  // Whichever element scrolls the page: the end of the scroll bar is the end of the list.
  const toEnd = () => page.evaluate(() => {
    for (const el of [document.scrollingElement, document.querySelector('.main')]) el.scrollTop = el.scrollHeight;
  });
  await toEnd();
  await page.locator('#content tr[data-id="S-1"]').waitFor();
  await toEnd();
  await page.waitForTimeout(100);
  assert.equal(await page.locator('#content tbody tr[data-id]').last().getAttribute('data-id'), 'S-1');
  assert.ok(await page.locator('#content tr[data-id="S-1"]').isVisible());
  const drawn = await page.locator('#content tbody tr[data-id]').count();
  assert.ok(drawn < 60, `only the cards in sight and a margin are drawn (${drawn})`);
  assert.deepEqual(app.errors, []);
});
