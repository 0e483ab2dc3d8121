// Expenses: the shop's running costs and their form. They feed the expenses total.
import { uid, EXPENSE_CATEGORIES, PAYMENT_METHODS, DEFAULT_METHOD } from '../state.js';
import { methodOf } from '../ledger.js';
import {
  num, esc, money, fmtDate, today, actionBtn, setActions, bindButton, onAction, upsert, formModal,
  drawList, rowTemplate,
} from '../ui/index.js';
import { withRecord } from '../ui/records.js';
import { deleteRecord } from '../money/delete.js';

const text = (fd, name) => String(fd.get(name) ?? '');

/** The expense form: its fields in order, their kinds and rules. */
export const EXPENSE_FIELDS = [
  { name: 'date', label: 'তারিখ', kind: 'date' },
  { name: 'category', label: 'ক্যাটাগরি', kind: 'select', options: EXPENSE_CATEGORIES },
  { name: 'title', label: 'বিবরণ' },
  { name: 'amount', label: 'টাকা', kind: 'number', above: 0 },
  { name: 'method', label: 'মাধ্যম', kind: 'select', options: PAYMENT_METHODS },
  { name: 'note', label: 'নোট', kind: 'textarea' },
];

/** The record that the expense form stores: `item` overlaid with the values as typed (no
 *  trimming) and the amount as a number. */
export function expenseRecord(item, fd) {
  return {
    ...item,
    date: text(fd, 'date'),
    category: text(fd, 'category'),
    title: text(fd, 'title'),
    amount: num(fd.get('amount')),
    method: text(fd, 'method') || DEFAULT_METHOD,
    note: text(fd, 'note'),
  };
}

/** Opens the expense form; `item` is the record to edit, absent for a new one. A new expense
 *  proposes the second category, electricity, paid in cash. A salary is an expense of the
 *  category বেতন (the day's money shows salaries apart). */
export function expenseForm(item) {
  const rec = item || { id: uid('X'), date: today(), category: 'বিদ্যুৎ', amount: 0 };
  const base = item || { id: rec.id };
  formModal(item ? 'খরচ এডিট' : 'নতুন খরচ', EXPENSE_FIELDS, { ...rec, method: methodOf(rec) }, (fd) => upsert('expenses', expenseRecord(base, fd)));
}

export const EXPENSE_COLUMNS = [
  { label: 'তারিখ', cell: (x) => fmtDate(x.date) },
  { label: 'ক্যাটাগরি', cell: (x) => esc(x.category) },
  { label: 'বিবরণ', cell: (x) => esc(x.title) },
  { label: 'টাকা', cell: (x) => money(x.amount) },
  { label: 'মাধ্যম', cell: (x) => esc(methodOf(x)) },
  { label: 'নোট', cell: (x) => esc(x.note) },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the expenses list. */
export const expenseRow = rowTemplate(EXPENSE_COLUMNS);

export const EXPENSE_ACTIONS = {
  edit: ({ id }) => withRecord('expenses', id, expenseForm),
  delete: ({ id }) => deleteRecord('expenses', id),
};

export function renderExpenses(content) {
  setActions(actionBtn('addExpense', '+ খরচ'));
  bindButton('addExpense', () => expenseForm());
  drawList(content, {
    list: 'expenses',
    columns: EXPENSE_COLUMNS,
    row: expenseRow,
    noun: 'খরচ',
    placeholder: 'বিবরণ, ক্যাটাগরি বা নোট',
    filters: [
      { name: 'from', label: 'থেকে', kind: 'date' },
      { name: 'to', label: 'পর্যন্ত', kind: 'date' },
      { name: 'category', label: 'ক্যাটাগরি', options: EXPENSE_CATEGORIES },
    ],
  });
  onAction(content, EXPENSE_ACTIONS);
}
