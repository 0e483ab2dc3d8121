// The stock page by style in the real browser against the real host: a style's grid of sizes and
// colours, an adjustment made from a cell and kept by the host, the variants of one new product
// made in one step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const gridCells = (app) => app.page.locator('#content [data-style-grid] table').evaluate((t) => [...t.rows].map((tr) => [...tr.cells].map((c) => c.innerText.trim())));

test('a style as a grid: a sale, a return and a damaged piece in its cells; the adjustment kept by the host', async (t) => {
  const doc = seed();
  const shirt = doc.products[0]; // পুরুষদের ফুলহাতা শার্ট L/নীল, 18 opening + 20 bought − 2 sold = 36
  doc.products.splice(1, 0,
    { ...shirt, id: 'P-1M', code: 'GM-101', barcode: '', size: 'M', color: 'নীল', openingStock: 4, minStock: 2 },
    { ...shirt, id: 'P-1W', code: 'GM-102', barcode: '', size: 'M', color: 'সাদা', openingStock: 3, minStock: 3 });
  doc.sales.unshift({ id: 'S-9', invoice: 'GMS-0009', date: '2026-12-01', time: '10:00', customerId: '', customer: 'ক্যাশ/ওয়াক-ইন',
    items: [{ productId: 'P-1M', name: shirt.name, size: 'M', color: 'নীল', qty: 2, rate: 1050, cost: 720 }], subtotal: 2100, discount: 0,
    vat: 0, total: 2100, paid: 2100, status: 'সম্পন্ন', note: '' });
  doc.returns.unshift({ id: 'R-9', date: '2026-12-02', type: 'customer', invoice: 'GMS-0009', saleId: 'S-9', line: 0, productId: 'P-1M',
    product: shirt.name, qty: 1, unit: 'পিস', amount: 1050, cost: 720, vat: 0, settle: 'money', method: 'ক্যাশ', reason: '', note: '' });
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('stock');
  const row = app.page.locator('#content tr.style-row').filter({ hasText: shirt.name });
  // M/নীল: 4 − 2 + 1 = 3; M/সাদা 3 at its minimum is low.
  assert.deepEqual((await row.evaluate((tr) => [...tr.cells].map((c) => c.innerText.trim()))).slice(0, 7),
    [shirt.name, 'শার্ট', '৩', 'M, L', 'নীল, সাদা', '৪২', 'Low Stock M/সাদা ৩']);
  await row.getByRole('button', { name: 'গ্রিড' }).click();
  assert.deepEqual(await gridCells(app), [
    ['কালার \\ সাইজ', 'M', 'L', 'মোট'], ['নীল', '৩', '৩৬', '৩৯'], ['সাদা', '৩', '·', '৩'], ['মোট', '৬', '৩৬', '৪২'],
  ]);
  assert.equal(await app.page.locator('#content [data-style-grid] td.cell-low').innerText(), '৩');
  await app.page.screenshot({ path: '/tmp/gs-stock-grid.png' });

  // A damaged M/নীল piece, recorded from its cell.
  await app.page.locator('#content [data-style-grid] button.cell-btn').first().click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'স্টক সমন্বয়');
  assert.equal(await app.page.locator('[data-adjust-stock]').innerText(), 'এখনকার স্টক: ৩ পিস');
  await app.modal.fill({ reason: 'নষ্ট', qty: '1', note: 'সেলাই ছেঁড়া' });
  await app.modal.save();
  await app.modal.waitClosed();
  const stored = await app.waitStored((d) => Array.isArray(d.adjustments) && d.adjustments.length === 1);
  const adj = stored.adjustments[0];
  assert.deepEqual([adj.productId, adj.qty, adj.reason, adj.cost, adj.size, adj.color], ['P-1M', -1, 'নষ্ট', 720, 'M', 'নীল']);
  assert.equal(stored.products.find((p) => p.id === 'P-1M').openingStock, 4, 'opening stock is never edited');
  await app.page.waitForFunction(() => document.querySelector('#content [data-style-grid] tbody tr td')?.innerText.trim() === '২');

  // After a reload the grid still counts it, and the adjustment is listed with its cost.
  await app.reload();
  await app.shell.open('stock');
  await app.page.locator('#content tr.style-row').filter({ hasText: shirt.name }).getByRole('button', { name: 'গ্রিড' }).click();
  assert.equal((await gridCells(app))[1][1], '২');
  await app.page.getByRole('button', { name: 'স্টক সমন্বয়', exact: true }).click();
  await app.page.locator('#content [data-list="adjustments"] tbody tr[data-id]').first().waitFor();
  const listed = await app.content.rows();
  assert.deepEqual(listed[0].slice(1, 9), ['GM-101', shirt.name, 'M', 'নীল', '-১ পিস', 'নষ্ট', '৳ ৭২০', 'সেলাই ছেঁড়া']);
  assert.deepEqual(app.errors, []);
});

test('the product form makes a style\'s variants in one step, each with its own code and barcode', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');
  await app.page.locator('#addProduct').click();
  await app.modal.waitOpen();
  await app.modal.fill({ name: 'পোলো শার্ট', size: 'M, L, XL', color: 'সাদা, নীল', openingStock: '2', purchasePrice: '300', salePrice: '550' });
  await app.modal.save();
  await app.modal.waitClosed();
  const stored = await app.waitStored((d) => d.products.length === 12);
  const made = stored.products.slice(0, 6);
  assert.deepEqual(made.map((p) => [p.name, p.size, p.color, p.openingStock, p.minStock]),
    [['M', 'সাদা'], ['M', 'নীল'], ['L', 'সাদা'], ['L', 'নীল'], ['XL', 'সাদা'], ['XL', 'নীল']].map(([s, c]) => ['পোলো শার্ট', s, c, 2, 5]));
  assert.equal(new Set(made.map((p) => p.code)).size, 6);
  assert.equal(new Set(made.map((p) => p.barcode)).size, 6);
  assert.equal(new Set(made.map((p) => p.id)).size, 6);
  await app.shell.open('stock');
  const row = app.page.locator('#content tr.style-row').filter({ hasText: 'পোলো শার্ট' });
  await row.getByRole('button', { name: 'গ্রিড' }).click();
  assert.deepEqual(await gridCells(app), [
    ['কালার \\ সাইজ', 'M', 'L', 'XL', 'মোট'], ['সাদা', '২', '২', '২', '৬'], ['নীল', '২', '২', '২', '৬'], ['মোট', '৪', '৪', '৪', '১২'],
  ]);
  assert.deepEqual(app.errors, []);
});
