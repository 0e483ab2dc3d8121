// The counter in the real browser against the real host: ringing up sales with the stock check,
// editing, holding, cancelling and deleting them, and printing the bill.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

const SHORT = 'স্টকে পর্যাপ্ত পণ্য নেই';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const waitRows = (app, n) => app.page.waitForFunction((k) => document.querySelectorAll('#content tbody tr').length === k, n);

// The page is drawn again only after the save has been stored: wait for the row's status tag to
// read `status`; resolves to whether it is drawn in a colour of its own, unlike a completed sale's.
async function waitTag(app, invoice, status) {
  const handle = await app.page.waitForFunction(([inv, text]) => {
    const rows = [...document.querySelectorAll('#content tbody tr')];
    const tag = rows.find((tr) => tr.cells[0].textContent === inv)?.querySelector('.tag');
    const done = rows.map((tr) => tr.querySelector('.tag')).find((t) => t?.innerText === 'সম্পন্ন');
    return tag?.innerText === text && done && { own: getComputedStyle(tag).color !== getComputedStyle(done).color };
  }, [invoice, status]);
  return (await handle.jsonValue()).own;
}

// The stock cell of a product on the Stock page.
async function stockOf(app, name) {
  await app.shell.open('stock');
  return (await app.content.row(name).first().locator('td').nth(5).innerText()).trim();
}

async function customerDue(app, name) {
  await app.shell.open('customers');
  return (await app.content.row(name).locator('td').nth(3).innerText()).trim();
}

async function newSale(app, values) {
  await app.shell.action('+ নতুন বিক্রয় / POS').click();
  await app.modal.waitOpen();
  await app.modal.fill(values);
  await app.modal.save();
}

test('ringing up: short stock is refused on a new sale only; equal stock, a cancelled sale and an edit pass', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('sales');
  assert.equal(await stockOf(app, 'পাঞ্জাবি'), '১৪ পিস');
  await app.shell.open('sales');

  await newSale(app, { productId: 'P-3', qty: 15, paid: 1000 });
  const refused = await app.waitDialog(SHORT);
  assert.equal(refused.type, 'alert');
  assert.ok(await app.modal.isOpen(), 'the form stays open');
  assert.equal((await app.modal.values()).qty, '15');
  assert.equal(await app.storedState(), null, 'nothing was stored');

  await app.modal.fill({ qty: 14 });
  await app.modal.save();
  await app.modal.waitClosed();
  let doc = await app.waitStored((d) => d.sales.length === 3);
  const sale = doc.sales[0];
  assert.deepEqual({ ...sale, id: undefined, date: undefined, time: undefined }, {
    id: undefined, date: undefined, time: undefined, invoice: 'GMS-0003', customerId: 'C-1', customer: doc.customers[0].name,
    items: [{ productId: 'P-3', name: 'পাঞ্জাবি', size: '42', color: 'সাদা', qty: 14, rate: 1050 }],
    subtotal: 14700, discount: 0, vat: 0, total: 14700, paid: 1000, status: 'সম্পন্ন', note: '',
  });
  await waitRows(app, 3);
  assert.deepEqual((await app.content.rows())[0].slice(3, 10), ['পাঞ্জাবি', '42 / সাদা', '১৪', '৳ ১৪,৭০০', '৳ ১,০০০', '৳ ১৩,৭০০', 'সম্পন্ন']);
  assert.equal(await stockOf(app, 'পাঞ্জাবি'), '০ পিস');

  // Stock is 0 now: a cancelled new sale is not checked, and bringing it back is an edit.
  await app.shell.open('sales');
  await newSale(app, { productId: 'P-3', qty: 2, status: 'বাতিল' });
  await app.modal.waitClosed();
  doc = await app.waitStored((d) => d.sales.length === 4);
  await waitRows(app, 4);
  await app.content.rowAction('GMS-0004', 'এডিট');
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'বিক্রয় এডিট');
  await app.modal.fill({ status: 'সম্পন্ন' });
  await app.modal.save();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.sales[0].status === 'সম্পন্ন');
  assert.equal(await stockOf(app, 'পাঞ্জাবি'), '-২ পিস');
  assert.equal(app.dialogs.filter((d) => d.message === SHORT).length, 1);
  assert.deepEqual(app.errors, []);
});

test('hold, cancel and delete: stock and the customer\'s due follow the sale', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  // S-2: C-2 bought four three-pieces (P-4, stock 24), 7000 with 5000 paid; C-2 owes 1500.
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ১,৫০০');

  const setStatus = async (status) => {
    await app.shell.open('sales');
    await app.content.rowAction('GMS-0002', 'এডিট');
    await app.modal.waitOpen();
    await app.modal.fill({ status });
    await app.modal.save();
    await app.modal.waitClosed();
    await app.waitStored((d) => d.sales.find((s) => s.id === 'S-2').status === status);
  };
  await setStatus('হোল্ড');
  assert.ok(await waitTag(app, 'GMS-0002', 'হোল্ড'), 'a held sale stands out from completed ones');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৪ সেট');
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ ১,৫০০');

  await setStatus('বাতিল');
  assert.ok(await waitTag(app, 'GMS-0002', 'বাতিল'), 'a cancelled sale stands out from completed ones');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৮ সেট');
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ -৫০০');

  await setStatus('সম্পন্ন');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৪ সেট');

  await app.shell.open('sales');
  app.answerNextConfirm(false);
  await app.content.rowAction('GMS-0002', 'ডিলিট');
  await app.waitDialog('তথ্যটি ডিলিট করবেন?');
  assert.equal((await app.content.rows()).length, 2);
  await app.content.rowAction('GMS-0002', 'ডিলিট');
  await waitRows(app, 1);
  const doc = await app.waitStored((d) => d.sales.length === 1);
  assert.equal(doc.sales[0].id, 'S-1');
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৮ সেট');
  assert.equal(await customerDue(app, 'করিম ফ্যাশন হাউস'), '৳ -৫০০');

  await app.reload();
  assert.equal(await stockOf(app, 'থ্রি-পিস'), '২৮ সেট', 'the deletion was stored');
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

test('the bill of the demo sale: both items, no VAT row or VAT/BIN line, the default logo, printed once', async (t) => {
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
    ['সাবটোটাল', '৳ ২,৭২০'], ['ডিসকাউন্ট', '৳ ১২০'], ['মোট', '৳ ২,৬০০'], ['পরিশোধ', '৳ ২,৬০০'], ['বাকি', '৳ ০'],
  ]);
  assert.equal(bill.head, `${doc.settings.address}\n${doc.settings.phone}`);
  assert.equal(bill.logo, 'brand-logo.webp');
  assert.ok(bill.logoLoaded, 'the default logo resolves against the application');
  assert.deepEqual(bill.logoBox, [80, 80], 'the logo is drawn 80 px square');
  assert.equal(bill.line, `২৬ সেপ, ২০২৬ 12:20\nক্রেতা: ${doc.customers[0].name}`);
  assert.equal(bill.note, doc.settings.invoiceNote);
  assert.equal(bill.scripts, 0);
  assert.ok((await billFonts(popup)).includes('Noto Sans Bengali'), 'the Bengali text is drawn in a Bengali font');
  assert.deepEqual(popup.viewportSize(), { width: 760, height: 820 });
  assert.equal(await app.storedState(), null, 'printing stores nothing');
  assert.deepEqual(app.errors, []);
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
    ['সাবটোটাল', '৳ ৭,৪০০'], ['ডিসকাউন্ট', '৳ ৪০০'], ['VAT', '৳ ৩৩০'], ['মোট', '৳ ৭,৩৩০'], ['পরিশোধ', '৳ ৮,০০০'], ['বাকি', '৳ -৬৭০'],
  ]);
  assert.match(bill.head, /\nVAT\/BIN: BIN-000123$/);
  assert.equal(bill.logo, doc.settings.logo);
  assert.ok(bill.logoLoaded, 'the stored logo shows');
  assert.equal(bill.line, `২৬ সেপ, ২০২৬ \nক্রেতা: ${evil}`);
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

test('the quick action "+ বিক্রয়" opens a new sale over the sales list from any page', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('stock');
  await app.shell.quick('sale');
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'নতুন বিক্রয় / POS');
  assert.equal(await app.shell.pageTitle(), 'বিক্রয়/POS');
  assert.deepEqual((await app.content.rows()).map((r) => r[0]), ['GMS-0001', 'GMS-0002']);
  assert.equal((await app.modal.values()).invoice, 'GMS-0003');
  await app.modal.fill({ productId: 'P-6', qty: 1, rate: 820, paid: 820, customerId: '' });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 3);
  assert.deepEqual([doc.sales[0].customerId, doc.sales[0].customer, doc.sales[0].total], ['', 'ক্যাশ/ওয়াক-ইন', 820]);
  await waitRows(app, 3);
  assert.equal((await app.content.rows())[0][2], 'ক্যাশ/ওয়াক-ইন');
  assert.deepEqual(app.errors, []);
});

// Every window of the context counts its print() calls instead of opening the print dialog.
function countPrints(context) {
  return context.addInitScript(() => {
    window.printed = 0;
    window.print = () => { window.printed++; };
  });
}
