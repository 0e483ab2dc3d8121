// Purchases and returns in the real browser against the real host: stock and the supplier's due
// follow them, and the quick action "+ ক্রয়" opens a new purchase over the purchases list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The page is drawn again only after the save has been stored: wait for a cell of the first row.
const waitFirstRow = (app, col, text) => app.page.waitForFunction(
  ([c, t]) => document.querySelector('#content tbody tr')?.cells[c].textContent === t, [col, text]);

async function stockOf(app, name) {
  await app.shell.open('stock');
  return (await app.content.row(name).first().locator('td').nth(5).innerText()).trim();
}

async function saveForm(app, values) {
  await app.modal.waitOpen();
  await app.modal.fill(values);
  await app.modal.save();
  await app.modal.waitClosed();
}

test('the quick action "+ ক্রয়" opens a new purchase; it raises the stock and the supplier\'s due', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '২০ সেট');
  await app.shell.quick('purchase');
  await app.modal.waitOpen();
  assert.equal(await app.shell.pageTitle(), 'ক্রয়');
  assert.equal(await app.modal.title(), 'নতুন ক্রয়');
  assert.deepEqual((await app.content.rows()).map((r) => r[1]), ['GMP-0001', 'GMP-0002']);
  const v = await app.modal.values();
  assert.deepEqual([v.invoice, v.productId, v.supplierId, v.qty, v.rate, v.paid], ['GMP-0003', 'P-1', 'SP-1', '1', '720', '0']);

  await saveForm(app, { productId: 'P-6', supplierId: 'SP-2', qty: 10, rate: 520, paid: 1000, note: 'ঈদ' });
  const doc = await app.waitStored((d) => d.purchases.length === 3);
  assert.deepEqual({ ...doc.purchases[0], id: undefined, date: undefined }, {
    id: undefined, date: undefined, invoice: 'GMP-0003', productId: 'P-6', product: 'বাচ্চাদের সেট', supplierId: 'SP-2',
    supplier: 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', qty: 10, unit: 'সেট', rate: 520, total: 5200, paid: 1000, note: 'ঈদ',
  });
  await waitFirstRow(app, 1, 'GMP-0003');
  assert.deepEqual((await app.content.rows())[0].slice(1, 10),
    ['GMP-0003', 'বাচ্চাদের সেট', '6-7Y / হলুদ', 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', '১০ সেট', '৳ ৫২০', '৳ ৫,২০০', '৳ ১,০০০', '৳ ৪,২০০']);
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '৩০ সেট');
  await app.shell.open('suppliers');
  assert.match(await app.content.row('নারায়ণগঞ্জ ফ্যাশন সাপ্লাই').innerText(), /৳ ৭,২০০/);

  // An edit keeps its place and its id; the stock follows the new quantity.
  await app.shell.open('purchases');
  await app.content.rowAction('GMP-0003', 'এডিট');
  assert.equal(await app.modal.title(), 'ক্রয় এডিট');
  await saveForm(app, { qty: 4 });
  await app.waitStored((d) => d.purchases[0].qty === 4 && d.purchases.length === 3);
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '২৪ সেট');
  assert.deepEqual(app.errors, []);
});

test('a supplier return lowers the stock, the same record as a customer return raises it; deletion undoes it', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  assert.equal(await stockOf(app, 'শাড়ি'), '১২ পিস');
  await app.shell.open('returns');
  await app.shell.action('+ রিটার্ন').click();
  assert.equal(await app.modal.title(), 'নতুন রিটার্ন');
  await saveForm(app, { type: 'supplier', invoice: 'GMP-0002', productId: 'P-5', qty: 3, amount: 4950, reason: 'ত্রুটিপূর্ণ' });
  let doc = await app.waitStored((d) => d.returns.length === 2);
  assert.deepEqual({ ...doc.returns[0], id: undefined, date: undefined }, {
    id: undefined, date: undefined, type: 'supplier', invoice: 'GMP-0002', productId: 'P-5', product: 'শাড়ি', qty: 3, unit: 'পিস',
    amount: 4950, reason: 'ত্রুটিপূর্ণ', note: '',
  });
  await waitFirstRow(app, 2, 'GMP-0002');
  assert.deepEqual((await app.content.rows())[0].slice(1, 7), ['সাপ্লায়ার রিটার্ন', 'GMP-0002', 'শাড়ি', '৩ পিস', '৳ ৪,৯৫০', 'ত্রুটিপূর্ণ']);
  assert.equal(await stockOf(app, 'শাড়ি'), '৯ পিস');
  // The amount enters no balance.
  await app.shell.open('suppliers');
  assert.match(await app.content.row('নারায়ণগঞ্জ ফ্যাশন সাপ্লাই').innerText(), /৳ ৩,০০০/);

  await app.shell.open('returns');
  await app.content.rowAction('GMP-0002', 'এডিট');
  assert.equal(await app.modal.title(), 'রিটার্ন এডিট');
  await saveForm(app, { type: 'customer' });
  doc = await app.waitStored((d) => d.returns[0].type === 'customer');
  assert.equal(doc.returns.length, 2);
  await waitFirstRow(app, 1, 'ক্রেতা রিটার্ন');
  assert.equal(await stockOf(app, 'শাড়ি'), '১৫ পিস');

  await app.shell.open('returns');
  await app.content.rowAction('GMP-0002', 'ডিলিট');
  await app.waitStored((d) => d.returns.length === 1);
  assert.equal(await stockOf(app, 'শাড়ি'), '১২ পিস');
  assert.deepEqual(app.errors, []);
});
