// Sales / POS and the printed bill: the save arithmetic, the stock check, the one-item form over
// a many-item record, the list rows, and the bill document.
import { $, $$, content, click, rows, settle, window, form, submit, value, setField, options } from './pages-dom.js';
import { onDraw, saveCount } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { renderSales, buildSale } from '../src/pages/sales.js';
import { invoiceHTML, printInvoice, PRINT_DELAY_MS } from '../src/pages/invoice.js';

const SHORT = 'স্টকে পর্যাপ্ত পণ্য নেই';
const WALK_IN = 'ক্যাশ/ওয়াক-ইন';
let alerts;
let savedBefore;
const saves = () => saveCount() - savedBefore;
const draw = () => renderSales(content());
beforeEach(() => {
  setState(seed());
  savedBefore = saveCount();
  onDraw(draw);
  alerts = [];
  window.alert = (t) => alerts.push(t);
  $('#modal').classList.add('hidden');
  draw();
});

const saleFields = (over = {}) => form({
  invoice: 'GMS-0100', date: '2026-10-01', time: '10:05', customerId: 'C-1', productId: 'P-1',
  qty: '1', rate: '1050', discount: '0', paid: '0', status: 'সম্পন্ন', note: '', ...over,
});

test('sale amounts: VAT on the discounted subtotal, never negative, not rounded', () => {
  const cases = [
    // vatPercent, qty, rate, discount -> subtotal, vat, total
    [5, '3', '300', '100', 900, 40, 840],
    [0, '2', '1050', '120', 2100, 0, 1980],
    [5, '1', '100', '250', 100, 0, 0],
    [15, '1', '333', '', 333, 49.95, 382.95],
    ['', '', '500', '', 0, 0, 0],
  ];
  for (const [vatPercent, qty, rate, discount, subtotal, vat, total] of cases) {
    state.settings.vatPercent = vatPercent;
    const s = buildSale({ id: 'S-x' }, false, saleFields({ qty, rate, discount }));
    assert.deepEqual([s.subtotal, s.vat, s.total], [subtotal, vat, total], `vat ${vatPercent}, ${qty} x ${rate} - ${discount}`);
    assert.equal(s.discount, Number(discount || 0));
  }
});

test('stock check: only a new, not cancelled sale of a known product above its stock is refused', () => {
  // P-1 holds 36 in the demo shop.
  const cases = [
    [true, 'সম্পন্ন', '36', false],
    [true, 'সম্পন্ন', '37', true],
    [true, 'হোল্ড', '37', true],
    [true, 'বাতিল', '37', false],
    [false, 'সম্পন্ন', '500', false],
  ];
  for (const [isNew, status, qty, refused] of cases) {
    alerts = [];
    const run = () => buildSale({ id: 'S-x' }, isNew, saleFields({ status, qty }));
    if (refused) {
      assert.throws(run, { message: 'Insufficient stock' }, `${isNew} ${status} ${qty}`);
      assert.deepEqual(alerts, [SHORT]);
    } else {
      assert.equal(run().items[0].qty, Number(qty));
      assert.deepEqual(alerts, [], `${isNew} ${status} ${qty}`);
    }
  }
  // Without a product there is nothing to check, and the item's copies are empty.
  state.products = [];
  const s = buildSale({ id: 'S-x' }, true, saleFields({ productId: '', qty: '9999', rate: '10' }));
  assert.deepEqual(s.items, [{ productId: '', name: '', size: '', color: '', qty: 9999, rate: 10 }]);
});

test('customer name is copied at save time, walk-in for none, an unknown id or an empty name', () => {
  state.customers.push({ id: 'C-9', name: '' });
  const cases = [['C-2', 'C-2', 'করিম ফ্যাশন হাউস'], ['', '', WALK_IN], ['C-gone', 'C-gone', WALK_IN], ['C-9', 'C-9', WALK_IN]];
  for (const [chosen, id, name] of cases) {
    const s = buildSale({ id: 'S-x' }, false, saleFields({ customerId: chosen }));
    assert.deepEqual([s.customerId, s.customer], [id, name], chosen);
  }
  const before = buildSale({ id: 'S-x' }, false, saleFields());
  state.products[0].name = 'নতুন নাম';
  state.customers[0].name = 'নতুন ক্রেতা';
  assert.notEqual(before.items[0].name, 'নতুন নাম');
  assert.notEqual(before.customer, 'নতুন ক্রেতা');
});

test('sales list: first item, amounts, due, status tags, and stored values escaped', () => {
  state.sales[1].status = 'হোল্ড';
  state.sales.push({ id: 'S-9', invoice: '<b>x</b>', date: '', time: '', customer: '<img src=x onerror=alert(1)>', items: [], total: 100, paid: 250, status: 'বাতিল' });
  draw();
  const [s1, s2, s9] = rows();
  assert.deepEqual(s1.slice(0, 10), ['GMS-0001', '২৬ সেপ, ২০২৬ 12:20', state.sales[0].customer, 'পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২', '৳ ২,৬০০', '৳ ২,৬০০', '৳ ০', 'সম্পন্ন']);
  assert.deepEqual(s2.slice(6, 9), ['৳ ৭,০০০', '৳ ৫,০০০', '৳ ২,০০০']);
  assert.deepEqual(s9.slice(0, 10), ['<b>x</b>', '—', '<img src=x onerror=alert(1)>', '', '/', '০', '৳ ১০০', '৳ ২৫০', '৳ -১৫০', 'বাতিল']);
  assert.equal($$('#content img, #content b').length, 0);
  assert.deepEqual($$('#content .tag').map((t) => t.className), ['tag ok', 'tag warn', 'tag bad']);
  assert.deepEqual($$('#content tbody tr:first-child .actionrow button').map((b) => [b.textContent, b.className, b.dataset.action, b.dataset.id]),
    [['প্রিন্ট', 'secondary', 'print', 'S-1'], ['এডিট', 'secondary', 'edit', 'S-1'], ['ডিলিট', 'danger', 'delete', 'S-1']]);
  assert.equal($$('#content [onclick]').length, 0);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.className, b.textContent]), [['addSale', 'primary', '+ নতুন বিক্রয় / POS']]);
});

test('new sale form: defaults and options, saved first in the list; a repeated submit replaces it', async () => {
  click($('#addSale'));
  assert.equal($('#modalTitle').textContent, 'নতুন বিক্রয় / POS');
  const names = ['invoice', 'date', 'time', 'customerId', 'productId', 'qty', 'rate', 'discount', 'paid', 'status', 'note'];
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), names);
  const v = Object.fromEntries(names.map((n) => [n, value(n)]));
  assert.match(v.time, /^\d\d:\d\d$/);
  assert.deepEqual({ ...v, time: '' }, {
    invoice: 'GMS-0003', date: today(), time: '', customerId: 'C-1', productId: 'P-1', qty: '1', rate: '1050',
    discount: '0', paid: '0', status: 'সম্পন্ন', note: '',
  });
  assert.deepEqual(options('customerId').map((o) => o[0]), ['', 'C-1', 'C-2']);
  assert.equal(options('customerId')[0][1], WALK_IN);
  assert.deepEqual(options('productId')[0], ['P-1', 'পুরুষদের ফুলহাতা শার্ট · L · নীল · স্টক ৩৬']);
  assert.deepEqual(options('status').map((o) => o[0]), ['সম্পন্ন', 'হোল্ড', 'বাতিল']);
  assert.equal($('#modalBody textarea[name="note"]').closest('.field').classList.contains('full'), true);

  setField('productId', 'P-3');
  setField('qty', '2');
  assert.equal(await submit(), true);
  assert.deepEqual(state.sales.map((s) => s.invoice), ['GMS-0003', 'GMS-0001', 'GMS-0002']);
  const sale = state.sales[0];
  assert.match(sale.id, /^S-/);
  // The rate stays what the form proposed: picking another product changes nothing while typing.
  assert.deepEqual(sale.items, [{ productId: 'P-3', name: 'পাঞ্জাবি', size: '42', color: 'সাদা', qty: 2, rate: 1050 }]);
  assert.equal(saves(), 1);
  assert.equal($('#toast').textContent, 'সংরক্ষণ হয়েছে');
  assert.equal(rows()[0][0], 'GMS-0003');

  await submit();
  assert.equal(state.sales.length, 3);
});

test('a refused new sale keeps the form open and stores nothing; a cancelled one is not checked', async () => {
  click($('#addSale'));
  setField('qty', '37');
  assert.equal(await submit(), false);
  assert.deepEqual(alerts, [SHORT]);
  assert.equal($('#modal').classList.contains('hidden'), false);
  assert.equal(value('qty'), '37');
  assert.equal(state.sales.length, 2);
  assert.equal(saves(), 0);

  setField('status', 'বাতিল');
  assert.equal(await submit(), true);
  assert.equal(state.sales[0].status, 'বাতিল');
  assert.deepEqual(alerts, [SHORT]);
});

test('editing the two-item sale shows and keeps its first item only, in place, with unknown fields', async () => {
  state.sales[0].extra = 'kept';
  state.settings.vatPercent = 10;
  click($('#content [data-action="edit"][data-id="S-1"]'));
  assert.equal($('#modalTitle').textContent, 'বিক্রয় এডিট');
  assert.deepEqual(['invoice', 'customerId', 'productId', 'qty', 'rate', 'discount', 'paid'].map(value),
    ['GMS-0001', 'C-1', 'P-1', '2', '1050', '120', '2600']);
  setField('qty', '500'); // an edit is not checked against the stock
  assert.equal(await submit(), true);
  const s = state.sales[0];
  assert.equal(s.id, 'S-1');
  assert.equal(s.extra, 'kept');
  assert.equal(s.items.length, 1);
  assert.deepEqual([s.subtotal, s.vat, s.total], [525000, 52488, 577368]);
  assert.deepEqual(alerts, []);
});

test('editing a sale whose customer, product or items are gone opens on the defaults', () => {
  state.customers.shift();
  state.products.shift(); // P-1, the first item of S-1
  draw();
  click($('#content [data-action="edit"][data-id="S-1"]'));
  assert.equal($('#modalBody [name="customerId"]').selectedIndex, 0);
  assert.equal(value('productId'), 'P-2');
  assert.equal(value('qty'), '2');
  state.sales[1].items = [];
  click($('#content [data-action="edit"][data-id="S-2"]'));
  assert.deepEqual(['productId', 'qty', 'rate'].map(value), ['P-2', '1', '620']);
});

test('delete asks, then removes the sale and redraws', async () => {
  window.confirm = () => false;
  click($('#content [data-action="delete"][data-id="S-2"]'));
  assert.equal(state.sales.length, 2);
  window.confirm = () => true;
  click($('#content [data-action="delete"][data-id="S-2"]'));
  await settle();
  assert.deepEqual(state.sales.map((s) => s.id), ['S-1']);
  assert.equal(rows().length, 1);
});

// The bill document, parsed as a browser would.
function bill(sale, settings = state.settings, logo = 'brand-logo.webp') {
  return new JSDOM(invoiceHTML(sale, settings, logo)).window.document;
}
const cells = (doc) => [...doc.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.textContent));

test('bill: every item, the stored summary, no VAT row at 0, negative due, no VAT/BIN line when empty', () => {
  const doc = bill(state.sales[0]);
  assert.equal(doc.title, 'GMS-0001');
  assert.deepEqual(cells(doc), [
    ['পণ্য', 'সাইজ/কালার', 'পরিমাণ', 'দর', 'মোট'],
    ['পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২', '৳ ১,০৫০', '৳ ২,১০০'],
    ['পুরুষদের টি-শার্ট', 'XL / কালো', '১', '৳ ৬২০', '৳ ৬২০'],
    ['সাবটোটাল', '৳ ২,৭২০'], ['ডিসকাউন্ট', '৳ ১২০'], ['মোট', '৳ ২,৬০০'], ['পরিশোধ', '৳ ২,৬০০'], ['বাকি', '৳ ০'],
  ]);
  assert.deepEqual([...doc.querySelectorAll('th[colspan]')].map((th) => [th.colSpan, th.className]), Array(5).fill([4, 'r']));
  assert.equal(doc.querySelector('tr:nth-child(6) td b').textContent, '৳ ২,৬০০');
  assert.equal(doc.querySelector('.head p').innerHTML, `${state.settings.address}<br>${state.settings.phone}`);
  assert.equal(doc.querySelector('.head img').getAttribute('src'), 'brand-logo.webp');
  assert.equal(doc.querySelector('h3').textContent, 'বিক্রয় বিল GMS-0001');
  assert.equal(doc.querySelector('.note').textContent, state.settings.invoiceNote);
  assert.match(doc.querySelector('style').textContent, /\.head img\{width:80px;height:80px;object-fit:contain\}/);

  const withVat = bill({ ...state.sales[1], vat: 12.5, paid: 9000, time: '' }, { ...state.settings, vatNo: 'BIN-77' });
  const labels = cells(withVat).slice(2).map((r) => r[0]);
  assert.deepEqual(labels, ['সাবটোটাল', 'ডিসকাউন্ট', 'VAT', 'মোট', 'পরিশোধ', 'বাকি']);
  assert.deepEqual(cells(withVat).at(-1), ['বাকি', '৳ -২,০০০']);
  assert.match(withVat.querySelector('.head p').innerHTML, /<br>VAT\/BIN: BIN-77$/);
  assert.equal(withVat.querySelector('body > p').innerHTML, '২৬ সেপ, ২০২৬ <br>ক্রেতা: করিম ফ্যাশন হাউস');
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
});
