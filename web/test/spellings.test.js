// The value sets in either spelling: য় and ড় stored as one character (U+09DF, U+09DC) or as two
// (য/ড and a nukta). A shop restored from a backup that holds both opens every form on the
// right option, keeps the stored bytes when a form is saved unchanged, and groups its figures.
import { $, $$, content, click, submit, value, onDraw, settle } from './pages-dom.js';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { File as NodeFile } from 'node:buffer';
import { state, seed, PRODUCT_CATEGORIES, UNITS, EMPLOYEE_ROLES, EXPENSE_CATEGORIES, WALK_IN } from '../src/state.js';
import { restoreFile, query } from '../src/store.js';
import { figures } from '../src/ledger.js';
import { renderProducts } from '../src/pages/products.js';
import { renderEmployees } from '../src/pages/employees.js';
import { renderExpenses } from '../src/pages/expenses.js';
import { renderSales } from '../src/pages/sales.js';

// The two-character spelling that earlier versions stored.
const twoChars = (t) => t.replace(/\u09DF/g, '\u09AF\u09BC').replace(/\u09DC/g, '\u09A1\u09BC');
// Written with escapes, so that no editor or keyboard changes their characters.
const SARI = '\u09B6\u09BE\u09DC\u09BF';
const PAIR = '\u099C\u09CB\u09DC\u09BE';
const CASHIER = '\u0995\u09CD\u09AF\u09BE\u09B6\u09BF\u09DF\u09BE\u09B0';
const RENT = '\u09A6\u09CB\u0995\u09BE\u09A8 \u09AD\u09BE\u09DC\u09BE';

test('the value sets write য় and ড় as one character, as the demo shop does', () => {
  assert.ok(PRODUCT_CATEGORIES.includes(SARI) && UNITS.includes(PAIR) && EMPLOYEE_ROLES.includes(CASHIER) && EXPENSE_CATEGORIES.includes(RENT));
  assert.equal(WALK_IN, '\u0995\u09CD\u09AF\u09BE\u09B6/\u0993\u09DF\u09BE\u0995-\u0987\u09A8');
  const all = JSON.stringify([PRODUCT_CATEGORIES, UNITS, EMPLOYEE_ROLES, EXPENSE_CATEGORIES, WALK_IN, seed()]);
  assert.ok(!all.includes('\u09BC'), 'no nukta in the value sets or the demo shop');
});

test('a backup with both spellings: every form opens on the right option, an unchanged save keeps the bytes, figures group', async () => {
  const doc = seed();
  // P-5 keeps the one-character sari; P-6 becomes a sari in pairs spelt the earlier way.
  Object.assign(doc.products[5], { category: twoChars(SARI), unit: twoChars(PAIR) });
  doc.employees[1].role = twoChars(CASHIER);
  doc.expenses[0].category = twoChars(RENT);
  Object.assign(doc.sales[1], { customerId: '', customer: twoChars(WALK_IN), paid: doc.sales[1].total });
  assert.equal(await restoreFile(new NodeFile([JSON.stringify(doc, null, 2)], 'b.json')), true);

  // A dated list is drawn from the store's answer once it arrives (the page holds part of the shop).
  const drawn = async (id, sel = `#content [data-action="edit"][data-id="${id}"]`) => {
    for (let i = 0; i < 200 && !$(sel); i++) await settle();
    return $(sel);
  };
  const reopen = async (render, id, fields) => {
    onDraw(() => render(content()));
    render(content());
    click(await drawn(id));
    const before = $$('#modalBody select').map((s) => [s.name, s.selectedOptions[0].textContent]);
    const stored = fields.map(value);
    assert.equal(await submit(), true);
    return { before, stored };
  };

  const product = await reopen(renderProducts, 'P-6', ['category', 'unit']);
  assert.deepEqual(product.before.filter(([n]) => n === 'category' || n === 'unit'), [['category', SARI], ['unit', PAIR]]);
  assert.deepEqual(product.stored, [twoChars(SARI), twoChars(PAIR)]);
  assert.deepEqual([state.products[5].category, state.products[5].unit], [twoChars(SARI), twoChars(PAIR)], 'stored bytes kept');

  const employee = await reopen(renderEmployees, 'E-2', ['role']);
  assert.deepEqual(employee.before.find(([n]) => n === 'role'), ['role', CASHIER]);
  assert.equal(state.employees[1].role, twoChars(CASHIER));

  const expense = await reopen(renderExpenses, 'X-1', ['category']);
  assert.deepEqual(expense.before.find(([n]) => n === 'category'), ['category', RENT]);
  assert.equal(state.expenses.find((x) => x.id === 'X-1').category, twoChars(RENT));

  onDraw(() => renderSales(content()));
  renderSales(content());
  click(await drawn('S-2'));
  // A bill's form opens once what it needs beyond the bill is in.
  assert.equal((await drawn('S-2', '#modalBody [name="customerId"]')).value, '', 'opens as a walk-in sale');
  assert.equal(await submit(), true);
  assert.equal(state.sales.find((s) => s.id === 'S-2').customer, twoChars(WALK_IN));

  // Figures: one category line for both spellings (stock 12 + 20), named as the set writes it.
  const lines = figures(state).categorySummary.filter((l) => l.category.normalize('NFC') === SARI.normalize('NFC'));
  assert.deepEqual(lines, [{ category: SARI, stock: 32 }]);
  // A filter picked from the set finds both spellings.
  for (const spelt of [SARI, twoChars(SARI)]) {
    assert.deepEqual(query('products', { filters: { category: spelt } }).records.map((p) => p.id), ['P-5', 'P-6'], spelt);
  }
  assert.deepEqual(query('expenses', { filters: { category: RENT } }).records.map((x) => x.id), ['X-1']);
});
