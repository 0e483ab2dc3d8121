// Purchases and returns: the records the forms store (copies of names and unit taken at save
// time), the list rows, and the forms' defaults.
import { $, $$, content, click, rows, window, form, submit, value, setField, options } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { productStock } from '../src/ledger.js';
import { renderPurchases, buildPurchase } from '../src/pages/purchases.js';
import { renderReturns, buildReturn } from '../src/pages/returns.js';

let page = renderPurchases;
const draw = () => page(content());
beforeEach(() => {
  setState(seed());
  onDraw(draw);
  page = renderPurchases;
  draw();
});


test('purchase record: copies of product, supplier and unit; total; empty references and the default unit', () => {
  state.products.push({ id: 'P-9', name: 'মোজা', unit: '' });
  const fields = { invoice: ' GMP-9 ', date: '2026-10-01', qty: '20', rate: '720', paid: '10000', note: ' n ' };
  const cases = [
    ['P-1', 'SP-1', { productId: 'P-1', product: 'পুরুষদের ফুলহাতা শার্ট', supplierId: 'SP-1', supplier: 'ঢাকা গার্মেন্টস হোলসেল', unit: 'পিস' }],
    ['P-4', '', { productId: 'P-4', product: 'থ্রি-পিস', supplierId: '', supplier: '', unit: 'সেট' }],
    ['', 'SP-gone', { productId: '', product: '', supplierId: '', supplier: '', unit: 'পিস' }],
    ['P-9', 'SP-2', { productId: 'P-9', product: 'মোজা', supplierId: 'SP-2', supplier: 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', unit: 'পিস' }],
  ];
  for (const [productId, supplierId, copies] of cases) {
    const r = buildPurchase({ id: 'PU-9', extra: 1 }, form({ ...fields, productId, supplierId }));
    assert.deepEqual(r, {
      id: 'PU-9', extra: 1, invoice: ' GMP-9 ', date: '2026-10-01', ...copies, qty: 20, rate: 720, total: 14400, paid: 10000, note: ' n ',
    }, `${productId} ${supplierId}`);
  }
});

test('purchases list: size and colour follow the product now, blank once it is gone; due; escaped', () => {
  state.products[0].color = 'আকাশি';
  state.purchases[1].productId = 'P-gone';
  state.purchases[1].supplier = '<i>x</i>';
  draw();
  assert.deepEqual(rows()[0].slice(0, 10), ['২৪ সেপ, ২০২৬', 'GMP-0001', 'পুরুষদের ফুলহাতা শার্ট', 'L / আকাশি', 'ঢাকা গার্মেন্টস হোলসেল',
    '২০ পিস', '৳ ৭২০', '৳ ১৪,৪০০', '৳ ১০,০০০', '৳ ৪,৪০০']);
  assert.deepEqual(rows()[1].slice(3, 5), ['/', '<i>x</i>']);
  assert.equal($$('#content i').length, 0);
  assert.deepEqual($$('#content tbody tr:first-child button').map((b) => [b.textContent, b.className, b.dataset.action]),
    [['এডিট', 'secondary', 'edit'], ['ডিলিট', 'danger', 'delete']]);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addPurchase', '+ ক্রয়']]);
});

test('new purchase form: defaults and options; saved first, raising the stock', async () => {
  click($('#addPurchase'));
  assert.equal($('#modalTitle').textContent, 'নতুন ক্রয়');
  const names = ['invoice', 'date', 'productId', 'supplierId', 'qty', 'rate', 'paid', 'note'];
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), names);
  assert.deepEqual(names.map(value), ['GMP-0003', today(), 'P-1', 'SP-1', '1', '720', '0', '']);
  assert.deepEqual(options('productId')[2], ['P-3', 'পাঞ্জাবি · 42 · সাদা']);
  assert.deepEqual(options('supplierId').map((o) => o[0]), ['SP-1', 'SP-2']);
  setField('productId', 'P-3');
  setField('qty', '6');
  assert.equal(await submit(), true);
  assert.equal(state.purchases[0].invoice, 'GMP-0003');
  assert.equal(state.purchases[0].rate, 720);
  assert.equal(productStock('P-3'), 20);
  assert.equal(rows()[0][1], 'GMP-0003');
});

test('editing a purchase whose supplier is gone opens on the first supplier and stores it', async () => {
  state.suppliers.reverse();
  state.purchases[0].supplierId = 'SP-gone';
  draw();
  click($('#content [data-action="edit"][data-id="PU-1"]'));
  assert.equal($('#modalTitle').textContent, 'ক্রয় এডিট');
  assert.deepEqual(['invoice', 'productId', 'qty', 'rate', 'paid', 'note'].map(value), ['GMP-0001', 'P-1', '20', '720', '10000', 'L সাইজ নীল']);
  assert.equal(await submit(), true);
  assert.deepEqual([state.purchases[0].id, state.purchases[0].supplierId], ['PU-1', 'SP-2']);
});

test('return record: nothing trimmed, product copies, default unit; list labels both types', () => {
  const r = buildReturn({ id: 'R-9' }, form({
    date: '2026-10-02', type: 'supplier', invoice: ' GMP-0001 ', productId: 'P-4', qty: '3', amount: '', reason: ' ফাটা ', note: '',
  }));
  assert.deepEqual(r, { id: 'R-9', date: '2026-10-02', type: 'supplier', invoice: ' GMP-0001 ', productId: 'P-4', product: 'থ্রি-পিস',
    qty: 3, unit: 'সেট', amount: 0, reason: ' ফাটা ', note: '' });
  assert.deepEqual(buildReturn({}, form({ productId: '' })).unit, 'পিস');

  state.returns.unshift(r);
  page = renderReturns;
  draw();
  assert.deepEqual(rows().map((row) => row.slice(0, 7)), [
    ['০২ অক্টো, ২০২৬', 'সাপ্লায়ার রিটার্ন', 'GMP-0001', 'থ্রি-পিস', '৩ সেট', '৳ ০', 'ফাটা'],
    ['২৬ সেপ, ২০২৬', 'ক্রেতা রিটার্ন', 'GMS-0001', 'পুরুষদের টি-শার্ট', '১ পিস', '৳ ৬২০', 'সাইজ পরিবর্তন'],
  ]);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addReturn', '+ রিটার্ন']]);
});

test('return form: defaults and type options; a supplier return turned into a customer return moves stock both ways', async () => {
  page = renderReturns;
  draw();
  click($('#addReturn'));
  assert.equal($('#modalTitle').textContent, 'নতুন রিটার্ন');
  const names = ['date', 'type', 'invoice', 'productId', 'qty', 'amount', 'reason', 'note'];
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), names);
  assert.deepEqual(names.map(value), [today(), 'customer', '', 'P-1', '1', '0', 'সাইজ/কালার পরিবর্তন', '']);
  assert.deepEqual(options('type'), [['customer', 'ক্রেতা রিটার্ন'], ['supplier', 'সাপ্লায়ারকে ফেরত']]);
  setField('type', 'supplier');
  setField('productId', 'P-5');
  setField('qty', '3');
  assert.equal(await submit(), true);
  assert.equal(productStock('P-5'), 9);
  const id = state.returns[0].id;
  click($(`#content [data-action="edit"][data-id="${id}"]`));
  assert.equal($('#modalTitle').textContent, 'রিটার্ন এডিট');
  setField('type', 'customer');
  assert.equal(await submit(), true);
  assert.equal(state.returns.length, 2);
  assert.equal(productStock('P-5'), 15);
});
