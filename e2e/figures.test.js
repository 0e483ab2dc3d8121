// The figures kept with the shop, in the real browser against the real host: a shop of ten years
// restored through the page is counted once and kept; sales, an expense added and edited, a bill
// deleted, a return and a payment made through the page keep them up to date; the next page
// starts from them (no recount) and they equal a recount of the stored records, key for key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp } from './lib/index.js';
import { busyShop } from '../bench/save-size/shop.js';
import { normalizeDoc, cleanRecords } from '../web/src/state.js';
import { recountFigures } from '../web/src/ledger.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

async function figuresOf(app) {
  const res = await fetch(`${app.origin}/api/figures`, { cache: 'no-store' });
  return res.json();
}

// Waits until the host's revision passed `rev` and its figures are kept as of it.
async function keptAfter(app, rev, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const f = await figuresOf(app);
    if (f.revision > rev && f.at === f.revision) return f.revision;
    assert.ok(Date.now() < end, `${what}: the figures kept (revision ${f.revision}, at ${f.at})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function counterSale(app, { phone = null, paid = null } = {}) {
  const { page, counter } = app;
  await app.shell.open('sales');
  await app.shell.action('+ নতুন বিক্রয় / POS').click();
  await app.modal.waitOpen();
  await counter.scan('GM-001');
  await page.locator('#billLines tr').first().waitFor();
  if (phone) await counter.chooseCustomer(phone);
  if (paid !== null) await page.locator('[name="paid"]').fill(String(paid));
  await page.keyboard.press('F9');
  await app.modal.waitClosed();
}

async function expenseForm(app, values) {
  await app.modal.waitOpen();
  await app.modal.fill(values);
  await app.modal.save();
  await app.modal.waitClosed();
}

test('a ten-year shop restored, then changes made through the page: the next page starts from kept figures equal to a recount', async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'gs-figures-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const shop = busyShop(10);
  shop.products[0].openingStock = 100000; // GM-001 can still be sold after ten years of bills
  const path = join(dir, 'backup.json');
  await writeFile(path, JSON.stringify(shop));

  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  let rev = (await figuresOf(app)).revision;
  await app.page.locator('#restoreInput').setInputFiles(path);
  await app.page.locator('#toast:not(.hidden)', { hasText: 'রিস্টোর সম্পন্ন' }).waitFor({ timeout: 300000 });
  rev = await keptAfter(app, rev, 'the restore counted and reset', 120000);

  await counterSale(app, { phone: '01700000001', paid: 100 });     // a bill with a due
  rev = await keptAfter(app, rev, 'a sale on credit');
  await counterSale(app);
  rev = await keptAfter(app, rev, 'a cash sale');

  await app.shell.open('expenses');
  await app.shell.action('+ খরচ').click();
  await expenseForm(app, { title: 'হিসাব পরীক্ষা', amount: '250' });
  rev = await keptAfter(app, rev, 'an expense');
  await app.content.search('হিসাব পরীক্ষা');      // the shop's records run years past today
  await app.content.rowAction('হিসাব পরীক্ষা', 'এডিট');
  await expenseForm(app, { amount: '300.5' });
  rev = await keptAfter(app, rev, 'the expense edited');

  await app.shell.open('sales');
  await app.content.search('GMS-182502');
  app.answerNextConfirm(true);
  await app.content.rowAction('GMS-182502', 'ডিলিট');
  rev = await keptAfter(app, rev, 'the cash sale deleted');

  await app.shell.open('returns');
  await app.shell.action('+ রিটার্ন').click();
  await app.modal.waitOpen();
  await app.page.locator('#returnFind').fill('GMS-182501');
  await app.page.locator('#returnFind').press('Enter');
  await app.page.locator('#returnBill input[data-pick="0"]').fill('1');
  await app.modal.fill({ settle: 'balance' });                 // put on the customer's balance
  await app.modal.save();
  await app.modal.waitClosed();
  rev = await keptAfter(app, rev, 'a return');

  await app.shell.open('payments');
  await app.shell.action('+ পেমেন্ট').click();
  await app.modal.waitOpen();
  await app.modal.fill({ type: 'customer', customerId: 'C-1', amount: '77.5' });
  await app.modal.save();
  await app.modal.waitClosed();
  rev = await keptAfter(app, rev, 'a payment');

  // A new page starts from the kept figures: it counts nothing again and writes no reset.
  const resets = [];
  app.page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/api/changes') && (r.postData() || '').includes('"figuresReset"')) resets.push(r.url());
  });
  await app.reload();
  await app.shell.open('dashboard');
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(resets, [], 'no recount after a start that found the figures kept');

  const kept = await figuresOf(app);
  assert.deepEqual([kept.revision, kept.at], [rev, rev]);
  const doc = normalizeDoc(await (await fetch(`${app.origin}/api/state`, { cache: 'no-store' })).json());
  cleanRecords(doc);
  assert.equal(doc.sales.length, 182501);
  const credit = doc.sales.find((x) => x.invoice === 'GMS-182501');
  assert.equal(credit.customerId, 'C-1');
  assert.deepEqual(doc.returns.filter((r) => r.date === credit.date).map((r) => [r.saleId, r.qty, r.settle]), [[credit.id, 1, 'balance']]);
  const { rows, differ } = recountFigures(doc, kept.figures);
  assert.deepEqual(differ, [], 'the kept figures are a recount of the records, key for key');
  assert.ok(rows.length > 10000, `${rows.length} figures`);
  assert.deepEqual(app.errors, []);
});
