// Employees and expenses: lists, forms, and values stored exactly as typed.
import { $, $$, content, click, rows, form, submit, value, setField } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { renderEmployees, employeeRecord } from '../src/pages/employees.js';
import { renderExpenses, expenseRecord } from '../src/pages/expenses.js';

let page;
const draw = () => page(content());
beforeEach(() => {
  setState(seed());
  onDraw(draw);
});


test('employee and expense records keep texts untrimmed (the phone in Latin digits) and read numbers through num', () => {
  assert.deepEqual(employeeRecord({ id: 'E-9', extra: true }, form({
    code: ' EMP-9 ', name: '  করিম  ', role: 'হেলপার', phone: ' ০১৯ ', salary: '', joinDate: '2026-01-02', status: 'বন্ধ', note: ' n ',
  })), { id: 'E-9', extra: true, code: ' EMP-9 ', name: '  করিম  ', role: 'হেলপার', phone: '019', salary: 0, joinDate: '2026-01-02', status: 'বন্ধ', note: ' n ' });
  assert.deepEqual(expenseRecord({ id: 'X-9' }, form({ date: '2026-01-02', category: 'বেতন', title: ' বেতন ', amount: '-12.5', note: '' })),
    { id: 'X-9', date: '2026-01-02', category: 'বেতন', title: ' বেতন ', amount: -12.5, method: 'ক্যাশ', note: '' });
  assert.equal(expenseRecord({}, form({ method: 'বিকাশ' })).method, 'বিকাশ');
});

test('employees page: rows, status tags, and a new employee proposed EMP-003 with its defaults', async () => {
  page = renderEmployees;
  state.employees[1].status = 'ছুটিতে';
  draw();
  const [first, second] = rows();
  assert.deepEqual(first.slice(0, 1).concat(first.slice(2, 7)), ['EMP-001', 'সেলসম্যান', '01900000001', '৳ ১৬,০০০', '০১ জুন, ২০২৫', 'চালু']);
  assert.deepEqual($$('#content .tag').map((t) => t.className), ['tag ok', 'tag warn']);
  assert.equal(second[6], 'ছুটিতে');
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.textContent]), [['addEmp', '+ কর্মচারী']]);

  click($('#addEmp'));
  assert.equal($('#modalTitle').textContent, 'নতুন কর্মচারী');
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), ['code', 'name', 'role', 'phone', 'salary', 'joinDate', 'status', 'note']);
  assert.deepEqual(['code', 'name', 'role', 'phone', 'salary', 'joinDate', 'status', 'note'].map(value),
    ['EMP-003', '', 'সেলসম্যান', '', '0', today(), 'চালু', '']);
  assert.deepEqual($$('#modalBody [name="role"] option').map((o) => o.value),
    ['ম্যানেজার', 'ক্যাশিয়ার', 'সেলসম্যান', 'স্টোর কিপার', 'হেলপার', 'অন্যান্য']);
  setField('name', '  নতুন  ');
  await submit();
  assert.equal(state.employees[0].name, '  নতুন  ');
  assert.equal($('#content tbody tr td:nth-child(2)').textContent, '  নতুন  ');

  click($$('#content [data-action="edit"]')[1]);
  assert.equal($('#modalTitle').textContent, 'কর্মচারী এডিট');
  assert.equal(value('code'), 'EMP-001');
});

test('expenses page: rows, the new-expense default category, and an unknown stored category', async () => {
  page = renderExpenses;
  state.expenses[1].category = 'অজানা';
  draw();
  // Expenses stored without a method read as paid in cash.
  assert.deepEqual(rows().map((r) => r.slice(0, 6)), [
    ['২৫ সেপ, ২০২৬', 'দোকান ভাড়া', 'মাসিক ভাড়া', '৳ ১২,০০০', 'ক্যাশ', ''],
    ['২৫ সেপ, ২০২৬', 'অজানা', 'বিদ্যুৎ বিল', '৳ ১,৮০০', 'ক্যাশ', ''],
  ]);
  assert.equal($('#pageActions #addExpense').textContent, '+ খরচ');

  click($('#addExpense'));
  assert.equal($('#modalTitle').textContent, 'নতুন খরচ');
  assert.deepEqual(['date', 'category', 'title', 'amount', 'method', 'note'].map(value), [today(), 'বিদ্যুৎ', '', '0', 'ক্যাশ', '']);

  click($$('#content [data-action="edit"]')[1]);
  assert.equal($('#modalTitle').textContent, 'খরচ এডিট');
  assert.equal(value('category'), 'দোকান ভাড়া', 'no option matches, so the browser shows the first');
  await submit();
  assert.equal(state.expenses[1].category, 'দোকান ভাড়া');
  assert.equal(state.expenses[1].id, 'X-2');
});
