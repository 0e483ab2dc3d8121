// Customers, suppliers and payments in the real browser against the real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const waitRows = (app, n) => app.page.waitForFunction((k) => document.querySelectorAll('#content tbody tr[data-id]').length === k, n);
const balance = async (app, name) => (await app.content.row(name).locator('td').nth(3).innerText()).trim();

async function payCustomer(app, customerId, amount) {
  await app.shell.open('payments');
  await app.shell.action('+ পেমেন্ট').click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'নতুন পেমেন্ট');
  await app.modal.fill({ type: 'customer', customerId, amount, method: 'বিকাশ' });
  await app.modal.save();
  await app.modal.waitClosed();
}

test('a customer payment lowers the balance, and one above it makes the balance negative', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('customers');
  assert.equal(await balance(app, 'করিম ফ্যাশন হাউস'), '৳ ১,৫০০');

  await payCustomer(app, 'C-2', 1000);
  let doc = await app.waitStored((d) => d.payments.length === 2);
  assert.deepEqual({ ...doc.payments[0], id: undefined, date: undefined }, {
    id: undefined, date: undefined, type: 'customer', partyId: 'C-2', party: 'করিম ফ্যাশন হাউস', amount: 1000, method: 'বিকাশ', note: '',
  });
  await waitRows(app, 2);
  const rows = await app.content.rows();
  assert.deepEqual(rows.map((r) => r.slice(1, 6)), [
    ['আদায়', 'করিম ফ্যাশন হাউস', '৳ ১,০০০', 'বিকাশ', ''],
    ['আদায়', 'করিম ফ্যাশন হাউস', '৳ ৫০০', 'ক্যাশ', 'বাকি আদায়'],
  ]);
  await app.shell.open('customers');
  assert.equal(await balance(app, 'করিম ফ্যাশন হাউস'), '৳ ৫০০');

  await payCustomer(app, 'C-2', 800);
  doc = await app.waitStored((d) => d.payments.length === 3);
  await app.shell.open('customers');
  assert.equal(await balance(app, 'করিম ফ্যাশন হাউস'), '৳ -৩০০');
  const summary = Object.fromEntries(await app.shell.summary());
  // What one customer holds as an advance does not hide what others owe.
  assert.equal(summary['ক্রেতা বাকি'], '৳ ০');
  assert.match(app.dialogs.at(-1).message, /বেশি ৳ ৩০০ ক্রেতার অগ্রিম হিসেবে জমা থাকবে/);

  await app.reload();
  await app.shell.open('customers');
  assert.equal(await balance(app, 'করিম ফ্যাশন হাউস'), '৳ -৩০০', 'the payments were stored');
  assert.deepEqual(app.errors, []);
});

test('a supplier is added through the form, trimmed, and deleted after confirmation', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('suppliers');
  await app.shell.action('+ সাপ্লায়ার').click();
  await app.modal.waitOpen();
  await app.modal.fill({ name: '  সিলেট ফ্যাব্রিক্স ', phone: ' 01800000009', address: 'সিলেট ', type: ' লুঙ্গি ', note: ' নতুন ' });
  await app.modal.save();
  const doc = await app.waitStored((d) => d.suppliers.length === 3);
  await waitRows(app, 3);
  const { id, ...rest } = doc.suppliers[0];
  assert.match(id, /^SP-/);
  assert.deepEqual(rest, { name: 'সিলেট ফ্যাব্রিক্স', phone: '01800000009', address: 'সিলেট', type: 'লুঙ্গি', openingBalance: 0, note: ' নতুন ' });
  assert.deepEqual((await app.content.rows())[0].slice(0, 5), ['সিলেট ফ্যাব্রিক্স', '01800000009', 'সিলেট', 'লুঙ্গি', '৳ ০']);

  app.answerNextConfirm(false);
  await app.content.rowAction('সিলেট ফ্যাব্রিক্স', 'ডিলিট');
  await app.waitDialog('তথ্যটি ডিলিট করবেন?');
  assert.equal((await app.content.rows()).length, 3);
  await app.content.rowAction('সিলেট ফ্যাব্রিক্স', 'ডিলিট');
  await app.waitStored((d) => d.suppliers.length === 2);
  await app.content.row('সিলেট ফ্যাব্রিক্স').waitFor({ state: 'detached' });
  assert.deepEqual(app.errors, []);
});
