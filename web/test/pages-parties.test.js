// Customers, suppliers and payments: balances on the lists, the forms and what they store.
import { $, $$, content, click, rows, form, submit, setField, value, settle } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { renderCustomers, renderSuppliers, partyRecord } from '../src/pages/customers.js';
import { renderPayments, paymentRecord } from '../src/pages/payments.js';

let page;
const draw = () => page(content());
beforeEach(() => {
  setState(seed());
  onDraw(draw);
});

// A number field is a text input marked data-number (it takes Bengali digits).
const fields = () => $$('#modalBody [name]').map((el) => [el.name, el.tagName === 'SELECT' ? 'select' : el.hasAttribute('data-number') ? 'number' : el.type]);

test('party form: names, phone, address and a supplier\'s type are trimmed; a customer\'s type is empty; the note is as typed', () => {
  const fd = form({ name: '  রহিম ', phone: ' 017 ', address: '\tসিলেট ', type: ' শাড়ি ', openingBalance: '1500', note: '  নোট  ' });
  const extra = { id: 'C-9', since: 2020 };
  assert.deepEqual(partyRecord('customers', extra, fd),
    { id: 'C-9', since: 2020, name: 'রহিম', phone: '017', address: 'সিলেট', type: '', openingBalance: 1500, note: '  নোট  ' });
  assert.deepEqual(partyRecord('suppliers', { id: 'SP-9' }, fd),
    { id: 'SP-9', name: 'রহিম', phone: '017', address: 'সিলেট', type: 'শাড়ি', openingBalance: 1500, note: '  নোট  ' });
});

test('customers page: balances from sales and payments, a payment above the balance makes it negative', async () => {
  page = renderCustomers;
  state.payments.push({ id: 'PAY-2', type: 'customer', partyId: 'C-1', amount: 250 }, { id: 'PAY-3', type: 'supplier', partyId: 'C-2', amount: 9999 });
  state.customers.push({ id: 'C-3', name: '<i>নতুন</i>' });
  draw();
  assert.deepEqual(rows().map((r) => [r[0], r[3]]),
    [[state.customers[0].name, '৳ -২৫০'], ['করিম ফ্যাশন হাউস', '৳ ১,৫০০'], ['<i>নতুন</i>', '৳ ০']]);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addCustomer', '+ ক্রেতা']]);
  // The row's buttons act on that row's customer.
  const buttons = [...$$('#content tbody tr[data-id]')[1].querySelectorAll('.actionrow button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['স্টেটমেন্ট', 'এডিট', 'ডিলিট']);
  click(buttons[1]);
  assert.equal(value('name'), 'করিম ফ্যাশন হাউস');
  click($('#modalCancel'));
  click(buttons[2]);
  await settle();
  assert.deepEqual(rows().map((r) => r[0]), [state.customers[0].name, '<i>নতুন</i>']);
});

test('suppliers page shows type and balance; a new supplier is put first, an edited one keeps its place', async () => {
  page = renderSuppliers;
  draw();
  assert.deepEqual(rows().map((r) => [r[0], r[3], r[4]]),
    [['ঢাকা গার্মেন্টস হোলসেল', 'শার্ট/টি-শার্ট', '৳ ৪,৪০০'], ['নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', 'থ্রি-পিস/শাড়ি', '৳ ৩,০০০']]);

  click($('#addSupplier'));
  assert.equal($('#modalTitle').textContent, 'নতুন সাপ্লায়ার');
  assert.deepEqual(fields(), [['name', 'text'], ['phone', 'text'], ['address', 'text'], ['type', 'text'], ['openingBalance', 'number'], ['note', 'textarea']]);
  setField('name', ' নতুন সাপ্লায়ার ');
  assert.equal(await submit(), true);
  assert.equal(state.suppliers.length, 3);
  assert.match(state.suppliers[0].id, /^SP-[0-9a-z]+-[0-9a-z]{1,5}$/);
  assert.equal(rows()[0][0], 'নতুন সাপ্লায়ার');
  // A second submission of the same form replaces the record it added.
  assert.equal(await submit(), true);
  assert.equal(state.suppliers.length, 3);

  click($$('#content [data-action="edit"]')[1]);
  assert.equal($('#modalTitle').textContent, 'সাপ্লায়ার এডিট');
  assert.equal($('#modalBody [name="type"]').value, 'শার্ট/টি-শার্ট');
  setField('name', 'ঢাকা হোলসেল');
  await submit();
  assert.deepEqual(state.suppliers.map((s) => s.id).slice(1), ['SP-1', 'SP-2']);
  assert.equal(state.suppliers[1].name, 'ঢাকা হোলসেল');
  assert.equal(state.purchases[0].supplier, 'ঢাকা গার্মেন্টস হোলসেল', 'earlier records keep the copied name');
});

test('customer form has no type field, and saving a demo customer adds an empty type', async () => {
  page = renderCustomers;
  draw();
  click($$('#content [data-action="edit"]')[0]);
  assert.equal($('#modalTitle').textContent, 'ক্রেতা এডিট');
  assert.deepEqual(fields(), [['name', 'text'], ['phone', 'text'], ['address', 'text'], ['openingBalance', 'number'], ['note', 'textarea']]);
  assert.equal('type' in state.customers[0], false);
  await submit();
  assert.equal(state.customers[0].type, '');
  click($('#addCustomer'));
  assert.equal($('#modalTitle').textContent, 'নতুন ক্রেতা');
  assert.deepEqual(fields().map(([n]) => n).join(), 'name,phone,address,openingBalance,note');
  assert.equal($('#modalBody [name="name"]').value, '');
});

test('payment record: the party comes from the select of the chosen type; the other is ignored', () => {
  const cases = [
    ['customer', { customerId: 'C-2', supplierId: 'SP-1' }, 'C-2', 'করিম ফ্যাশন হাউস'],
    ['supplier', { customerId: 'C-2', supplierId: 'SP-2' }, 'SP-2', 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই'],
    ['customer', { supplierId: 'SP-2' }, '', ''], // no customers: the select has no options
    ['supplier', { customerId: 'C-1', supplierId: 'SP-gone' }, 'SP-gone', ''],
  ];
  for (const [type, selects, partyId, party] of cases) {
    const fd = form({ date: '2026-10-02', type, ...selects, amount: '', method: 'বিকাশ', note: ' x ' });
    assert.deepEqual(paymentRecord({ id: 'PAY-7', extra: 1 }, fd),
      { id: 'PAY-7', extra: 1, date: '2026-10-02', type, partyId, party, amount: 0, method: 'বিকাশ', note: ' x ' }, `${type} ${partyId}`);
  }
});

test('payments page and form: defaults, options, and an edited supplier payment moved to a customer', async () => {
  page = renderPayments;
  state.payments.unshift({ id: 'PAY-2', date: '2026-09-27', type: 'supplier', partyId: 'SP-2', party: 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', amount: 3000, method: 'ব্যাংক', note: '' });
  draw();
  assert.deepEqual(rows(), [
    ['২৭ সেপ, ২০২৬', 'পরিশোধ', 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', '৳ ৩,০০০', 'ব্যাংক', '', 'এডিটডিলিট'],
    ['২৬ সেপ, ২০২৬', 'আদায়', 'করিম ফ্যাশন হাউস', '৳ ৫০০', 'ক্যাশ', 'বাকি আদায়', 'রসিদএডিটডিলিট'],
  ]);

  click($('#addPay'));
  assert.equal($('#modalTitle').textContent, 'নতুন পেমেন্ট');
  assert.deepEqual(fields(), [['date', 'date'], ['type', 'select'], ['customerId', 'select'], ['supplierId', 'select'],
    ['amount', 'number'], ['method', 'select'], ['note', 'textarea']]);
  const opts = (name) => $$(`#modalBody [name="${name}"] option`).map((o) => [o.value, o.textContent]);
  assert.deepEqual(opts('type'), [['customer', 'ক্রেতা থেকে আদায়'], ['supplier', 'সাপ্লায়ারকে পরিশোধ']]);
  assert.deepEqual(opts('method').map(([v]) => v), ['ক্যাশ', 'ব্যাংক', 'বিকাশ', 'নগদ', 'রকেট', 'কার্ড']);
  assert.deepEqual(opts('customerId'), state.customers.map((c) => [c.id, c.name]));
  const value = (name) => $(`#modalBody [name="${name}"]`).value;
  assert.deepEqual(['date', 'type', 'customerId', 'supplierId', 'amount', 'method', 'note'].map(value),
    [today(), 'customer', 'C-1', 'SP-1', '0', 'ক্যাশ', '']);

  click($$('#content [data-action="edit"]')[0]);
  assert.equal($('#modalTitle').textContent, 'পেমেন্ট এডিট');
  assert.deepEqual(['type', 'customerId', 'supplierId', 'amount'].map(value), ['supplier', 'C-1', 'SP-2', '3000']);
  setField('type', 'customer');
  // C-1 owes nothing: the whole payment would be an advance, and the form asks first.
  let asked = '';
  window.confirm = (q) => { asked = q; return false; };
  assert.equal(await submit(), false);
  assert.match(asked, /বেশি ৳ ৩,০০০ ক্রেতার অগ্রিম হিসেবে জমা থাকবে/);
  assert.equal(state.payments[0].type, 'supplier');
  window.confirm = () => true;
  await submit();
  assert.deepEqual(state.payments[0], { id: 'PAY-2', date: '2026-09-27', type: 'customer', partyId: 'C-1',
    party: state.customers[0].name, amount: 3000, method: 'ব্যাংক', note: '' });
  assert.equal(rows()[0][1], 'আদায়');
});

test('delete asks first and removes only the record', async () => {
  page = renderPayments;
  draw();
  window.confirm = () => false;
  click($('#content [data-action="delete"]'));
  assert.equal(state.payments.length, 1);
  window.confirm = () => true;
  click($('#content [data-action="delete"]'));
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(state.payments.length, 0);
  assert.equal(rows().length, 0);
  assert.equal(state.customers.length, 2);
});

test('a payment of 0 or below is refused with the field named; nothing is stored', async () => {
  page = renderPayments;
  draw();
  for (const amount of ['0', '-500', '']) {
    click($('#addPay'));
    setField('amount', amount);
    assert.equal(await submit(), false, amount);
    assert.equal($('#modalBody .form-error, #modalForm [role="alert"]').textContent, 'টাকা: ০-এর বেশি হতে হবে', amount);
  }
  assert.equal(state.payments.length, 1);
});
