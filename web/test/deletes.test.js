// Deletes that say what they remove, and customers and suppliers that records refer to kept as
// inactive parties instead of deleted.
import { $, $$, content, click, rows, settle, window, onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { figures } from '../src/ledger.js';
import { deleteQuestion, partyDeleteQuestion } from '../src/money/delete.js';
import { renderCustomers, renderSuppliers } from '../src/pages/customers.js';
import { renderSales } from '../src/pages/sales.js';
import { renderPayments } from '../src/pages/payments.js';
import { findCustomers } from '../src/bill/customer-picker.js';

let asked;
beforeEach(() => {
  setState(seed());
  asked = [];
});
const answer = (yes) => { window.confirm = (q) => { asked.push(q); return yes; }; };
const byId = (list, id) => state[list].find((r) => r.id === id);

test('each confirm names the record it deletes', () => {
  const f = figures(state);
  const cases = [
    ['sales', 'S-2', 'বিল GMS-0002 (৳ ৭,০০০) ডিলিট করবেন?'],
    ['purchases', 'PU-1', 'ক্রয় GMP-0001 (৳ ১৪,৪০০) ডিলিট করবেন?'],
    ['products', 'P-5', `পণ্য "${byId('products', 'P-5').name} · ফ্রি · সবুজ" ডিলিট করবেন?`],
    ['customers', 'C-2', 'ক্রেতা "করিম ফ্যাশন হাউস" (বাকি ৳ ১,৫০০) ডিলিট করবেন?'],
    ['customers', 'C-1', `ক্রেতা "${byId('customers', 'C-1').name}" (ব্যালান্স ৳ ০) ডিলিট করবেন?`],
    ['suppliers', 'SP-1', `সাপ্লায়ার "${byId('suppliers', 'SP-1').name}" (সাপ্লায়ারের পাওনা ৳ ৪,৪০০) ডিলিট করবেন?`],
    ['employees', 'E-1', `কর্মচারী "${byId('employees', 'E-1').name} · EMP-001" ডিলিট করবেন?`],
    ['expenses', 'X-2', 'খরচ "বিদ্যুৎ বিল" (৳ ১,৮০০, ২৫ সেপ, ২০২৬) ডিলিট করবেন?'],
    ['payments', 'PAY-1', 'পেমেন্ট ৳ ৫০০, করিম ফ্যাশন হাউস (২৬ সেপ, ২০২৬) ডিলিট করবেন?'],
    ['returns', 'R-1', `রিটার্ন "${byId('returns', 'R-1').product} · ১ পিস" (৳ ৬২০) ডিলিট করবেন?`],
  ];
  for (const [list, id, want] of cases) assert.equal(deleteQuestion(list, byId(list, id), f), want, `${list} ${id}`);
});

test('the sales page asks with the bill named; declined, nothing goes', async () => {
  onDraw(() => renderSales(content()));
  renderSales(content());
  answer(false);
  click($('#content [data-action="delete"][data-id="S-2"]'));
  await settle();
  assert.deepEqual(asked, ['বিল GMS-0002 (৳ ৭,০০০) ডিলিট করবেন?']);
  assert.ok(byId('sales', 'S-2'));
});

test('a party with records or a balance is kept: the message says why, inactive on request, active again', async () => {
  const c2 = byId('customers', 'C-2');
  const ask = partyDeleteQuestion('customers', c2);
  assert.equal(ask.keep, true);
  assert.match(ask.question, /^ক্রেতা "করিম ফ্যাশন হাউস" ডিলিট করা যাবে না: এর নামে ১টি বিক্রয়, ১টি পেমেন্ট আছে; বাকি ৳ ১,৫০০।/);
  assert.match(ask.question, /নিষ্ক্রিয় করবেন\?/);
  // Only an opening balance, no record: still kept.
  state.customers.push({ id: 'C-9', name: 'পুরোনো ক্রেতা', openingBalance: 300 });
  assert.match(partyDeleteQuestion('customers', byId('customers', 'C-9')).question, /ডিলিট করা যাবে না: বাকি ৳ ৩০০।/);
  // A supplier's records: its purchases.
  assert.match(partyDeleteQuestion('suppliers', byId('suppliers', 'SP-2')).question, /এর নামে ১টি ক্রয় আছে; সাপ্লায়ারের পাওনা ৳ ৩,০০০/);

  onDraw(() => renderCustomers(content()));
  renderCustomers(content());
  const before = figures(state).customerDuesTotal;
  answer(false);
  click($('#content [data-action="delete"][data-id="C-2"]'));
  await settle();
  assert.equal(byId('customers', 'C-2').inactive, undefined, 'declined: nothing changes');
  answer(true);
  click($('#content [data-action="delete"][data-id="C-2"]'));
  await settle();
  assert.equal(byId('customers', 'C-2').inactive, true, 'kept, marked inactive');
  assert.equal(figures(state).customerDuesTotal, before, 'its balance stays in the figures');
  assert.deepEqual(rows().find((r) => r[0].startsWith('করিম')).slice(0, 1), ['করিম ফ্যাশন হাউস নিষ্ক্রিয়']);

  // Hidden from the pickers, but an edited payment of that customer still names it.
  assert.deepEqual(findCustomers('করিম', state.customers), []);
  onDraw(() => renderPayments(content()));
  renderPayments(content());
  click($('#addPay'));
  assert.deepEqual($$('#modalBody [name="customerId"] option').map((o) => o.value), ['C-1', 'C-9']);
  click($('#modalCancel'));
  click($('#content [data-action="edit"][data-id="PAY-1"]'));
  assert.equal($('#modalBody [name="customerId"]').value, 'C-2');
  click($('#modalCancel'));

  // Delete again: it is already inactive, so only the message.
  onDraw(() => renderCustomers(content()));
  renderCustomers(content());
  assert.equal($('#content [data-action="delete"][data-id="C-2"]'), null);
  click($('#content [data-action="activate"][data-id="C-2"]'));
  await settle();
  assert.equal('inactive' in byId('customers', 'C-2'), false);
  assert.deepEqual(findCustomers('করিম', state.customers).map((c) => c.id), ['C-2']);
});

test('a party that nothing refers to and that owes nothing is deleted after the named confirm', async () => {
  state.suppliers.push({ id: 'SP-9', name: 'নতুন সাপ্লায়ার' });
  onDraw(() => renderSuppliers(content()));
  renderSuppliers(content());
  answer(true);
  click($('#content [data-action="delete"][data-id="SP-9"]'));
  await settle();
  assert.deepEqual(asked, ['সাপ্লায়ার "নতুন সাপ্লায়ার" (ব্যালান্স ৳ ০) ডিলিট করবেন?']);
  assert.equal(byId('suppliers', 'SP-9'), undefined);
});
