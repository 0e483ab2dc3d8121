// The counter in the real browser against the real host: bills of many lines rung up by search
// and by scanner codes, payment methods, refusals, unique numbers, exchanges, editing old bills,
// holding, cancelling and deleting, and the printed bill on A4 and on thermal rolls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

const OUT = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(OUT, { recursive: true });

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const waitRows = (app, n) => app.page.waitForFunction((k) => document.querySelectorAll('#content tbody tr[data-id]').length === k, n);

// The page is drawn again only after the save has been stored: wait for the row's status tag to
// read `status`; resolves to whether it is drawn in a colour of its own, unlike a completed sale's.
async function waitTag(app, invoice, status) {
  const handle = await app.page.waitForFunction(([inv, text]) => {
    const rows = [...document.querySelectorAll('#content tbody tr[data-id]')];
    const tag = rows.find((tr) => tr.cells[0].textContent === inv)?.querySelector('.tag');
    const done = rows.map((tr) => tr.querySelector('.tag')).find((t) => t?.innerText === 'সম্পন্ন');
    return tag?.innerText === text && done && { own: getComputedStyle(tag).color !== getComputedStyle(done).color };
  }, [invoice, status]);
  return (await handle.jsonValue()).own;
}

// The stock cell of a product on the Stock page.
async function stockOf(app, name) {
  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  return (await app.content.row(name).first().locator('td').nth(5).innerText()).trim();
}

async function customerDue(app, name) {
  await app.shell.open('customers');
  return (await app.content.row(name).locator('td').nth(3).innerText()).trim();
}

async function openCounter(app) {
  await app.shell.open('sales');
  await app.shell.action('+ নতুন বিক্রয় / POS').click();
  await app.modal.waitOpen();
}

test('a three-line bill by search and scanner codes, made with the keyboard alone: totals, change, stock', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const { page, counter } = app;
  await openCounter(app);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'billSearch', 'the search field has the focus');
  assert.match(await page.locator('.counter-keys').innerText(), /F2.*খুঁজুন.*F9.*সংরক্ষণ/s);

  await page.keyboard.type('শাড়ি');
  await page.locator('#billHits li').first().waitFor();
  assert.deepEqual(await counter.hits(), [['শাড়ি', '৳ ২,৩৫০', 'স্টক ১২']]);
  await page.keyboard.press('Enter');
  // Scanner codes typed fast and ended with Enter; the same code again adds to its line.
  for (const code of ['GM-001', '100002', 'GM-001']) {
    await page.keyboard.type(code, { delay: 0 });
    await page.keyboard.press('Enter');
  }
  assert.deepEqual(await counter.lines(), [
    ['শাড়ি', '1', '2350', '৳ ২,৩৫০'], ['পুরুষদের ফুলহাতা শার্ট', '2', '1050', '৳ ২,১০০'], ['পুরুষদের টি-শার্ট', '1', '620', '৳ ৬২০'],
  ]);
  // F3: the last line's quantity, in Bengali digits; Enter goes back to the search.
  await page.keyboard.press('F3');
  await page.keyboard.type('৩');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'billSearch');
  // Tab walks from the search into the lines: the saree's rate, in Bengali digits with grouping.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.field), 'rate');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('২,২০০');
  assert.equal(await counter.figure('subtotal'), '৳ ৬,১৬০');
  await page.keyboard.press('F4');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'paid');
  assert.equal(await page.locator('[name="paid"]').inputValue(), '6160', 'paid starts at the total');
  await page.keyboard.press('Tab'); // past the split box
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'received');
  await page.keyboard.type('৭০০০');
  assert.equal(await counter.figure('change'), '৳ ৮৪০');
  assert.equal(await counter.figure('due'), '৳ ০');
  await page.screenshot({ path: join(OUT, 'counter-1200.png') });
  await page.keyboard.press('F9');
  await app.modal.waitClosed();

  const doc = await app.waitStored((d) => d.sales.length === 3);
  const s = doc.sales[0];
  assert.deepEqual([s.invoice, s.customer, s.subtotal, s.total, s.paid, s.method, s.received, s.change],
    ['GMS-0003', 'ক্যাশ/ওয়াক-ইন', 6160, 6160, 6160, 'ক্যাশ', 7000, 840]);
  assert.deepEqual(s.items.map((it) => [it.productId, it.qty, it.rate]), [['P-5', 1, 2200], ['P-1', 2, 1050], ['P-2', 3, 620]]);
  await app.reload();
  assert.equal(await stockOf(app, 'শাড়ি'), '১১ পিস');
  assert.equal(await stockOf(app, 'পুরুষদের ফুলহাতা শার্ট'), '৩৪ পিস');
  assert.equal(await stockOf(app, 'পুরুষদের টি-শার্ট'), '২২ পিস');
  await app.shell.open('sales');
  assert.deepEqual((await app.content.rows())[0].slice(3, 10),
    ['শাড়ি', 'ফ্রি / সবুজ', '৩টি / ৬', '৳ ৬,১৬০', '৳ ৬,১৬০', '৳ ০', 'ক্যাশ']);
  assert.deepEqual(app.errors, []);
});

test('refusals: a quantity of 0, an over-large discount, short stock and a number in use; nothing stored', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const { counter } = app;
  await openCounter(app);
  await counter.scan('GM-003');
  await counter.lineInput(0, 'qty').fill('০');
  await app.modal.save();
  await counter.waitMessage('পরিমাণ (পাঞ্জাবি): ০-এর বেশি হতে হবে');
  assert.equal(await app.page.evaluate(() => document.activeElement.dataset.field), 'qty');

  await counter.lineInput(0, 'qty').fill('১৫');
  await app.modal.fill({ discount: '৩০,০০০' });
  await app.modal.save();
  await counter.waitMessage('ডিসকাউন্ট: সাবটোটালের (৳ ২১,৭৫০) বেশি হতে পারে না');

  await app.modal.fill({ discount: '0' });
  await app.modal.save();
  await counter.waitMessage('স্টকে পর্যাপ্ত পণ্য নেই: পাঞ্জাবি (42 / সাদা) — স্টকে আছে ১৪, বিলে ১৫');

  await counter.lineInput(0, 'qty').fill('2');
  await app.modal.fill({ invoice: 'GMS-0002' });
  await app.modal.save();
  await counter.waitMessage('চালান নম্বর GMS-0002 আগে থেকেই আছে: অন্য নম্বর দিন');
  assert.ok(await app.modal.isOpen());
  assert.equal(await app.storedState(), null, 'nothing was stored');
  assert.deepEqual(app.dialogs, []);
  assert.deepEqual(app.errors, []);
});

test('numbers stay unique after a deletion', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('sales');
  await app.content.rowAction('GMS-0001', 'ডিলিট');
  await app.waitStored((d) => d.sales.length === 1);
  await waitRows(app, 1);
  await openCounter(app);
  assert.equal((await app.modal.values()).invoice, 'GMS-0003', 'not GMS-0002, which S-2 still carries');
  await app.counter.scan('GM-006');
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 2);
  assert.deepEqual(doc.sales.map((s) => s.invoice), ['GMS-0003', 'GMS-0002']);
  assert.deepEqual(app.errors, []);
});

// A shop whose sales list is longer than the window: 300 bills of last year, a shirt each, paid.
function longShop() {
  const doc = seed();
  const base = doc.products[0];
  const shirt = { ...base, id: 'P-A', code: 'GM-101', barcode: '200101', name: 'চেক শার্ট', openingStock: 400, minStock: 5, salePrice: 500, purchasePrice: 300 };
  const pant = { ...base, id: 'P-B', code: 'GM-102', barcode: '200102', name: 'গ্যাবার্ডিন প্যান্ট', openingStock: 3, minStock: 2, salePrice: 800, purchasePrice: 550 };
  doc.products = [shirt, pant];
  doc.customers = doc.customers.map((c) => ({ ...c, openingBalance: 0 }));
  doc.sales = Array.from({ length: 300 }, (_, i) => ({
    id: `S-${i + 1}`, invoice: `GMS-${String(i + 1).padStart(4, '0')}`,
    date: `2025-${String(1 + Math.floor(i / 28)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`, time: '10:00',
    customerId: '', customer: 'ক্যাশ/ওয়াক-ইন', items: [{ productId: 'P-A', name: shirt.name, size: shirt.size, color: shirt.color, qty: 1, rate: 500, cost: 300 }],
    subtotal: 500, discount: 0, vat: 0, total: 500, paid: 500, status: 'সম্পন্ন', note: '',
  }));
  doc.purchases = [];
  doc.returns = [];
  doc.payments = [];
  doc.expenses = [];
  return doc;
}

test('several sales and a delete on a long list: the rows in order at once, the dashboard\'s figures by hand', async (t) => {
  const app = await openApp(browser, { signIn: true, state: longShop() });
  t.after(() => app.close());
  const { page, counter } = app;
  // [invoice, total, due] of the first rows, and the count, as soon as the save is drawn.
  const top = (n) => page.evaluate((k) => [...document.querySelectorAll('#content tbody tr[data-id]')].slice(0, k)
    .map((tr) => [tr.cells[0].textContent, tr.cells[6].textContent, tr.cells[8].textContent]), n);
  const sell = async (codes, { customer, paid } = {}) => {
    await openCounter(app);
    for (const code of codes) await counter.scan(code);
    if (customer) await counter.chooseCustomer(customer);
    if (paid) await app.modal.fill({ paid });
    const invoice = (await app.modal.values()).invoice;
    await page.keyboard.press('F9');
    await app.modal.waitClosed();
    await page.waitForFunction((inv) => document.querySelector('#content tbody tr[data-id] td')?.textContent === inv, invoice);
    return invoice;
  };
  await app.shell.open('sales');
  await page.waitForTimeout(1500);   // the list's order made while idle, as at a shop's counter
  assert.equal(await sell(['GM-101']), 'GMS-0301');
  assert.equal(await sell(['GM-102'], { customer: 'করিম', paid: '২০০' }), 'GMS-0302');
  assert.equal(await sell(['GM-101', 'GM-101']), 'GMS-0303');
  assert.deepEqual(await top(5), [
    ['GMS-0303', '৳ ১,০০০', '৳ ০'], ['GMS-0302', '৳ ৮০০', '৳ ৬০০'], ['GMS-0301', '৳ ৫০০', '৳ ০'],
    ['GMS-0300', '৳ ৫০০', '৳ ০'], ['GMS-0299', '৳ ৫০০', '৳ ০'],
  ]);
  await app.content.rowAction('GMS-0301', 'ডিলিট');
  await page.waitForFunction(() => document.querySelector('#content .list-count').textContent === 'মোট ৩০২টি বিল');
  assert.deepEqual(await top(4), [
    ['GMS-0303', '৳ ১,০০০', '৳ ০'], ['GMS-0302', '৳ ৮০০', '৳ ৬০০'], ['GMS-0300', '৳ ৫০০', '৳ ০'], ['GMS-0299', '৳ ৫০০', '৳ ০'],
  ]);
  await app.waitStored((d) => d.sales.length === 302);

  // Today: 1,000 + 800 in two bills, 600 owed; stock: shirts 400 - 300 - 2, trousers 3 - 1 (at
  // their minimum of 2: low); the customer owes the 600; every bill: 300 x 500 + 1,800.
  await app.shell.open('dashboard');
  assert.deepEqual((await app.content.stats()).map((s) => [s.label, s.value, s.sub]), [
    ['আজকের বিক্রয়', '৳ ১,৮০০', '২টি বিল'], ['আজকের বাকি', '৳ ৬০০', 'আদায়যোগ্য'],
    ['মোট স্টক', '১০০', 'পিস/সেট'], ['Low Stock', '১', 'পুনরায় ক্রয় প্রয়োজন'],
  ]);
  assert.match(await page.locator('#rightSummary').innerText(), /আজকের বিক্রয়\s*২[\s\S]*ক্রেতা বাকি\s*৳ ৬০০[\s\S]*মোট বিক্রয়\s*৳ ১,৫১,৮০০/);
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ৬০০');
  assert.deepEqual(app.errors, []);
});

// Opens the bill of the sale in the row holding rowText; resolves to the bill window once it has
// been printed. print() is counted instead of opening the dialog.
async function printBill(app, rowText) {
  await app.shell.open('sales');
  const popupP = app.page.waitForEvent('popup');
  await app.content.rowAction(rowText, 'প্রিন্ট');
  const popup = await popupP;
  await popup.waitForFunction(() => window.printed === 1);
  return popup;
}

function readBill(popup) {
  return popup.evaluate(() => ({
    title: document.title,
    rows: [...document.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
    head: document.querySelector('.head p').innerText,
    logo: document.querySelector('.head img').getAttribute('src'),
    logoLoaded: document.querySelector('.head img').naturalWidth > 0,
    logoBox: (({ width, height }) => [width, height])(document.querySelector('.head img').getBoundingClientRect()),
    line: [...document.querySelector('body > p').childNodes].map((n) => (n.nodeName === 'BR' ? '\n' : n.textContent)).join(''),
    note: document.querySelector('.note').textContent,
    scripts: document.scripts.length,
  }));
}

// The fonts that the browser drew the customer line of the bill with.
async function billFonts(popup) {
  const cdp = await popup.context().newCDPSession(popup);
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: 'body > p' });
  await cdp.send('CSS.enable');
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

// Every window of the context counts its print() calls instead of opening the print dialog.
function countPrints(context) {
  return context.addInitScript(() => {
    window.printed = 0;
    window.print = () => { window.printed++; };
  });
}

test('a bKash sale to a customer with a due: shown as such in the list, the bill and the CSV', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: countPrints, contextOptions: { acceptDownloads: true } });
  t.after(() => app.close());
  await openCounter(app);
  await app.counter.scan('GM-004');
  await app.counter.chooseCustomer('করিম');
  await app.modal.fill({ method: 'বিকাশ', paid: '১,০০০' });
  assert.equal(await app.counter.figure('due'), '৳ ৮৫০');
  assert.match(await app.page.locator('#customerNote').innerText(), /ফোন 01700000002 · আগের বাকি ৳ ১,৫০০/);
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 3);
  assert.deepEqual([doc.sales[0].method, doc.sales[0].paid, doc.sales[0].prevDue], ['বিকাশ', 1000, 1500]);
  await waitRows(app, 3);
  assert.equal((await app.content.rows())[0][9], 'বিকাশ');

  const bill = await readBill(await printBill(app, 'GMS-0003'));
  assert.deepEqual(bill.rows.slice(2), [
    ['সাবটোটাল', '৳ ১,৮৫০'], ['ডিসকাউন্ট', '৳ ০'], ['মোট', '৳ ১,৮৫০'], ['পরিশোধ', '৳ ১,০০০'], ['মাধ্যম', 'বিকাশ'],
    ['বাকি', '৳ ৮৫০'], ['আগের বাকি', '৳ ১,৫০০'], ['মোট বাকি', '৳ ২,৩৫০'],
  ]);
  assert.match(bill.line, /ক্রেতা: করিম ফ্যাশন হাউস\nফোন: 01700000002$/);

  await app.shell.open('reports');
  await app.page.getByRole('button', { name: 'সব সময়' }).click();
  await app.page.locator('[data-period="all"][aria-pressed="true"]').waitFor();
  const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.locator('#csvBtn').click()]);
  const csv = (await readFile(await download.path(), 'utf8')).split('\n');
  assert.match(csv[0], /"Status","Method","Items"$/);
  assert.match(csv[1], /^"GMS-0003",.*"সম্পন্ন","বিকাশ","1"$/);
  assert.match(csv[2], /^"GMS-0001",.*"ক্যাশ","2"$/);
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ২,৩৫০');
  assert.deepEqual(app.errors, []);
});

test('exchange in one bill: a difference paid and one refunded; stock and balance right after a reload', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: countPrints });
  t.after(() => app.close());
  const { counter } = app;
  // C-1 bought two shirts (GMS-0001, 2600 for 2720 of goods); one comes back for a panjabi.
  await openCounter(app);
  await counter.exchange('GMS-0001');
  assert.equal(await app.page.locator('[name="customerId"]').inputValue(), 'C-1');
  await counter.returnInput(0).fill('১');
  await counter.scan('GM-003');
  assert.equal(await counter.figure('returned'), '৳ -১,০০৩.৬৮');
  assert.equal(await counter.figure('total'), '৳ ৪৪৬.৩২');
  await app.modal.save();
  await app.modal.waitClosed();
  let doc = await app.waitStored((d) => d.sales.length === 3 && d.returns.length === 2);
  const paid = doc.sales[0];
  assert.deepEqual([paid.total, paid.paid, paid.returned, paid.exchangeOf], [446.32, 446.32, 1003.68, 'S-1']);
  assert.deepEqual([doc.returns[0].saleId, doc.returns[0].exchangeSaleId, doc.returns[0].productId, doc.returns[0].qty], ['S-1', paid.id, 'P-1', 1]);

  // The other shirt comes back for a T-shirt: the shop gives 383.68 back in cash.
  await openCounter(app);
  await counter.exchange('আব্দুর', 'GMS-0001'); // the customer's newest bill (the exchange) is listed first
  await counter.returnInput(0).fill('1');
  await counter.scan('GM-002');
  assert.equal(await counter.figure('totalLabel'), 'ক্রেতাকে ফেরত');
  assert.equal(await counter.figure('total'), '৳ ৩৮৩.৬৮');
  await app.modal.save();
  await app.modal.waitClosed();
  doc = await app.waitStored((d) => d.sales.length === 4 && d.returns.length === 3);
  assert.deepEqual([doc.sales[0].total, doc.sales[0].paid], [-383.68, -383.68]);

  // Nothing more of GMS-0001 can come back.
  await openCounter(app);
  await counter.exchange('GMS-0001');
  await counter.returnInput(0).fill('1');
  await counter.scan('GM-006');
  await app.modal.save();
  await counter.waitMessage('ফেরত (পুরুষদের ফুলহাতা শার্ট): বিক্রি ২, আগে ফেরত ২; সর্বোচ্চ ০');
  await app.modal.cancel();

  await app.reload();
  assert.equal(await stockOf(app, 'পুরুষদের ফুলহাতা শার্ট'), '৩৮ পিস');
  assert.equal(await stockOf(app, 'পাঞ্জাবি'), '১৩ পিস');
  assert.equal(await stockOf(app, 'পুরুষদের টি-শার্ট'), '২৪ পিস');
  assert.equal(await customerDue(app, 'আব্দুর রহিম'), '৳ ০');
  await app.shell.open('returns');
  // A start holds the recent records only (this shop's are older): the list is the host's answer.
  await app.page.locator('#content tr[data-id]').first().waitFor();
  assert.deepEqual((await app.content.rows()).slice(0, 2).map((r) => [r[1], r[2], r[3], r[5], r[6]]), [
    ['ক্রেতা রিটার্ন', 'GMS-0001', 'পুরুষদের ফুলহাতা শার্ট', '৳ ১,০০৩.৬৮', 'এক্সচেঞ্জ'],
    ['ক্রেতা রিটার্ন', 'GMS-0001', 'পুরুষদের ফুলহাতা শার্ট', '৳ ১,০০৩.৬৮', 'এক্সচেঞ্জ'],
  ]);
  const bill = await readBill(await printBill(app, 'GMS-0004'));
  assert.ok(bill.rows.some((r) => r.join('|') === 'পুরুষদের ফুলহাতা শার্ট|১ পিস|৳ -১,০০৩.৬৮'), 'the bill lists what came back');
  assert.ok(bill.rows.some((r) => r.join('|') === 'ক্রেতাকে ফেরত|৳ ৩৮৩.৬৮'));
  assert.deepEqual(app.errors, []);
});

test('an old one-item sale edited; hold, cancel and delete: stock and the customer\'s due follow', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  // S-2: C-2 bought four three-pieces (P-4, stock 24), 7000 with 5000 paid; C-2 owes 1500.
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ১,৫০০');
  const edit = async (fill) => {
    await app.shell.open('sales');
    await app.content.rowAction('GMS-0002', 'এডিট');
    await app.modal.waitOpen();
    assert.equal(await app.modal.title(), 'বিক্রয় এডিট');
    await fill();
    await app.modal.save();
    await app.modal.waitClosed();
  };
  await edit(async () => {
    assert.deepEqual(await app.counter.lines(), [['থ্রি-পিস', '4', '1850', '৳ ৭,৪০০']]);
    await app.counter.scan('GM-006');
  });
  let doc = await app.waitStored((d) => d.sales[1].items.length === 2);
  assert.deepEqual([doc.sales[1].id, doc.sales[1].subtotal, doc.sales[1].total, doc.sales[1].paid], ['S-2', 8220, 7820, 5000]);
  assert.equal(await stockOf(app, 'বাচ্চাদের সেট'), '১৯ সেট');
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ২,৩২০');

  await edit(() => app.modal.fill({ status: 'হোল্ড' }));
  assert.ok(await waitTag(app, 'GMS-0002', 'হোল্ড'), 'a held sale stands out from completed ones');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৪ সেট');
  await edit(() => app.modal.fill({ status: 'বাতিল' }));
  assert.ok(await waitTag(app, 'GMS-0002', 'বাতিল'), 'a cancelled sale stands out from completed ones');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৮ সেট');
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ -৫০০');

  await app.shell.open('sales');
  app.answerNextConfirm(false);
  await app.content.rowAction('GMS-0002', 'ডিলিট');
  await app.waitDialog('বিল GMS-0002 (৳ ');
  assert.equal((await app.content.rows()).length, 2);
  await app.content.rowAction('GMS-0002', 'ডিলিট');
  await waitRows(app, 1);
  doc = await app.waitStored((d) => d.sales.length === 1);
  assert.equal(doc.sales[0].id, 'S-1');
  await app.reload();
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৮ সেট', 'the deletion was stored');
  assert.deepEqual(app.errors, []);
});

test('the bill of the demo sale: both items, the method, no VAT row or VAT/BIN line, the default logo, printed once', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: countPrints });
  t.after(() => app.close());
  const popup = await printBill(app, 'GMS-0001');
  const bill = await readBill(popup);
  const doc = seed();
  assert.equal(bill.title, 'GMS-0001');
  assert.deepEqual(bill.rows, [
    ['পণ্য', 'সাইজ/কালার', 'পরিমাণ', 'দর', 'মোট'],
    ['পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২', '৳ ১,০৫০', '৳ ২,১০০'],
    ['পুরুষদের টি-শার্ট', 'XL / কালো', '১', '৳ ৬২০', '৳ ৬২০'],
    ['সাবটোটাল', '৳ ২,৭২০'], ['ডিসকাউন্ট', '৳ ১২০'], ['মোট', '৳ ২,৬০০'], ['পরিশোধ', '৳ ২,৬০০'], ['মাধ্যম', 'ক্যাশ'], ['বাকি', '৳ ০'],
  ]);
  assert.equal(bill.head, `${doc.settings.address}\n${doc.settings.phone}`);
  assert.equal(bill.logo, 'brand-logo.webp');
  assert.ok(bill.logoLoaded, 'the default logo resolves against the application');
  assert.deepEqual(bill.logoBox, [80, 80], 'the logo is drawn 80 px square');
  assert.equal(bill.line, `২৬ সেপ, ২০২৬ ১২:২০\nক্রেতা: ${doc.customers[0].name}\nফোন: ${doc.customers[0].phone}`);
  assert.equal(bill.note, doc.settings.invoiceNote);
  assert.equal(bill.scripts, 0);
  assert.ok((await billFonts(popup)).includes('Noto Sans Bengali'), 'the Bengali text is drawn in a Bengali font');
  assert.deepEqual(popup.viewportSize(), { width: 760, height: 820 });
  assert.equal(await app.storedState(), null, 'printing stores nothing');
  assert.deepEqual(app.errors, []);
});

test('the thermal bill at 80 and 58 mm: the narrow layout, every line, nothing cut off', async (t) => {
  const doc = seed();
  // A long name and a split payment with change, the widest a bill gets.
  doc.sales[0] = {
    ...doc.sales[0], method: 'ক্যাশ', methods: [{ method: 'ক্যাশ', amount: 1600 }, { method: 'বিকাশ', amount: 1000 }],
    received: 2000, change: 400, prevDue: 12345.5,
  };
  doc.sales[0].items[0].name = 'পুরুষদের ফুলহাতা চেক শার্ট প্রিমিয়াম কটন স্লিম ফিট';
  for (const paper of ['80mm', '58mm']) {
    doc.settings.paper = paper;
    const app = await openApp(browser, { signIn: true, state: doc, beforeLoad: countPrints });
    try {
      const popup = await printBill(app, 'GMS-0001');
      await popup.screenshot({ path: join(OUT, `bill-${paper}.png`), fullPage: true });
      const look = await popup.evaluate(() => {
        const body = document.body.getBoundingClientRect();
        const outside = [...document.querySelectorAll('body *')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.left < body.left - 0.5 || r.right > body.right + 0.5);
        }).map((el) => `${el.tagName}:${el.textContent.slice(0, 20)}`);
        // The lines of text in each amount cell.
        const amounts = [...document.querySelectorAll('td.r')].map((td) => {
          const range = document.createRange();
          range.selectNodeContents(td);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        });
        return {
          width: Math.round(body.width / (96 / 25.4)), outside, scroll: document.documentElement.scrollWidth <= innerWidth,
          lines: document.querySelectorAll('tr.item').length, oneLineAmounts: amounts.every((n) => n === 1),
          text: document.body.innerText,
        };
      });
      assert.equal(look.width, paper === '80mm' ? 72 : 48, paper);
      assert.deepEqual(look.outside, [], `${paper}: nothing outside the printable width`);
      assert.ok(look.scroll, paper);
      assert.equal(look.lines, 2);
      assert.ok(look.oneLineAmounts, `${paper}: every amount on one line with its taka sign`);
      assert.match(look.text, /মাধ্যম: বিকাশ\s+৳\u00a0১,০০০/);
      assert.match(look.text, /ফেরত \(চেঞ্জ\)\s+৳\u00a0৪০০/);
      assert.match(look.text, /আগের বাকি\s+৳\u00a0১২,৩৪৫.৫/);
      assert.deepEqual(popup.viewportSize().width, paper === '80mm' ? 360 : 280);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('a bill with VAT, a VAT/BIN number, an overpaid total and hostile names prints them as text', async (t) => {
  const doc = seed();
  const evil = '<img src=x onerror="window.pwned=1">';
  doc.settings.vatNo = 'BIN-000123';
  doc.settings.logo = 'data:image/svg+xml;base64,' + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>').toString('base64');
  Object.assign(doc.sales[1], { vat: 330, total: 7330, paid: 8000, time: '', customer: evil });
  doc.sales[1].items[0].name = `${evil}<script>window.pwned=2</script>`;
  const app = await openApp(browser, { signIn: true, state: doc, beforeLoad: countPrints });
  t.after(() => app.close());
  const popup = await printBill(app, 'GMS-0002');
  const bill = await readBill(popup);
  assert.deepEqual(bill.rows.slice(1, 2), [[`${evil}<script>window.pwned=2</script>`, 'ফ্রি / মেরুন', '৪', '৳ ১,৮৫০', '৳ ৭,৪০০']]);
  assert.deepEqual(bill.rows.slice(2), [
    ['সাবটোটাল', '৳ ৭,৪০০'], ['ডিসকাউন্ট', '৳ ৪০০'], ['VAT', '৳ ৩৩০'], ['মোট', '৳ ৭,৩৩০'], ['পরিশোধ', '৳ ৮,০০০'], ['মাধ্যম', 'ক্যাশ'], ['বাকি', '৳ -৬৭০'],
  ]);
  assert.match(bill.head, /\nVAT\/BIN: BIN-000123$/);
  assert.equal(bill.logo, doc.settings.logo);
  assert.ok(bill.logoLoaded, 'the stored logo shows');
  assert.equal(bill.line, `২৬ সেপ, ২০২৬ \nক্রেতা: ${evil}\nফোন: 01700000002`);
  assert.equal(bill.scripts, 0);
  assert.equal(await popup.evaluate(() => window.pwned), undefined);
  assert.equal(await popup.evaluate(() => document.querySelectorAll('img').length), 1);
  assert.deepEqual(app.errors, []);
});

test('with pop-ups blocked the print button does nothing and shows nothing', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: (ctx) => ctx.addInitScript(() => { window.open = () => null; }) });
  t.after(() => app.close());
  await app.shell.open('sales');
  await app.content.rowAction('GMS-0001', 'প্রিন্ট');
  await app.content.rowAction('GMS-0002', 'এডিট');
  await app.modal.waitOpen();
  assert.deepEqual(app.dialogs, []);
  assert.equal(app.context.pages().length, 1);
  assert.deepEqual(app.errors, []);
});

test('the quick action "+ বিক্রয়" opens the counter over the sales list; on a phone it takes the whole screen', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('stock');
  await app.shell.quick('sale');
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'নতুন বিক্রয় / POS');
  assert.equal(await app.shell.pageTitle(), 'বিক্রয়/POS');
  assert.equal((await app.modal.values()).invoice, 'GMS-0003');
  await app.modal.cancel();
  await app.page.setViewportSize({ width: 390, height: 800 });
  await openCounter(app);
  await app.counter.type('হলুদ');
  await app.page.locator('#billHits li').first().click();
  await app.counter.scan('GM-002');
  const box = await app.page.locator('.modalbox').boundingBox();
  assert.equal(Math.round(box.width), 390, 'the counter takes the whole phone screen');
  assert.ok(await app.page.evaluate(() => document.querySelector('.bill-lines').scrollWidth <= document.querySelector('.bill-lines').clientWidth + 1),
    'the lines fit the phone width');
  await app.page.screenshot({ path: join(OUT, 'counter-390.png'), fullPage: true });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 3);
  assert.deepEqual([doc.sales[0].customerId, doc.sales[0].customer, doc.sales[0].total], ['', 'ক্যাশ/ওয়াক-ইন', 1440]);
  assert.deepEqual(app.errors, []);
});
