// The record forms refuse what no shop means, with a message naming the field, the form left open
// and nothing stored; phone fields take Bengali digits and store Latin ones.
import { $, content, window, submit, setField } from './pages-dom.js';
import { onDraw, saveCount } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { formFault } from '../src/ui/form.js';
import { renderProducts, productForm } from '../src/pages/products.js';
import { renderCustomers, partyForm } from '../src/pages/customers.js';
import { employeeForm } from '../src/pages/employees.js';
import { expenseForm } from '../src/pages/expenses.js';

beforeEach(() => {
  setState(seed());
  onDraw(() => renderProducts(content()));
});

const message = () => $('#modalBody .form-error')?.textContent ?? '';
const isOpen = () => !$('#modal').classList.contains('hidden');
const editProduct = (id) => () => productForm(state.products.find((p) => p.id === id));

test('each form refuses, names the field, keeps the form open and stores nothing', async () => {
  const cases = [
    // [case, open, fields, message, field with the focus, list]
    ['product without a name', () => productForm(), { name: '   ' }, 'পণ্যের নাম: খালি রাখা যাবে না', 'name', 'products'],
    ['negative opening stock', () => productForm(), { name: 'শার্ট', openingStock: '-৫' }, 'ওপেনিং স্টক: ঋণাত্মক হতে পারে না', 'openingStock', 'products'],
    ['negative minimum stock', editProduct('P-2'), { minStock: '-1' }, 'মিনিমাম স্টক: ঋণাত্মক হতে পারে না', 'minStock', 'products'],
    ['a code of another product', () => productForm(), { name: 'শার্ট', code: ' gm-00১ ' }, 'এই কোড আরেকটি পণ্যে আছে', 'code', 'products'],
    ['a barcode of another product', editProduct('P-2'), { barcode: '১০০০০১' }, 'এই বারকোড আরেকটি পণ্যে আছে', 'barcode', 'products'],
    ['customer without a name', () => partyForm('customers'), { name: '', phone: '০১৭' }, 'নাম: খালি রাখা যাবে না', 'name', 'customers'],
    ['supplier without a name', () => partyForm('suppliers'), { name: ' ' }, 'নাম: খালি রাখা যাবে না', 'name', 'suppliers'],
    ['employee without a name', () => employeeForm(), { name: '' }, 'নাম: খালি রাখা যাবে না', 'name', 'employees'],
    ['expense of 0', () => expenseForm(), { title: 'চা', amount: '০' }, 'টাকা: ০-এর বেশি হতে হবে', 'amount', 'expenses'],
    ['expense of -200', () => expenseForm(), { title: 'চা', amount: '-২০০' }, 'টাকা: ০-এর বেশি হতে হবে', 'amount', 'expenses'],
    ['expense left empty', () => expenseForm(), { title: 'চা', amount: '' }, 'টাকা: ০-এর বেশি হতে হবে', 'amount', 'expenses'],
  ];
  for (const [name, open, fields, text, focus, list] of cases) {
    const before = JSON.stringify(state[list]);
    open();
    for (const [k, v] of Object.entries(fields)) setField(k, v);
    assert.equal(await submit(), false, name);
    assert.equal(message(), text, name);
    assert.equal(window.document.activeElement.name, focus, name);
    assert.equal(window.document.activeElement.getAttribute('aria-invalid'), 'true', name);
    assert.ok(isOpen(), name);
    assert.equal(JSON.stringify(state[list]), before, name);
    assert.equal(saveCount(), 0, name);
  }
});

test('what passes: a product keeps its own code and barcode, a new one with fresh ones, stock 0 and empty codes', async () => {
  editProduct('P-1')();
  setField('name', 'শার্ট নতুন নাম');
  assert.equal(await submit(), true, 'its own code and barcode are no duplicate');
  productForm();
  for (const [k, v] of Object.entries({ name: 'পায়জামা', code: '', barcode: '', openingStock: '০' })) setField(k, v);
  assert.equal(await submit(), true, 'an empty code and barcode are never taken');
  assert.deepEqual([state.products[0].name, state.products[0].code, state.products[0].openingStock], ['পায়জামা', '', 0]);
});

test('phones typed in Bengali digits are stored in Latin digits (customer, supplier, employee)', async () => {
  onDraw(() => renderCustomers(content()));
  partyForm('customers');
  setField('name', 'নতুন ক্রেতা');
  setField('phone', ' ০১৮১১-২২৩৩৪৪ ');
  assert.equal($('#modalBody [name="phone"]').getAttribute('inputmode'), 'tel');
  assert.equal(await submit(), true);
  assert.equal(state.customers[0].phone, '01811-223344');
  partyForm('suppliers');
  setField('name', 'সাপ্লায়ার');
  setField('phone', '০১৯১১০০০০০০');
  assert.equal(await submit(), true);
  assert.equal(state.suppliers[0].phone, '01911000000');
  employeeForm();
  setField('name', 'রফিক');
  setField('phone', '০১৫৫৫০০০০০০');
  assert.equal(await submit(), true);
  assert.equal(state.employees[0].phone, '01555000000');
});

test('formFault: the first broken rule in field order, numbers read as the edit cycle leaves them', () => {
  const fields = [
    { name: 'a', label: 'ক', required: true },
    { name: 'n', label: 'সংখ্যা', kind: 'number', min: 0 },
    { name: 'p', label: 'দাম', kind: 'number', above: 0 },
    { name: 'u', label: 'কোড', unique: 'আছে' },
  ];
  const fd = (o) => { const f = new window.FormData(); for (const [k, v] of Object.entries(o)) f.set(k, v); return f; };
  const taken = (name, v) => name === 'u' && v === 'X';
  assert.deepEqual(formFault(fields, fd({ a: '', n: '-1' }), { taken }), { message: 'ক: খালি রাখা যাবে না', field: 'a' });
  assert.deepEqual(formFault(fields, fd({ a: 'x', n: '-1' }), { taken }), { message: 'সংখ্যা: ঋণাত্মক হতে পারে না', field: 'n' });
  assert.deepEqual(formFault(fields, fd({ a: 'x', n: '', p: '0.01', u: ' X ' }), { taken }), { message: 'আছে', field: 'u' });
  assert.equal(formFault(fields, fd({ a: 'x', n: '0', p: '0.01', u: 'Y' }), { taken }), null);
});
