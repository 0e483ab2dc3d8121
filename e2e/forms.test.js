// The record forms in the real browser against the real host: what no shop means is refused with
// a message naming the field, Bengali digits are taken for every phone and mobile number, the
// counter's customer is found by phone (or added new with the bill), and a bill number that
// another window took meanwhile is replaced at save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp, hostState, Gate, Shell, Modal, Counter, TEST_ACCOUNT } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

async function openForm(app, page, action) {
  await app.shell.open(page);
  await app.shell.action(action).click();
  await app.modal.waitOpen();
}

const formMessage = (page) => page.locator('#modalBody .form-error').textContent();

test('each form refuses what no shop means: the field named and focused, the form open, nothing stored', async (t) => {
  const app = await openApp(browser, { signIn: true, state: seed() });
  t.after(() => app.close());
  const cases = [
    // [page, action, fields, message, field, list]
    ['products', '+ পণ্য যোগ', { name: '' }, 'পণ্যের নাম: খালি রাখা যাবে না', 'name', 'products'],
    ['products', '+ পণ্য যোগ', { name: 'শার্ট', openingStock: '-৫' }, 'ওপেনিং স্টক: ঋণাত্মক হতে পারে না', 'openingStock', 'products'],
    ['products', '+ পণ্য যোগ', { name: 'শার্ট', code: 'GM-001' }, 'এই কোড আরেকটি পণ্যে আছে', 'code', 'products'],
    ['products', '+ পণ্য যোগ', { name: 'শার্ট', barcode: '১০০০০২' }, 'এই বারকোড আরেকটি পণ্যে আছে', 'barcode', 'products'],
    ['customers', '+ ক্রেতা', { name: '  ', phone: '০১৭০০০০০০০৯' }, 'নাম: খালি রাখা যাবে না', 'name', 'customers'],
    ['suppliers', '+ সাপ্লায়ার', { name: '' }, 'নাম: খালি রাখা যাবে না', 'name', 'suppliers'],
    ['employees', '+ কর্মচারী', { name: '' }, 'নাম: খালি রাখা যাবে না', 'name', 'employees'],
    ['expenses', '+ খরচ', { title: 'চা', amount: '০' }, 'টাকা: ০-এর বেশি হতে হবে', 'amount', 'expenses'],
    ['expenses', '+ খরচ', { title: 'চা', amount: '-২০০' }, 'টাকা: ০-এর বেশি হতে হবে', 'amount', 'expenses'],
  ];
  const before = await hostState(app.origin);
  for (const [page, action, fields, message, field, list] of cases) {
    await openForm(app, page, action);
    await app.modal.fill(fields);
    await app.modal.save();
    await app.page.waitForFunction((t) => document.querySelector('#modalBody .form-error')?.textContent === t, message);
    assert.equal(await app.page.evaluate(() => document.activeElement.name), field, message);
    assert.equal(await app.modal.isOpen(), true, message);
    await app.modal.cancel();
    assert.equal((await hostState(app.origin))[list].length, before[list].length, message);
  }
  // Corrected, the same product is saved.
  await openForm(app, 'products', '+ পণ্য যোগ');
  await app.modal.fill({ name: 'নতুন শার্ট', barcode: '১০০০০৯', openingStock: '৫' });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.products.length === before.products.length + 1);
  assert.deepEqual([doc.products[0].name, doc.products[0].barcode, doc.products[0].openingStock], ['নতুন শার্ট', '১০০০০৯', 5]);
  assert.deepEqual(app.errors, []);
});

test('a mobile number in Bengali digits registers and signs in; a customer\'s phone is stored in Latin digits', async (t) => {
  const app = await openApp(browser);
  t.after(() => app.close());
  const { gate, page } = app;
  await gate.register({ name: 'রহিম', mobile: ' ০১৭১২৩৪৫৬৭৮ ', password: 'pass1234' });
  await gate.waitMessage('register', 'লোকাল রেজিস্ট্রেশন সম্পন্ন হয়েছে। এখন LOGIN করুন।');
  assert.equal((await app.storedAccount()).mobile, '01712345678');
  await gate.signIn('০১৭১২৩৪৫৬৭৮', 'pass1234');
  await gate.waitHidden();
  // Typed in Latin digits, it is the same number.
  await page.locator('#logoutBtn').click();
  await gate.signIn('01712345678', 'pass1234');
  await gate.waitHidden();

  await openForm(app, 'customers', '+ ক্রেতা');
  await app.modal.fill({ name: 'নতুন ক্রেতা', phone: '০১৮১১২২৩৩৪৪' });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.customers.some((c) => c.name === 'নতুন ক্রেতা'));
  assert.equal(doc.customers[0].phone, '01811223344');
  assert.deepEqual(app.errors, []);
});

test('the counter\'s customer: found by phone with no one else listed, or added new with the bill', async (t) => {
  const app = await openApp(browser, { signIn: true, state: seed() });
  t.after(() => app.close());
  const { counter } = app;
  await openForm(app, 'sales', '+ নতুন বিক্রয় / POS');
  await counter.findCustomer('০০০২');
  assert.deepEqual(await counter.customerHits(), [['করিম ফ্যাশন হাউস', '01700000002'], ['+ নতুন ক্রেতা', '০০০২']]);
  await app.page.locator('#customerFind').press('Enter');
  assert.equal(await app.page.locator('[name="customerId"]').inputValue(), 'C-2');
  assert.match(await app.page.locator('#customerNote').innerText(), /ফোন 01700000002 · আগের বাকি ৳ ১,৫০০/);

  // Nobody has this number: "নতুন ক্রেতা" with the typed name and phone.
  await counter.findCustomer('সুমন ০১৯১১০০০০০১');
  assert.deepEqual(await counter.customerHits(), [['+ নতুন ক্রেতা', 'সুমন ০১৯১১০০০০০১']]);
  await app.page.locator('#customerHits [data-action="customer-new"]').click();
  assert.deepEqual([await app.page.locator('#newCustomerName').inputValue(), await app.page.locator('#newCustomerPhone').inputValue()],
    ['সুমন', '01911000001']);
  await counter.scan('GM-002');
  await app.modal.fill({ paid: '৫০০' });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 3);
  const c = doc.customers.find((x) => x.name === 'সুমন');
  assert.equal(c.phone, '01911000001');
  assert.deepEqual([doc.sales[0].customerId, doc.sales[0].customer, doc.sales[0].total - doc.sales[0].paid], [c.id, 'সুমন', 120]);
  await app.shell.open('customers');
  assert.equal((await app.content.row('সুমন').locator('td').nth(3).innerText()).trim(), '৳ ১২০');
  assert.deepEqual(app.errors, []);
});

test('an auto-proposed bill number taken meanwhile by another window is replaced at save, and the cashier told', async (t) => {
  const app = await openApp(browser, { signIn: true, state: seed() });
  t.after(() => app.close());
  // Window A opens the counter first: it proposes GMS-0003.
  await openForm(app, 'sales', '+ নতুন বিক্রয় / POS');
  assert.equal(await app.page.locator('[name="invoice"]').inputValue(), 'GMS-0003');
  // Window B proposes the same number and saves first.
  const page = await app.context.newPage();
  t.after(() => page.close());
  await page.goto(app.url);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
  const gate = new Gate(page);
  await gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
  await gate.waitHidden();
  const b = { shell: new Shell(page), modal: new Modal(page), counter: new Counter(page) };
  await b.shell.open('sales');
  await b.shell.action('+ নতুন বিক্রয় / POS').click();
  await b.modal.waitOpen();
  assert.equal(await page.locator('[name="invoice"]').inputValue(), 'GMS-0003');
  await b.counter.scan('GM-001');
  await b.modal.save();
  await b.modal.waitClosed();
  await app.waitStored((d) => d.sales.some((s) => s.invoice === 'GMS-0003'));

  await app.counter.scan('GM-002');
  await app.modal.save();
  await app.modal.waitClosed();
  await app.page.waitForFunction(() => /GMS-0003 .*GMS-0004/.test(document.getElementById('toast').textContent));
  const doc = await app.waitStored((d) => d.sales.length === 4);
  assert.deepEqual(doc.sales.slice(0, 2).map((s) => [s.invoice, s.items[0].productId]), [['GMS-0004', 'P-2'], ['GMS-0003', 'P-1']]);

  // A number typed by hand that is in use is still refused.
  await openForm(app, 'sales', '+ নতুন বিক্রয় / POS');
  await app.counter.scan('GM-002');
  await app.modal.fill({ invoice: 'GMS-0003' });
  await app.modal.save();
  await app.counter.waitMessage('চালান নম্বর GMS-0003 আগে থেকেই আছে: অন্য নম্বর দিন');
  assert.equal(await formMessage(app.page), 'চালান নম্বর GMS-0003 আগে থেকেই আছে: অন্য নম্বর দিন');
  assert.deepEqual(app.errors, []);
});
