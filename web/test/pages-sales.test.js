// Sales / POS: the counter (search, scanner codes, lines, live amounts, payment, refusals,
// editing, exchange), the list rows, and the bill document.
import { $, $$, content, click, rows, settle, window, submit, stats } from './pages-dom.js';
import { onDraw, saveCount } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { figures } from '../src/ledger.js';
import { renderSales } from '../src/pages/sales.js';
import { renderDashboard } from '../src/pages/dashboard.js';
import { invoiceHTML, printInvoice, PRINT_DELAY_MS } from '../src/bill/invoice.js';

const WALK_IN = 'ক্যাশ/ওয়াক-ইন';
let savedBefore;
const saves = () => saveCount() - savedBefore;
const draw = () => renderSales(content());
beforeEach(() => {
  setState(seed());
  savedBefore = saveCount();
  onDraw(draw);
  window.alert = () => { throw new Error('no alert expected'); };
  $('#modal').classList.add('hidden');
  draw();
});

// What a cashier does: types into a field (an input event), presses a key.
function type(el, text) {
  el.value = text;
  el.dispatchEvent(new window.Event('input', { bubbles: true }));
}
function press(el, key, opts = {}) {
  el.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts }));
}
const search = () => $('#billSearch');
const scan = (code) => { type(search(), code); press(search(), 'Enter'); };
const field = (name) => $(`#modalBody [name="${name}"]`);
const set = (name, v) => { const el = field(name); el.focus(); el.value = v; el.dispatchEvent(new window.Event(el.tagName === 'SELECT' || el.type === 'checkbox' ? 'change' : 'input', { bubbles: true })); };
const lineInput = (i, k) => $(`#billLines input[data-line="${i}"][data-field="${k}"]`);
const lines = () => $$('#billLines tr').map((tr) => [tr.querySelector('.line-name').textContent,
  lineInput(tr.dataset.line, 'qty').value, lineInput(tr.dataset.line, 'rate').value, tr.querySelector('.line-total').textContent]);
const fig = (k) => $(`#counter [data-fig="${k}"]`).textContent;
const message = () => $('#modalBody .form-error')?.textContent ?? '';
const isOpen = () => !$('#modal').classList.contains('hidden');
const openNew = () => click($('#addSale'));

test('the counter opens on the search field with a walk-in sale, the next number and the keys shown', () => {
  openNew();
  assert.equal($('#modalTitle').textContent, 'নতুন বিক্রয় / POS');
  assert.equal(window.document.activeElement, search());
  assert.deepEqual(['invoice', 'date', 'status', 'customerId', 'method', 'discount', 'received', 'note'].map((n) => field(n).value),
    ['GMS-0003', today(), 'সম্পন্ন', '', 'ক্যাশ', '0', '', '']);
  assert.match(field('time').value, /^\d\d:\d\d$/);
  assert.deepEqual($$('#modalBody [name="method"] option').map((o) => o.value), ['ক্যাশ', 'বিকাশ', 'নগদ', 'রকেট', 'ব্যাংক', 'কার্ড']);
  assert.equal($('#customerFind').value, '', 'the walk-in buyer');
  assert.match($('#customerFind').placeholder, new RegExp(WALK_IN));
  assert.match($('.counter-keys').textContent, /F2 খুঁজুন .*Enter যোগ.*F9\/Ctrl\+Enter সংরক্ষণ/);
  assert.equal(lines().length, 0);
  assert.equal(fig('total'), '৳ ০');
});

test('search shows price and stock; Enter adds the marked hit, a scanned code adds one and again adds to its line', async () => {
  openNew();
  type(search(), 'নীল');
  assert.deepEqual($$('#billHits li').map((li) => [li.querySelector('.hit-name').textContent, li.querySelector('.hit-price').textContent,
    li.querySelector('.hit-stock').textContent]), [['পুরুষদের ফুলহাতা শার্ট', '৳ ১,০৫০', 'স্টক ৩৬']]);
  type(search(), 'থ্রি');
  press(search(), 'Enter');
  assert.equal(search().value, '');
  assert.ok($('#billHits').classList.contains('hidden'));
  scan('GM-001');
  scan('১০০০০৩'); // a barcode typed in Bengali digits
  scan('gm-001');
  type(search(), 'শার্ট'); // two hits: the arrow key moves the mark
  press(search(), 'ArrowDown');
  assert.equal($('#billHits li.active .hit-name').textContent, 'পুরুষদের টি-শার্ট');
  click($('#billHits li.active'));
  assert.deepEqual(lines(), [
    ['থ্রি-পিস', '1', '1850', '৳ ১,৮৫০'], ['পুরুষদের ফুলহাতা শার্ট', '2', '1050', '৳ ২,১০০'],
    ['পাঞ্জাবি', '1', '1450', '৳ ১,৪৫০'], ['পুরুষদের টি-শার্ট', '1', '620', '৳ ৬২০'],
  ]);
  // An unknown code leaves the text for correcting and adds nothing.
  scan('GM-404');
  assert.equal(search().value, 'GM-404');
  assert.equal(lines().length, 4);

  // Quantity and rate in Bengali digits; a line removed; the totals follow as one types.
  type(lineInput(0, 'qty'), '২');
  type(lineInput(2, 'rate'), '১,৪০০');
  click($('#billLines tr[data-line="3"] [data-action="remove-line"]'));
  assert.equal(fig('subtotal'), '৳ ৭,২০০');
  set('discount', '২০০');
  assert.equal(fig('total'), '৳ ৭,০০০');
  assert.equal(field('paid').value, '7000', 'paid follows the total until it is typed');
  set('received', '৮,০০০');
  assert.equal(fig('change'), '৳ ১,০০০');
  assert.equal(fig('due'), '৳ ০');

  assert.equal(await submit(), true);
  const s = state.sales[0];
  assert.deepEqual({ ...s, id: undefined, time: undefined }, {
    id: undefined, time: undefined, invoice: 'GMS-0003', date: today(), customerId: '', customer: WALK_IN,
    items: [
      // Each line records the unit cost of its product at the time of sale.
      { productId: 'P-4', name: 'থ্রি-পিস', size: 'ফ্রি', color: 'মেরুন', qty: 2, rate: 1850, cost: 1250 },
      { productId: 'P-1', name: 'পুরুষদের ফুলহাতা শার্ট', size: 'L', color: 'নীল', qty: 2, rate: 1050, cost: 720 },
      { productId: 'P-3', name: 'পাঞ্জাবি', size: '42', color: 'সাদা', qty: 1, rate: 1400, cost: 980 },
    ],
    subtotal: 7200, discount: 200, vat: 0, total: 7000, paid: 7000, status: 'সম্পন্ন', note: '', method: 'ক্যাশ',
    received: 8000, change: 1000,
  });
  const f = figures();
  assert.deepEqual(['P-4', 'P-1', 'P-3'].map(f.stockOf), [22, 34, 13]);
  assert.equal(saves(), 1);
  assert.deepEqual(rows()[0].slice(3, 10), ['থ্রি-পিস', 'ফ্রি / মেরুন', '৩টি / ৫', '৳ ৭,০০০', '৳ ৭,০০০', '৳ ০', 'ক্যাশ']);
});

test('keys: F3 goes to the last quantity, Enter there back to the search, F4 to paid, F9 and Ctrl+Enter save', async () => {
  openNew();
  scan('GM-002');
  press(search(), 'F3');
  assert.equal(window.document.activeElement, lineInput(0, 'qty'));
  press(lineInput(0, 'qty'), 'Enter');
  assert.equal(window.document.activeElement, search());
  press(search(), 'F4');
  assert.equal(window.document.activeElement, field('paid'));
  let submitted = 0;
  $('#modalForm').requestSubmit = () => { submitted++; };
  press(field('paid'), 'F9');
  press(field('paid'), 'Enter', { ctrlKey: true });
  assert.equal(submitted, 2);
});

test('VAT and rounding: the total is rounded to whole taka with a rounding line, and paid exactly', async () => {
  state.settings.vatPercent = 7.5;
  state.settings.roundTotals = true;
  openNew();
  scan('GM-002'); // 620 + 46.5 VAT = 666.5 -> 667
  assert.equal(fig('vat'), '৳ ৪৬.৫');
  assert.equal(fig('rounding'), '৳ ০.৫');
  assert.equal(fig('total'), '৳ ৬৬৭');
  assert.equal(await submit(), true);
  assert.deepEqual(['subtotal', 'vat', 'rounding', 'total', 'paid'].map((k) => state.sales[0][k]), [620, 46.5, 0.5, 667, 667]);
  state.settings.roundTotals = false;
  openNew();
  scan('GM-002');
  assert.equal(field('paid').value, '666.5');
  assert.equal(await submit(), true);
  assert.deepEqual([state.sales[0].total, state.sales[0].paid, 'rounding' in state.sales[0]], [666.5, 666.5, false]);
});

test('refusals name the field, keep the form open and store nothing', async () => {
  const cases = [
    ['an empty bill', () => {}, 'বিলে অন্তত একটি পণ্য যোগ করুন', 'billSearch'],
    ['quantity 0', () => { scan('GM-001'); type(lineInput(0, 'qty'), '০'); }, 'পরিমাণ (পুরুষদের ফুলহাতা শার্ট): ০-এর বেশি হতে হবে', 'qty'],
    ['a quantity that is no number', () => { scan('GM-001'); type(lineInput(0, 'qty'), 'দুই'); }, 'পরিমাণ (পুরুষদের ফুলহাতা শার্ট): সঠিক সংখ্যা লিখুন (যেমন ৩৫০ বা 350)', 'qty'],
    ['a discount above the subtotal', () => { scan('GM-002'); set('discount', '৭০০'); }, 'ডিসকাউন্ট: সাবটোটালের (৳ ৬২০) বেশি হতে পারে না', 'discount'],
    ['a negative paid', () => { scan('GM-002'); set('customerId', 'C-1'); set('paid', '-১'); }, 'পরিশোধ: ঋণাত্মক হতে পারে না', 'paid'],
    ['a walk-in due', () => { scan('GM-002'); set('paid', '500'); }, 'ওয়াক-ইন বিক্রয়ে বাকি (৳ ১২০) রাখা যায় না: ক্রেতা বেছে নিন বা পুরো টাকা নিন', 'customerFind'],
    ['cash received below the cash part', () => { scan('GM-002'); set('received', '600'); }, 'ক্যাশ গ্রহণ: ক্যাশ অংশের (৳ ৬২০) চেয়ে কম', 'received'],
    ['a number in use', () => { scan('GM-002'); set('invoice', 'GMS-0001'); }, 'চালান নম্বর GMS-0001 আগে থেকেই আছে: অন্য নম্বর দিন', 'invoice'],
    ['short stock, lines of one product summed', () => { scan('GM-005'); type(lineInput(0, 'qty'), '১০'); scan('GM-003'); scan('GM-005'); scan('GM-005'); scan('GM-005'); },
      'স্টকে পর্যাপ্ত পণ্য নেই: শাড়ি (ফ্রি / সবুজ) — স্টকে আছে ১২, বিলে ১৩', 'qty'],
  ];
  for (const [name, fill, text, focus] of cases) {
    openNew();
    fill();
    assert.equal(await submit(), false, name);
    assert.equal(message(), text, name);
    const active = window.document.activeElement;
    assert.ok(active.name === focus || active.id === focus || active.dataset.field === focus, `${name}: focus on ${focus}, not ${active.outerHTML.slice(0, 60)}`);
    assert.ok(isOpen(), name);
    assert.equal(state.sales.length, 2, name);
    assert.equal(saves(), 0, name);
  }
  // A cancelled sale is not held to the stock; a named customer may leave a due.
  openNew();
  scan('GM-005');
  type(lineInput(0, 'qty'), '১৩');
  set('status', 'বাতিল');
  assert.equal(await submit(), true);
  openNew();
  scan('GM-002');
  set('customerId', 'C-2');
  set('paid', '0');
  assert.equal(fig('due'), '৳ ৬২০');
  assert.equal(await submit(), true);
  assert.equal(figures().customerDueOf('C-2'), 2120);
  assert.equal(state.sales[0].prevDue, 1500);
});

test('customer picker: found by phone in either script or by name; "নতুন ক্রেতা" is saved with the bill, once', async () => {
  openNew();
  const find = $('#customerFind');
  const hits = () => $$('#customerHits .bill-hit').map((li) => li.querySelector('.hit-name').textContent);
  type(find, '০০০২');
  assert.deepEqual(hits(), ['করিম ফ্যাশন হাউস', '+ নতুন ক্রেতা'], 'the phone ending in 0002, no one else');
  press(find, 'Enter');
  assert.deepEqual([field('customerId').value, find.value], ['C-2', 'করিম ফ্যাশন হাউস']);
  assert.match($('#customerNote').textContent, /ফোন 01700000002 · আগের বাকি ৳ ১,৫০০/);
  type(find, 'রহিম');
  assert.equal(field('customerId').value, '', 'typing again leaves the chosen customer');
  assert.deepEqual(hits(), ['আব্দুর রহিম', '+ নতুন ক্রেতা']);
  scan('GM-002');
  assert.equal(await submit(), false, 'a typed name not chosen does not quietly become a walk-in sale');
  assert.match(message(), /^ক্রেতা: তালিকা থেকে বেছে নিন/);
  assert.equal(window.document.activeElement, find);
  press(find, 'Escape');
  assert.deepEqual([find.value, field('customerId').value], ['', '']);
  click($('#billLines [data-action="remove-line"]'));

  type(find, 'সুমন ০১৯১১-০০০০০১');
  assert.deepEqual(hits(), ['+ নতুন ক্রেতা'], 'nothing matches');
  click($('#customerHits [data-action="customer-new"]'));
  assert.deepEqual([field('newCustomerName').value, field('newCustomerPhone').value], ['সুমন', '01911000001']);
  scan('GM-002');
  set('paid', '500');
  set('newCustomerName', ' ');
  assert.equal(await submit(), false);
  assert.equal(message(), 'নতুন ক্রেতার নাম: খালি রাখা যাবে না');
  assert.equal(window.document.activeElement, field('newCustomerName'));
  set('newCustomerName', 'সুমন');
  assert.equal(await submit(), true);
  const [c] = state.customers;
  assert.deepEqual({ ...c, id: undefined }, { id: undefined, name: 'সুমন', phone: '01911000001', address: '', type: '', note: '' });
  assert.deepEqual([state.sales[0].customerId, state.sales[0].customer, state.sales[0].paid, state.customers.length], [c.id, 'সুমন', 500, 3]);
  assert.equal(await submit(), true, 'a second save of the same form');
  assert.equal(state.customers.length, 3, 'makes no second customer');
});

test('a proposed bill number taken meanwhile by another window is replaced and the cashier told; a typed one is refused', async () => {
  openNew();
  assert.equal(field('invoice').value, 'GMS-0003');
  // Another window saved GMS-0003 while this counter was open.
  state.sales.unshift({ ...state.sales[0], id: 'S-other', invoice: 'GMS-0003' });
  scan('GM-002');
  assert.equal(await submit(), true);
  assert.equal(state.sales[0].invoice, 'GMS-0004');
  assert.match($('#toast').textContent, /GMS-0003 .*GMS-0004/);
  openNew();
  scan('GM-002');
  set('invoice', 'GMS-0003');
  assert.equal(await submit(), false);
  assert.equal(message(), 'চালান নম্বর GMS-0003 আগে থেকেই আছে: অন্য নম্বর দিন');
});

test('bKash, and a split over cash and Nagad with cash received: stored with the sale', async () => {
  openNew();
  scan('GM-004');
  set('method', 'বিকাশ');
  assert.equal(await submit(), true);
  assert.deepEqual([state.sales[0].method, state.sales[0].methods, state.sales[0].paid], ['বিকাশ', undefined, 1850]);
  assert.equal(rows()[0][9], 'বিকাশ');

  openNew();
  scan('GM-004');
  field('split').checked = true;
  field('split').dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal($('#splitFields').classList.contains('hidden'), false);
  set('method2', 'নগদ');
  set('amount2', '১,০০০');
  set('received', '1000');
  assert.equal(fig('change'), '৳ ১৫০');
  set('method2', 'ক্যাশ');
  assert.equal(await submit(), false);
  assert.equal(message(), 'দ্বিতীয় মাধ্যম: প্রথমটির থেকে আলাদা বেছে নিন');
  set('method2', 'নগদ');
  assert.equal(await submit(), true);
  const s = state.sales[0];
  assert.deepEqual([s.method, s.methods, s.received, s.change], ['ক্যাশ', [{ method: 'ক্যাশ', amount: 850 }, { method: 'নগদ', amount: 1000 }], 1000, 150]);
  assert.equal(rows()[0][9], 'ক্যাশ + নগদ');
});

test('editing an old bill opens all its lines, a one-item sale included, and keeps its place and unknown fields', async () => {
  state.sales[0].extra = 'kept';
  draw();
  click($('#content [data-action="edit"][data-id="S-1"]'));
  assert.equal($('#modalTitle').textContent, 'বিক্রয় এডিট');
  assert.deepEqual(lines(), [['পুরুষদের ফুলহাতা শার্ট', '2', '1050', '৳ ২,১০০'], ['পুরুষদের টি-শার্ট', '1', '620', '৳ ৬২০']]);
  assert.deepEqual(['invoice', 'customerId', 'discount', 'paid', 'method'].map((n) => field(n).value), ['GMS-0001', 'C-1', '120', '2600', 'ক্যাশ']);
  scan('GM-006');
  assert.equal(await submit(), true, message());
  const s = state.sales[0];
  assert.deepEqual([s.id, s.extra, s.items.length, s.subtotal, s.total, s.paid], ['S-1', 'kept', 3, 3540, 3420, 2600]);

  // The one-item sale S-2, its stock now short: an unchanged edit passes, a raise beyond it does not.
  state.products[3].openingStock = -100;
  draw();
  click($('#content [data-action="edit"][data-id="S-2"]'));
  assert.deepEqual(lines(), [['থ্রি-পিস', '4', '1850', '৳ ৭,৪০০']]);
  set('status', 'হোল্ড');
  assert.equal(await submit(), true, message());
  assert.equal(state.sales[1].status, 'হোল্ড');
  click($('#content [data-action="edit"][data-id="S-2"]'));
  type(lineInput(0, 'qty'), '5');
  assert.equal(await submit(), false);
  assert.match(message(), /^স্টকে পর্যাপ্ত পণ্য নেই: থ্রি-পিস/);
  // Cancelling needs no stock.
  set('status', 'বাতিল');
  assert.equal(await submit(), true);
  assert.equal(state.sales[1].status, 'বাতিল');
});

test('exchange: goods of an earlier sale come back as a return tied to both sales; the difference is paid', async () => {
  openNew();
  click($('[data-action="exchange-toggle"]'));
  assert.equal(window.document.activeElement.id, 'exchangeFind');
  type($('#exchangeFind'), 'করিম');
  assert.deepEqual($$('#exchangeHits .hit-name').map((e) => e.textContent), ['GMS-0002']);
  type($('#exchangeFind'), 'GMS-0001');
  press($('#exchangeFind'), 'Enter');
  assert.equal(field('customerId').value, 'C-1', 'the earlier sale\'s customer');
  // S-1: two shirts and a T-shirt that came back already.
  const back = $$('#exchangeItems input');
  assert.equal(back.length, 2);
  type(back[0], '১');
  scan('GM-003');
  assert.equal(fig('returned'), '৳ -১,০০৩.৬৮');
  assert.equal(fig('total'), '৳ ৪৪৬.৩২');
  type(back[1], '1');
  assert.equal(await submit(), false);
  assert.equal(message(), 'ফেরত (পুরুষদের টি-শার্ট): বিক্রি ১, আগে ফেরত ১; সর্বোচ্চ ০');
  type(back[1], '0');
  assert.equal(await submit(), true);
  const sale = state.sales[0];
  assert.deepEqual([sale.total, sale.paid, sale.returned, sale.exchangeOf, sale.exchangeInvoice], [446.32, 446.32, 1003.68, 'S-1', 'GMS-0001']);
  const r = state.returns[0];
  assert.deepEqual({ ...r, id: undefined }, {
    id: undefined, date: sale.date, type: 'customer', invoice: 'GMS-0001', productId: 'P-1', product: 'পুরুষদের ফুলহাতা শার্ট', qty: 1,
    unit: 'পিস', amount: 1003.68, reason: 'এক্সচেঞ্জ', note: 'নতুন চালান GMS-0003', saleId: 'S-1', exchangeSaleId: sale.id,
  });
  assert.deepEqual(['P-1', 'P-3'].map(figures().stockOf), [37, 13]);

  // Edited, the same bill shows what came back, and keeps its return record.
  click($(`#content [data-action="edit"][data-id="${sale.id}"]`));
  assert.deepEqual($$('#exchangeItems input').map((i) => i.value), ['1', '0']);
  assert.equal(await submit(), true);
  assert.deepEqual([state.returns.length, state.returns[0].id], [2, r.id]);
  // Nothing coming back any more: the return record goes.
  click($(`#content [data-action="edit"][data-id="${sale.id}"]`));
  click($('[data-action="exchange-clear"]'));
  assert.equal(await submit(), true);
  assert.deepEqual(state.returns.map((x) => x.id), ['R-1']);
  assert.equal(state.sales[0].exchangeOf, undefined);
});

test('exchange with money back: refunded in cash, or put on the customer\'s balance', async () => {
  const exchangeShirtFor = (code) => {
    openNew();
    click($('[data-action="exchange-toggle"]'));
    type($('#exchangeFind'), 'GMS-0001');
    press($('#exchangeFind'), 'Enter');
    type($$('#exchangeItems input')[0], '1');
    scan(code);
  };
  exchangeShirtFor('GM-002'); // 620 new against 1003.68 back
  assert.equal($('[data-fig="totalLabel"]').textContent, 'ক্রেতাকে ফেরত');
  assert.equal(fig('total'), '৳ ৩৮৩.৬৮');
  assert.equal(field('paid').value, '383.68');
  assert.equal(await submit(), true);
  assert.deepEqual([state.sales[0].total, state.sales[0].paid], [-383.68, -383.68]);
  assert.equal(figures().customerDueOf('C-1'), 0);

  // A walk-in buyer has no balance to keep money on.
  exchangeShirtFor('GM-002');
  set('customerId', '');
  set('paid', '100');
  assert.equal(await submit(), false);
  assert.equal(message(), 'ওয়াক-ইন বিক্রয়ে ৳ ২৮৩.৬৮ জমা রাখা যায় না: পুরো টাকা ফেরত দিন বা ক্রেতা বেছে নিন');

  exchangeShirtFor('GM-002');
  set('paid', '0');
  assert.equal(fig('dueLabel'), 'ক্রেতার জমা (ব্যালান্সে)');
  assert.equal(await submit(), true);
  assert.equal(figures().customerDueOf('C-1'), -383.68);
});

test('sales list: newest first, items and pieces, amounts, method, status marks, and stored values escaped', () => {
  // A record changes as a new object (or through the store): the list keeps a bill's row with it.
  state.sales[1] = { ...state.sales[1], status: 'হোল্ড', method: 'রকেট' };
  state.sales.push({ id: 'S-9', invoice: '<b>x</b>', date: '', time: '', customer: '<img src=x onerror=alert(1)>', items: [], total: 100, paid: 250, status: 'বাতিল' });
  draw();
  const [s2, s1, s9] = rows();
  assert.deepEqual(s1.slice(0, 11), ['GMS-0001', '২৬ সেপ, ২০২৬ ১২:২০', state.sales[0].customer, 'পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২টি / ৩', '৳ ২,৬০০', '৳ ২,৬০০', '৳ ০', 'ক্যাশ', 'সম্পন্ন']);
  assert.deepEqual(s2.slice(0, 10), ['GMS-0002', '২৬ সেপ, ২০২৬ ১৫:১০', 'করিম ফ্যাশন হাউস', 'থ্রি-পিস', 'ফ্রি / মেরুন', '১টি / ৪', '৳ ৭,০০০', '৳ ৫,০০০', '৳ ২,০০০', 'রকেট']);
  assert.deepEqual(s9.slice(0, 11), ['<b>x</b>', '—', '<img src=x onerror=alert(1)>', '', '/', '০টি / ০', '৳ ১০০', '৳ ২৫০', '৳ -১৫০', 'ক্যাশ', 'বাতিল']);
  assert.equal($$('#content img, #content b').length, 0);
  assert.deepEqual($$('#content .tag').map((t) => t.textContent), ['হোল্ড', 'সম্পন্ন', 'বাতিল']);
  assert.deepEqual($$('#content tbody tr[data-id]').map((tr) => tr.className), ['sale-held', '', 'sale-cancelled']);
  assert.deepEqual($$('#content tbody tr[data-id="S-1"] td').map((td) => td.dataset.label),
    ['চালান', 'তারিখ/সময়', 'ক্রেতা', 'পণ্য', 'সাইজ/কালার', 'আইটেম/পরিমাণ', 'মোট', 'পরিশোধ', 'বাকি', 'মাধ্যম', 'স্ট্যাটাস', 'অ্যাকশন']);
  assert.deepEqual($$('#content tbody tr[data-id="S-1"] .row-actions button').map((b) => [b.textContent, b.dataset.action, b.dataset.id]),
    [['প্রিন্ট', 'print', 'S-1'], ['এডিট', 'edit', 'S-1'], ['ডিলিট', 'delete', 'S-1']]);
  assert.equal($$('#content [onclick]').length, 0);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addSale', '+ নতুন বিক্রয় / POS']]);
});

test('delete asks, then removes the sale and redraws; the next number stays unique', async () => {
  window.confirm = () => false;
  click($('#content [data-action="delete"][data-id="S-1"]'));
  assert.equal(state.sales.length, 2);
  window.confirm = () => true;
  click($('#content [data-action="delete"][data-id="S-1"]'));
  await settle();
  assert.deepEqual(state.sales.map((s) => s.id), ['S-2']);
  assert.equal(rows().length, 1);
  openNew();
  assert.equal(field('invoice').value, 'GMS-0003');
});

// The bill document, parsed as a browser would.
function bill(sale, settings = state.settings, logo = 'brand-logo.webp', extra = {}) {
  return new JSDOM(invoiceHTML(sale, settings, logo, extra)).window.document;
}
const cells = (doc) => [...doc.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.textContent));
// The lines of text of an element as a reader sees them (a <br> starts a new line).
const textLines = (el) => [...el.childNodes].reduce((acc, n) => (n.nodeName === 'BR' ? acc.push('') : (acc[acc.length - 1] += n.textContent), acc), ['']).map((l) => l.trim());

test('bill: every item, the stored summary, the method (ক্যাশ for an older sale), no VAT row at 0, negative due, no VAT/BIN line when empty', () => {
  const doc = bill(state.sales[0]);
  assert.equal(doc.title, 'GMS-0001');
  assert.deepEqual(cells(doc), [
    ['পণ্য', 'সাইজ/কালার', 'পরিমাণ', 'দর', 'মোট'],
    ['পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২', '৳ ১,০৫০', '৳ ২,১০০'],
    ['পুরুষদের টি-শার্ট', 'XL / কালো', '১', '৳ ৬২০', '৳ ৬২০'],
    ['সাবটোটাল', '৳ ২,৭২০'], ['ডিসকাউন্ট', '৳ ১২০'], ['মোট', '৳ ২,৬০০'], ['পরিশোধ', '৳ ২,৬০০'], ['মাধ্যম', 'ক্যাশ'], ['বাকি', '৳ ০'],
  ]);
  assert.deepEqual([...doc.querySelectorAll('th[colspan]')].map((th) => th.colSpan), Array(6).fill(4));
  assert.equal(doc.querySelector('tr:nth-child(6) td b').textContent, '৳ ২,৬০০');
  assert.deepEqual(textLines(doc.querySelector('.head p')), [state.settings.address, state.settings.phone]);
  assert.equal(doc.querySelector('.head img').getAttribute('src'), 'brand-logo.webp');
  assert.equal(doc.querySelector('h3').textContent, 'বিক্রয় বিল GMS-0001');
  assert.equal(doc.querySelector('.note').textContent, state.settings.invoiceNote);

  const withVat = bill({ ...state.sales[1], vat: 12.5, paid: 9000, time: '' }, { ...state.settings, vatNo: 'BIN-77' });
  const labels = cells(withVat).slice(2).map((r) => r[0]);
  assert.deepEqual(labels, ['সাবটোটাল', 'ডিসকাউন্ট', 'VAT', 'মোট', 'পরিশোধ', 'মাধ্যম', 'বাকি']);
  assert.deepEqual(cells(withVat).at(-1), ['বাকি', '৳ -২,০০০']);
  assert.equal(textLines(withVat.querySelector('.head p')).at(-1), 'VAT/BIN: BIN-77');
  assert.deepEqual(textLines(withVat.querySelector('body > p')), ['২৬ সেপ, ২০২৬', 'ক্রেতা: করিম ফ্যাশন হাউস']);
});

test('bill of an exchange paid two ways: returned items, rounding, each method, cash and change, phone and previous due', () => {
  const sale = {
    ...state.sales[0], customer: 'আব্দুর রহিম', returned: 1003.68, rounding: 0.32, total: 1716.64, paid: 1716.64,
    method: 'ক্যাশ', methods: [{ method: 'ক্যাশ', amount: 716.64 }, { method: 'বিকাশ', amount: 1000 }], received: 1000, change: 283.36,
    prevDue: 300, exchangeInvoice: 'GMS-0001',
  };
  const returns = [{ product: 'শার্ট <L>', qty: 1, unit: 'পিস', amount: 1003.68 }];
  const doc = bill(sale, state.settings, 'brand-logo.webp', { returns, phone: '01700000001' });
  assert.deepEqual(cells(doc).slice(3).map((r) => r.join(' = ')), [
    'সাবটোটাল = ৳ ২,৭২০', 'ডিসকাউন্ট = ৳ ১২০', 'ফেরত পণ্যের দাম = ৳ -১,০০৩.৬৮', 'রাউন্ডিং = ৳ ০.৩২', 'মোট = ৳ ১,৭১৬.৬৪',
    'পরিশোধ = ৳ ১,৭১৬.৬৪', 'মাধ্যম: ক্যাশ = ৳ ৭১৬.৬৪', 'মাধ্যম: বিকাশ = ৳ ১,০০০', 'ক্যাশ গ্রহণ = ৳ ১,০০০', 'ফেরত (চেঞ্জ) = ৳ ২৮৩.৩৬',
    'বাকি = ৳ ০', 'আগের বাকি = ৳ ৩০০', 'মোট বাকি = ৳ ৩০০',
    'পণ্য = পরিমাণ = টাকা', 'শার্ট <L> = ১ পিস = ৳ -১,০০৩.৬৮',
  ]);
  assert.equal(doc.querySelector('h4').textContent, 'ফেরত আসা পণ্য (চালান GMS-0001)');
  assert.match(doc.querySelector('body > p').textContent, /ক্রেতা: আব্দুর রহিমফোন: 01700000001$/);
  // A refund prints as money given back.
  const refund = cells(bill({ ...state.sales[0], total: -383.68, paid: -383.68 }));
  assert.deepEqual(refund.slice(5, 7), [['ক্রেতাকে ফেরত', '৳ ৩৮৩.৬৮'], ['ফেরত দেওয়া হলো', '৳ ৩৮৩.৬৮']]);
});

test('thermal bill: two columns on the roll\'s printable width, amounts kept with their taka sign', () => {
  for (const [paper, width] of [['80mm', '72mm'], ['58mm', '48mm']]) {
    const doc = bill(state.sales[0], { ...state.settings, paper });
    assert.equal(doc.body.className, `paper-${paper}`);
    const style = doc.querySelector('style').textContent;
    assert.match(style, new RegExp(`@page\\{size:${paper} auto;margin:0\\}`));
    assert.match(style, new RegExp(`width:${width}`));
    const items = [...doc.querySelectorAll('table.items tr')].map((tr) => [...tr.cells].map((c) => c.textContent));
    assert.deepEqual(items, [['পণ্য', 'মোট'], ['পুরুষদের ফুলহাতা শার্ট L / নীল · ২ × ৳\u00a0১,০৫০', '৳\u00a0২,১০০'],
      ['পুরুষদের টি-শার্ট XL / কালো · ১ × ৳\u00a0৬২০', '৳\u00a0৬২০']]);
    assert.deepEqual([...doc.querySelectorAll('table.summary tr')].map((tr) => tr.cells.length), Array(6).fill(2));
  }
  assert.equal(bill(state.sales[0], { ...state.settings, paper: 'A5' }).body.className, 'paper-A4');
});

test('bill: values from the record and the settings are text, and the document runs nothing', () => {
  const evil = '"><script>alert(1)</script><img src=x onerror=alert(2)>';
  const sale = { ...state.sales[0], invoice: evil, customer: evil, items: [{ name: evil, size: evil, color: '', qty: 1, rate: 1 }] };
  const html = invoiceHTML(sale, { ...state.settings, businessName: evil, vatNo: evil, invoiceNote: evil }, 'data:image/png;base64,AAAA" onload="x');
  const doc = new JSDOM(html).window.document;
  assert.equal(doc.querySelectorAll('script').length, 0);
  assert.equal(doc.querySelectorAll('img').length, 1);
  assert.equal(doc.querySelector('img').getAttribute('onload'), null);
  assert.equal(doc.title, evil);
  assert.equal(doc.querySelector('h2').textContent, evil);
  assert.match(doc.querySelector('meta[http-equiv="Content-Security-Policy"]').content, /default-src 'none'/);
});

test('printInvoice writes the bill into a new window and prints it after the pause; nothing without a window', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const opened = [];
  const fake = {
    printed: 0, html: '', closed: false,
    document: { readyState: 'complete', write(h) { fake.html += h; }, close() { fake.closed = true; } },
    print() { fake.printed++; },
  };
  window.open = (...args) => { opened.push(args); return fake; };
  printInvoice('S-missing');
  assert.equal(opened.length, 0);
  printInvoice('S-2');
  assert.deepEqual(opened, [['', '_blank', 'width=760,height=820']]);
  assert.equal(fake.closed, true);
  assert.match(fake.html, /<title>GMS-0002<\/title>/);
  t.mock.timers.tick(PRINT_DELAY_MS - 1);
  assert.equal(fake.printed, 0);
  t.mock.timers.tick(1);
  assert.equal(fake.printed, 1);

  window.open = () => null;
  assert.doesNotThrow(() => printInvoice('S-1'));

  // A thermal roll opens a narrow window; the bill carries the customer's phone and the exchange's returns.
  state.settings.paper = '58mm';
  state.returns[0].exchangeSaleId = 'S-1';
  fake.html = '';
  window.open = (...args) => { opened.push(args); return fake; };
  printInvoice('S-1');
  assert.deepEqual(opened.at(-1), ['', '_blank', 'width=280,height=760']);
  assert.match(fake.html, /ফোন: 01700000001/);
  assert.match(fake.html, /<h4>ফেরত আসা পণ্য/);
});

test('a counter sale is counted into the kept figures: today\'s total, the variant\'s stock, the customer\'s due', async () => {
  // Stock 10 - 2 (an older bill) - 1 (this morning) = 7; C-1 owes 500 opening + 500 on the older bill.
  const doc = seed();
  const p1 = { ...doc.products[0], openingStock: 10 };
  const line = (qty) => [{ productId: 'P-1', name: p1.name, size: p1.size, color: p1.color, qty, rate: 1050, cost: 720 }];
  const bill = (id, date, customerId, qty, paid) => ({ id, invoice: id, date, time: '10:00', customerId, customer: customerId || WALK_IN,
    items: line(qty), subtotal: qty * 1050, discount: 0, vat: 0, total: qty * 1050, paid, status: 'সম্পন্ন', note: '' });
  setState({ ...doc, products: [p1], customers: [{ ...doc.customers[0], openingBalance: 500 }], purchases: [], returns: [], payments: [],
    sales: [bill('GMS-0002', today(), '', 1, 1050), bill('GMS-0001', '2025-01-05', 'C-1', 2, 1600)] });
  const before = figures();   // the kept accumulators, made before the sale
  assert.deepEqual([before.stockOf('P-1'), before.customerDueOf('C-1'), before.todaySales.total], [7, 1000, 1050]);

  openNew();
  scan('GM-001');
  type(lineInput(0, 'qty'), '৩');
  set('customerId', 'C-1');
  set('paid', '২০০০');
  assert.equal(await submit(), true);
  // 3 x 1050 = 3150, 2000 paid: 1150 more due.
  const f = figures();
  assert.deepEqual({ stock: f.stockOf('P-1'), due: f.customerDueOf('C-1'), today: f.todaySales },
    { stock: 4, due: 2150, today: { count: 2, total: 4200, due: 1150 } });
  assert.equal(f.totalStock, 4);
  assert.equal(f.customerDuesTotal, 2150);
  renderDashboard(content());
  const board = Object.fromEntries(stats().map((x) => [x.label, `${x.value} ${x.sub}`]));
  assert.equal(board['আজকের বিক্রয়'], '৳ ৪,২০০ ২টি বিল');
  assert.equal(board['আজকের বাকি'], '৳ ১,১৫০ আদায়যোগ্য');
  assert.equal(board['মোট স্টক'], '৪ পিস/সেট');
});
