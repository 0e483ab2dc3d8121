// Purchases and returns: the records the forms store (copies of names and unit taken at save
// time), the list rows, and the forms' defaults.
import { $, $$, content, click, rows, window, form, submit, value, setField, options } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { productStock } from '../src/ledger.js';
import { renderPurchases } from '../src/pages/purchases.js';
import { buildPurchases } from '../src/bill/model.js';
import { renderReturns, buildReturn } from '../src/pages/returns.js';

let page = renderPurchases;
const draw = () => page(content());
beforeEach(() => {
  setState(seed());
  onDraw(draw);
  page = renderPurchases;
  draw();
});


test('a supplier\'s bill: one record per line sharing number, date, supplier and note; the payment spread in line order', () => {
  state.products.push({ id: 'P-9', name: 'মোজা', unit: '' });
  const bill = {
    invoice: 'GMP-0009', date: '2026-10-01', supplierId: 'SP-1', note: ' n ', paid: 15000,
    lines: [{ productId: 'P-1', qty: 20, rate: 720 }, { productId: 'P-9', qty: 5, rate: 100 }, { productId: 'P-gone', name: 'পুরনো', qty: 1, rate: 10 }],
  };
  const recs = buildPurchases(bill);
  assert.equal(new Set(recs.map((r) => r.id)).size, 3);
  assert.ok(recs.every((r) => r.billId === recs[0].id && /^PU-/.test(r.id)));
  const sp = { supplierId: 'SP-1', supplier: 'ঢাকা গার্মেন্টস হোলসেল' };
  assert.deepEqual(recs.map(({ id, billId, ...r }) => r), [
    { invoice: 'GMP-0009', date: '2026-10-01', productId: 'P-1', product: 'পুরুষদের ফুলহাতা শার্ট', ...sp, qty: 20, unit: 'পিস', rate: 720, total: 14400, paid: 14400, note: ' n ' },
    { invoice: 'GMP-0009', date: '2026-10-01', productId: 'P-9', product: 'মোজা', ...sp, qty: 5, unit: 'পিস', rate: 100, total: 500, paid: 500, note: ' n ' },
    { invoice: 'GMP-0009', date: '2026-10-01', productId: 'P-gone', product: 'পুরনো', ...sp, qty: 1, unit: 'পিস', rate: 10, total: 10, paid: 100, note: ' n ' },
  ]);
  // One line: no billId; a stored record keeps its id and unknown fields; an unknown supplier is none.
  const [one] = buildPurchases({ ...bill, supplierId: 'SP-gone', lines: [{ productId: 'P-4', qty: 2, rate: 1, record: { id: 'PU-1', extra: 1, billId: 'old' } }] });
  assert.deepEqual([one.id, one.extra, one.billId, one.supplierId, one.supplier, one.unit], ['PU-1', 1, undefined, '', '', 'সেট']);
});

test('purchases list: size and colour follow the product now, blank once it is gone; due; escaped', () => {
  state.products[0].color = 'আকাশি';
  state.purchases[1].productId = 'P-gone';
  state.purchases[1].supplier = '<i>x</i>';
  draw();
  // Newest first.
  assert.deepEqual(rows()[1].slice(0, 10), ['২৪ সেপ, ২০২৬', 'GMP-0001', 'পুরুষদের ফুলহাতা শার্ট', 'L / আকাশি', 'ঢাকা গার্মেন্টস হোলসেল',
    '২০ পিস', '৳ ৭২০', '৳ ১৪,৪০০', '৳ ১০,০০০', '৳ ৪,৪০০']);
  assert.deepEqual(rows()[0].slice(3, 5), ['/', '<i>x</i>']);
  assert.equal($$('#content i').length, 0);
  assert.deepEqual($$('#content tbody tr[data-id="PU-1"] button').map((b) => [b.textContent, b.className, b.dataset.action]),
    [['এডিট', 'secondary', 'edit'], ['ট্যাগ', 'secondary', 'tags'], ['ডিলিট', 'danger', 'delete']]);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addPurchase', '+ ক্রয়']]);
});

const type = (el, text) => { el.value = text; el.dispatchEvent(new window.Event('input', { bubbles: true })); };
const scan = (code) => {
  type($('#billSearch'), code);
  $('#billSearch').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
};
const lineInput = (i, k) => $(`#billLines input[data-line="${i}"][data-field="${k}"]`);

test('new supplier\'s bill: lines found by search at their purchase price, stored as one record each, stock raised', async () => {
  click($('#addPurchase'));
  assert.equal($('#modalTitle').textContent, 'নতুন ক্রয়');
  assert.equal(window.document.activeElement.id, 'billSearch');
  assert.deepEqual(['invoice', 'date', 'supplierId', 'paid', 'note'].map(value), ['GMP-0003', today(), 'SP-1', '0', '']);
  assert.deepEqual(options('supplierId').map((o) => o[0]), ['SP-1', 'SP-2']);
  scan('GM-003');
  scan('GM-005');
  scan('GM-003');
  type(lineInput(1, 'qty'), '১০');
  type(lineInput(1, 'rate'), '১৬০০');
  assert.equal($('[data-fig="total"]').textContent, '৳ ১৭,৯৬০');
  type($('#modalBody [name="paid"]'), '১০,০০০');
  assert.equal($('[data-fig="due"]').textContent, '৳ ৭,৯৬০');
  setField('supplierId', 'SP-2');
  assert.equal(await submit(), true);
  const [a, b] = state.purchases;
  assert.deepEqual([a.product, a.qty, a.rate, a.total, a.paid, b.product, b.qty, b.rate, b.total, b.paid],
    ['পাঞ্জাবি', 2, 980, 1960, 1960, 'শাড়ি', 10, 1600, 16000, 8040]);
  assert.deepEqual([a.invoice, b.invoice, a.billId === b.billId, a.supplierId], ['GMP-0003', 'GMP-0003', true, 'SP-2']);
  assert.equal(productStock('P-3'), 16);
  assert.equal(productStock('P-5'), 22);
  assert.deepEqual(rows().slice(0, 2).map((r) => r[1]), ['GMP-0003', 'GMP-0003']);

  // Editing either record opens the whole bill; a line dropped takes its record with it.
  click($(`#content [data-action="edit"][data-id="${b.id}"]`));
  assert.equal($('#modalTitle').textContent, 'ক্রয় এডিট');
  assert.deepEqual($$('#billLines .line-name').map((e) => e.textContent), ['পাঞ্জাবি', 'শাড়ি']);
  assert.equal(value('paid'), '10000');
  click($('#billLines tr[data-line="0"] [data-action="remove-line"]'));
  assert.equal(await submit(), true);
  assert.deepEqual([state.purchases.length, state.purchases[0].id, state.purchases[0].billId, state.purchases[0].paid], [3, b.id, undefined, 10000]);
  assert.equal(productStock('P-3'), 14);
});

test('supplier\'s bill refusals: no lines, quantity 0, a negative payment, a number in use; an unchanged old number passes', async () => {
  const cases = [
    [() => {}, 'বিলে অন্তত একটি পণ্য যোগ করুন'],
    [() => { scan('GM-001'); type(lineInput(0, 'qty'), '0'); }, 'পরিমাণ (পুরুষদের ফুলহাতা শার্ট): ০-এর বেশি হতে হবে'],
    [() => { scan('GM-001'); type($('#modalBody [name="paid"]'), '-৫'); }, 'পরিশোধ: ঋণাত্মক হতে পারে না'],
    [() => { scan('GM-001'); setField('invoice', 'GMP-0002'); }, 'চালান নম্বর GMP-0002 আগে থেকেই আছে: অন্য নম্বর দিন'],
  ];
  for (const [fill, text] of cases) {
    click($('#addPurchase'));
    fill();
    assert.equal(await submit(), false, text);
    assert.equal($('#modalBody .form-error').textContent, text);
    assert.equal(state.purchases.length, 2);
  }
  // Two older purchases that share a number (proposed by count after a deletion) still save.
  state.purchases[1].invoice = 'GMP-0001';
  draw();
  click($('#content [data-action="edit"][data-id="PU-2"]'));
  assert.equal(await submit(), true);
});

test('a supplier\'s bill whose proposed number another window took meanwhile is saved under the next free one', async () => {
  click($('#addPurchase'));
  const proposed = $('#modalBody [name="invoice"]').value;
  state.purchases.unshift({ ...state.purchases[0], id: 'PU-other', invoice: proposed, billId: undefined });
  scan('GM-001');
  assert.equal(await submit(), true);
  assert.equal(proposed, 'GMP-0003');
  assert.deepEqual([state.purchases[0].invoice, state.purchases[1].invoice], ['GMP-0004', 'GMP-0003']);
  assert.match($('#toast').textContent, /GMP-0003 .*GMP-0004/);
});

test('editing a one-line purchase whose supplier is gone opens on the first supplier and stores it', async () => {
  state.suppliers.reverse();
  state.purchases[0].supplierId = 'SP-gone';
  draw();
  click($('#content [data-action="edit"][data-id="PU-1"]'));
  assert.equal($('#modalTitle').textContent, 'ক্রয় এডিট');
  assert.deepEqual(['invoice', 'paid', 'note'].map(value), ['GMP-0001', '10000', 'L সাইজ নীল']);
  assert.deepEqual([lineInput(0, 'qty').value, lineInput(0, 'rate').value], ['20', '720']);
  assert.equal(await submit(), true);
  assert.deepEqual([state.purchases[0].id, state.purchases[0].supplierId, state.purchases[0].total], ['PU-1', 'SP-2', 14400]);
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

const typeInto = (el, text) => {
  el.value = text;
  el.dispatchEvent(new window.Event('input', { bubbles: true }));
};
const enter = (el) => el.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const pick = (i, q) => typeInto($(`#returnBill input[data-pick="${i}"]`), q);
const alertText = () => $('#modalForm [role="alert"]').textContent;

test('return form: a customer return picks its bill and lines, too many units refused, the refund on the balance', async () => {
  page = renderReturns;
  draw();
  click($('#addReturn'));
  assert.equal($('#modalTitle').textContent, 'নতুন রিটার্ন');
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), ['date', 'type', 'find', 'amount', 'settle', 'reason', 'note']);
  assert.deepEqual(options('type'), [['customer', 'ক্রেতা রিটার্ন'], ['supplier', 'সাপ্লায়ারকে ফেরত']]);
  assert.equal(await submit(), false);
  assert.equal(alertText(), 'একটি বিল বেছে নিন');

  typeInto($('#returnFind'), 'GMS-0002');
  enter($('#returnFind'));
  // 4 three-pieces at 1850 with 400 off a 7400 bill: 1750 a piece comes back.
  assert.deepEqual(rows($('#returnBill')).map((r) => r.slice(0, 5)), [['থ্রি-পিস ফ্রি / মেরুন', '৪', '০', '৪', '৳ ১,৭৫০']]);
  pick(0, '৫');
  assert.equal(await submit(), false);
  assert.equal(alertText(), 'ফেরত (থ্রি-পিস): বিক্রি ৪, আগে ফেরত ০; সর্বোচ্চ ৪');
  pick(0, '2');
  assert.equal(value('amount'), '3500');
  setField('settle', 'balance');
  assert.equal(await submit(), true);
  const r = state.returns[0];
  assert.deepEqual({ ...r, id: undefined, groupId: undefined }, {
    id: undefined, groupId: undefined, date: today(), type: 'customer', invoice: 'GMS-0002', productId: 'P-4', product: 'থ্রি-পিস',
    qty: 2, unit: 'সেট', amount: 3500, reason: 'সাইজ/কালার পরিবর্তন', note: '', partyId: 'C-2', party: 'করিম ফ্যাশন হাউস',
    settle: 'balance', saleId: 'S-2', line: 0, cost: 1250, vat: 0,
  });
  assert.equal(productStock('P-4'), 26);
  // C-2 owed 1500; 3500 on the balance leaves 2000 held for it.
  const { customerDue } = await import('../src/ledger.js');
  assert.equal(customerDue('C-2'), -2000);

  // Edited: the same bill and line, what came back before this return not counted twice.
  click($(`#content [data-action="edit"][data-id="${r.id}"]`));
  assert.equal($('#modalTitle').textContent, 'রিটার্ন এডিট');
  assert.deepEqual(rows($('#returnBill')).map((x) => x.slice(1, 4)), [['৪', '০', '৪']]);
  pick(0, '4');
  setField('amount', '7000');
  assert.equal(await submit(), true);
  assert.equal(state.returns.filter((x) => x.saleId === 'S-2').length, 1);
  assert.equal(productStock('P-4'), 28);
});

test('return form: a supplier return against the supplier\'s bill, paid back in money, keeps the balance', async () => {
  page = renderReturns;
  draw();
  click($('#addReturn'));
  setField('type', 'supplier');
  $('#modalBody [name="type"]').dispatchEvent(new window.Event('change', { bubbles: true }));
  typeInto($('#returnFind'), 'GMP-0001');
  enter($('#returnFind'));
  assert.deepEqual(rows($('#returnBill')).map((r) => r.slice(0, 5)), [['পুরুষদের ফুলহাতা শার্ট', '২০', '০', '২০', '৳ ৭২০']]);
  pick(0, '3');
  setField('settle', 'বিকাশ');
  assert.equal(await submit(), true);
  assert.deepEqual([state.returns[0].purchaseId, state.returns[0].amount, state.returns[0].settle, state.returns[0].method], ['PU-1', 2160, 'money', 'বিকাশ']);
  const { supplierDue, figures } = await import('../src/ledger.js');
  assert.equal(productStock('P-1'), 33);
  assert.equal(supplierDue('SP-1'), 4400);
  assert.equal(figures().purchasesTotal, 29400 - 2160);
});

