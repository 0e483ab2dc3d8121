// Purchases and returns in the real browser against the real host: stock and the supplier's due
// follow them, and the quick action "+ ক্রয়" opens a supplier's bill of many lines over the purchases list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The page is drawn again only after the save has been stored: wait for a cell of the first row.
const waitFirstRow = (app, col, text) => app.page.waitForFunction(
  ([c, t]) => document.querySelector('#content tbody tr[data-id]')?.cells[c].textContent === t, [col, text]);

async function stockOf(app, name) {
  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  return (await app.content.row(name).first().locator('td').nth(5).innerText()).trim();
}

async function saveForm(app, values) {
  await app.modal.waitOpen();
  await app.modal.fill(values);
  await app.modal.save();
  await app.modal.waitClosed();
}

test('the quick action "+ ক্রয়" opens a supplier\'s bill of many lines; stock and the supplier\'s due follow', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const { counter } = app;
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '২০ সেট');
  await app.shell.quick('purchase');
  await app.modal.waitOpen();
  assert.equal(await app.shell.pageTitle(), 'ক্রয়');
  assert.equal(await app.modal.title(), 'নতুন ক্রয়');
  assert.deepEqual((await app.content.rows()).map((r) => r[1]), ['GMP-0002', 'GMP-0001'], 'newest first');
  const v = await app.modal.values();
  assert.deepEqual([v.invoice, v.supplierId, v.paid], ['GMP-0003', 'SP-1', '0']);

  // Three variants on one bill, rates from each product's purchase price, one payment.
  await counter.scan('GM-006');
  await counter.type('শাড়ি');
  await app.page.keyboard.press('Enter');
  await counter.scan('100001');
  assert.deepEqual(await counter.lines(), [
    ['বাচ্চাদের সেট', '1', '520', '৳ ৫২০'], ['শাড়ি', '1', '1650', '৳ ১,৬৫০'], ['পুরুষদের ফুলহাতা শার্ট', '1', '720', '৳ ৭২০'],
  ]);
  await counter.lineInput(0, 'qty').fill('১০');
  await counter.lineInput(2, 'rate').fill('৭০০');
  await app.modal.fill({ supplierId: 'SP-2', paid: '৬,০০০', note: 'ঈদ' });
  assert.equal(await counter.figure('total'), '৳ ৭,৫৫০');
  assert.equal(await counter.figure('due'), '৳ ১,৫৫০');
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.purchases.length === 5);
  const bill = doc.purchases.slice(0, 3);
  assert.deepEqual(bill.map((r) => [r.invoice, r.productId, r.qty, r.unit, r.rate, r.total, r.paid, r.supplierId, r.note]), [
    ['GMP-0003', 'P-6', 10, 'সেট', 520, 5200, 5200, 'SP-2', 'ঈদ'],
    ['GMP-0003', 'P-5', 1, 'পিস', 1650, 1650, 800, 'SP-2', 'ঈদ'],
    ['GMP-0003', 'P-1', 1, 'পিস', 700, 700, 0, 'SP-2', 'ঈদ'],
  ]);
  assert.equal(new Set(bill.map((r) => r.billId)).size, 1);
  await waitFirstRow(app, 1, 'GMP-0003');
  assert.deepEqual((await app.content.rows())[0].slice(1, 10),
    ['GMP-0003', 'বাচ্চাদের সেট', '6-7Y / হলুদ', 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', '১০ সেট', '৳ ৫২০', '৳ ৫,২০০', '৳ ৫,২০০', '৳ ০']);
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '৩০ সেট');
  await app.shell.open('suppliers');
  assert.match(await app.content.row('নারায়ণগঞ্জ ফ্যাশন সাপ্লাই').innerText(), /৳ ৪,৫৫০/);

  // Editing any of its records opens the whole bill; a quantity changed keeps every id.
  await app.shell.open('purchases');
  await app.content.rowAction('শাড়ি', 'এডিট');
  assert.equal(await app.modal.title(), 'ক্রয় এডিট');
  assert.equal((await counter.lines()).length, 3);
  await counter.lineInput(0, 'qty').fill('4');
  await app.modal.save();
  await app.modal.waitClosed();
  const after = await app.waitStored((d) => d.purchases[0].qty === 4);
  assert.deepEqual(after.purchases.slice(0, 3).map((r) => r.id), bill.map((r) => r.id));
  await app.reload();
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '২৪ সেট');
  assert.deepEqual(app.errors, []);
});

