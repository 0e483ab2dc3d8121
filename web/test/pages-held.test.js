// The bills' pages when the page holds only the last 90 days of a two-year shop: the lists ask
// the store (the stand-in host), and an old bill is found, opened, edited, exchanged, printed and
// deleted with its returns; numbers stay right.
import { $, $$, content, click, rows, settle, window, submit, host } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../src/state.js';
import { today } from '../src/ui/index.js';
import * as store from '../src/store.js';
import { renderSales } from '../src/pages/sales.js';
import { renderPurchases } from '../src/pages/purchases.js';
import { renderReturns } from '../src/pages/returns.js';
import { printInvoice } from '../src/bill/invoice.js';
import { deleteSale, deleteParty } from '../src/money/delete.js';
import { resetAsked } from '../src/ui/list.js';
import { oldShop, dayOf } from './old-shop.js';

const TODAY = today();
const FROM = dayOf(TODAY, 90);
const shop = oldShop(TODAY);
const newest = shop.sales;   // newest first: the list's order
let page = renderSales;

async function until(cond, what = 'condition') {
  for (let i = 0; i < 400 && !cond(); i++) await settle();
  assert.ok(cond(), what);
}
const type = (el, text) => { el.value = text; el.dispatchEvent(new window.Event('input', { bubbles: true })); };
const countLine = () => $('.list-count').textContent;
const firstCells = () => rows().map((r) => r[0]);
const field = (name) => $(`#modalBody [name="${name}"]`);
const isOpen = () => !$('#modal').classList.contains('hidden');
const rowButton = (id, action) => $(`tr[data-id="${id}"] [data-action="${action}"]`);
const queries = () => host.requests.filter((r) => r.path === '/api/query').length;

beforeEach(async () => {
  host.load(structuredClone(shop));
  await store.load();
  store.holdFrom(FROM);
  resetAsked();
  page = renderSales;
  onDraw(() => page(content()));
  window.alert = (t) => { throw new Error(`no alert expected: ${t}`); };
  window.confirm = () => true;
  $('#modal').classList.add('hidden');
  content().innerHTML = '';
});

test('the sales list counts every bill, shows the newest first, finds an old one by number and pages from the store', async () => {
  assert.ok(state.sales.length < 40, 'the page holds the recent bills only');
  renderSales(content());
  assert.equal(countLine(), 'লোড হচ্ছে...');
  await until(() => rows().length > 0, 'first rows');
  assert.equal(countLine(), `মোট ${newest.length.toLocaleString('bn-BD')}টি বিল`);
  assert.deepEqual(firstCells().slice(0, 3), newest.slice(0, 3).map((s) => s.invoice));

  type($('[data-list-search]'), 'GMS-0012');
  await until(() => firstCells()[0] === 'GMS-0012', 'the old bill found');
  assert.equal(rows().length, 1);
  assert.match(countLine(), /^১টি বিল মিলেছে/);

  // Keystrokes while a question is on its way: one question at a time, the newest asked next,
  // the answer of the older one not drawn.
  const before = queries();
  host.hold();
  type($('[data-list-search]'), 'GMS-001');
  type($('[data-list-search]'), 'GMS-002');
  type($('[data-list-search]'), 'GMS-0030');
  await settle();
  assert.equal(queries() - before, 1);
  host.release();
  await until(() => firstCells()[0] === 'GMS-0030', 'the newest question answered');
  assert.equal(queries() - before, 2);
  assert.equal(rows().length, 1);

  // Scrolled 100 rows down: the rows there are asked of the store.
  type($('[data-list-search]'), '');
  await until(() => firstCells()[0] === newest[0].invoice);
  const body = $('.list-body');
  body.getBoundingClientRect = () => ({ top: -100 * 32, bottom: 0, height: 0 });
  window.document.dispatchEvent(new window.Event('scroll'));
  await until(() => firstCells().includes(newest[100].invoice), 'row 100 drawn');
  assert.equal(firstCells()[0], newest[100 - 24].invoice, 'the margin above the view');
  delete body.getBoundingClientRect;
});

test('an old bill found in the list is opened, edited and saved; the list shows the edit', async () => {
  renderSales(content());
  type($('[data-list-search]'), 'GMS-0012');
  await until(() => rowButton('OS-12', 'edit'));
  click(rowButton('OS-12', 'edit'));
  await until(isOpen, 'the counter opened');
  assert.equal(field('invoice').value, 'GMS-0012');
  assert.equal(field('date').value, shop.sales.find((s) => s.id === 'OS-12').date);
  field('note').value = 'পুরনো বিল ঠিক করা';
  await submit();
  await until(() => !isOpen());
  const batch = host.batches().at(-1);
  assert.deepEqual(batch.put.map((p) => [p.list, p.record.id, p.record.note, p.record.invoice]), [['sales', 'OS-12', 'পুরনো বিল ঠিক করা', 'GMS-0012']]);
  assert.deepEqual(batch.remove, []);
  await until(() => rows().some((r) => r.includes('পুরনো বিল ঠিক করা')) || $('tr[data-id="OS-12"]'));
  assert.equal(rows().length, 1, 'still the one bill of that number');
});

test('an exchange of a bill of last year finds the bill and what came back from it before', async () => {
  renderSales(content());
  click($('#addSale'));
  await until(isOpen);
  click($('[data-action="exchange-toggle"]'));
  type($('#exchangeFind'), 'GMS-0010');
  // Enter pressed before the store has answered takes the first hit once it has.
  $('#exchangeFind').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await until(() => $('#exchangeItems .exchange-sale'), 'the bill taken');
  assert.match($('#exchangeItems .exchange-sale').textContent, /GMS-0010/);
  // One piece of the second line came back earlier (a return bound to the bill).
  const cells = $$('#exchangeItems tbody tr').map((tr) => tr.cells[2].textContent.trim());
  assert.deepEqual(cells, ['২', '১ (ফেরত ১)']);
});

test('the next number comes from the held bills, else the store; a typed number of last year is refused', async () => {
  renderSales(content());
  click($('#addSale'));
  await until(isOpen);
  assert.equal(field('invoice').value, `GMS-${String(newest.length + 1).padStart(4, '0')}`);
  const asked = queries();
  $('#modal').classList.add('hidden');

  // Nothing held (a quiet season): the store's newest bills tell it.
  store.holdFrom(dayOf(TODAY, -1));
  assert.equal(state.sales.length, 0);
  click($('#addSale'));
  await until(isOpen);
  assert.equal(field('invoice').value, `GMS-${String(newest.length + 1).padStart(4, '0')}`);
  assert.ok(queries() > asked);

  // A number carried only by a bill the page does not hold.
  $('#modal').classList.add('hidden');
  store.holdFrom(FROM);
  click($('#addSale'));
  await until(isOpen);
  type($('#billSearch'), 'GM-001');
  $('#billSearch').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal($$('#billLines tr').length, 1);
  field('invoice').value = 'GMS-0010';
  const saved = host.batches().length;
  await submit();
  assert.match($('#modalBody .form-error').textContent, /চালান নম্বর GMS-0010 আগে থেকেই আছে/);
  assert.equal(host.batches().length, saved);
});

test("a new bill's frame draws it from the held bills, the count one more, before the store answers; its number was asked while it was made", async () => {
  // A bill a day: the rows in sight are among the 90 days held.
  const daily = oldShop(TODAY, { every: 1 });
  daily.products[0].openingStock = 100000;
  host.load(daily);
  await store.load();
  store.holdFrom(FROM);
  renderSales(content());
  await until(() => rows().length > 0, 'first rows');
  const total = daily.sales.length;
  click($('#addSale'));
  await until(isOpen);
  const invoice = field('invoice').value;
  type($('#billSearch'), 'GM-001');
  $('#billSearch').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  for (let i = 0; i < 20; i++) await settle();
  const asked = queries();
  // What the page draws in the save's own frame, before any later answer of the store.
  let frame = null;
  onDraw(() => {
    page(content());
    if (!frame) frame = { drawn: firstCells().slice(0, 2).includes(invoice), count: countLine(), queries: queries() };
  });
  await submit();
  await until(() => frame !== null, 'the save drawn');
  assert.deepEqual(frame, { drawn: true, count: `মোট ${(total + 1).toLocaleString('bn-BD')}টি বিল`, queries: asked });
  // The store is asked afterwards, and its true count agrees.
  await until(() => queries() > asked, 'the store asked after the frame');
  await settle();
  assert.equal(countLine(), `মোট ${(total + 1).toLocaleString('bn-BD')}টি বিল`);
  assert.ok(firstCells().slice(0, 2).includes(invoice));
});

test('an old bill is printed with the goods its exchange took back', async () => {
  // A bill of last year that took goods back from an older one.
  const old = shop.sales.find((s) => s.id === 'OS-30');
  store.put('sales', { ...old, exchangeOf: 'OS-20', exchangeInvoice: 'GMS-0020' });
  store.put('returns', { id: 'XR-1', date: old.date, type: 'customer', invoice: 'GMS-0020', saleId: 'OS-20', exchangeSaleId: 'OS-30',
    productId: 'P-1', product: 'পুরুষদের ফুলহাতা শার্ট', qty: 1, unit: 'পিস', amount: 1050 });
  await store.commit();
  store.holdFrom(FROM);
  assert.equal(store.recordOf('sales', 'OS-30'), undefined);
  const fake = { html: '', document: { readyState: 'complete', write(h) { fake.html += h; }, open() { fake.html = ''; }, close() {} }, print() {}, close() {} };
  window.open = () => fake;
  await printInvoice('OS-30');
  assert.match(fake.html, /<title>GMS-0030<\/title>/);
  assert.match(fake.html, /ফেরত আসা পণ্য \(চালান GMS-0020\)/);
});

test('a purchase bill of last year opens with all its lines', async () => {
  page = renderPurchases;
  renderPurchases(content());
  const old = shop.purchases.at(-1);   // the oldest bill's first line
  type($('[data-list-search]'), old.invoice);
  await until(() => rowButton(old.id, 'edit'));
  click(rowButton(old.id, 'edit'));
  await until(isOpen);
  assert.equal(field('invoice').value, old.invoice);
  assert.equal($$('#billLines tr').length, 2);
  $('#modal').classList.add('hidden');

  // A new bill proposes the next number, and refuses the number of that old bill.
  click($('#addPurchase'));
  await until(isOpen);
  const bills = shop.purchases.length / 2;
  assert.equal(field('invoice').value, `GMP-${String(bills + 1).padStart(4, '0')}`);
  type($('#billSearch'), 'GM-001');
  $('#billSearch').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  field('invoice').value = old.invoice;
  const saved = host.batches().length;
  await submit();
  assert.match($('#modalBody .form-error').textContent, new RegExp(`চালান নম্বর ${old.invoice} আগে থেকেই আছে`));
  assert.equal(host.batches().length, saved);
});

test('a return of last year opens with its bill and the pieces it took back', async () => {
  page = renderReturns;
  renderReturns(content());
  type($('[data-list-search]'), 'GMS-0010');
  await until(() => rowButton('OR-10', 'edit'));
  click(rowButton('OR-10', 'edit'));
  await until(isOpen);
  assert.match($('#returnBill .exchange-sale').textContent, /GMS-0010/);
  assert.deepEqual($$('#returnBill input[data-pick]').map((el) => el.value), ['0', '1']);
});

test('deletes: an old bill goes with its returns; a party with only old records is not deleted silently', async () => {
  let asked = '';
  window.confirm = (q) => { asked = q; return true; };
  assert.equal(await deleteSale('OS-10'), true);
  assert.match(asked, /GMS-0010.*১টি রিটার্ন/);
  const batch = host.batches().at(-1);
  assert.deepEqual(batch.remove.map((r) => [r.list, r.id]).sort(), [['returns', 'OR-10'], ['sales', 'OS-10']]);

  assert.equal(state.sales.some((s) => s.customerId === 'C-3'), false, 'C-3 bought only last year');
  window.confirm = (q) => { asked = q; return false; };
  const saved = host.batches().length;
  assert.equal(await deleteParty('customers', 'C-3'), false);
  assert.match(asked, /ডিলিট করা যাবে না: এর নামে .*টি বিক্রয়/);
  assert.equal(host.batches().length, saved);
  assert.ok(store.recordOf('customers', 'C-3'));
});
