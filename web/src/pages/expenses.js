// Expenses: the shop's running costs and their form. They feed the expenses total.
import { state, uid, EXPENSE_CATEGORIES } from '../state.js';
import {
  num, esc, money, fmtDate, today, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, upsert, del, listRows, formModal,
} from '../ui/index.js';

const text = (fd, name) => String(fd.get(name) ?? '');

/** The expense form: its fields in order, their kinds and rules. */
export const EXPENSE_FIELDS = [
  { name: 'date', label: 'তারিখ', kind: 'date' },
  { name: 'category', label: 'ক্যাটাগরি', kind: 'select', options: EXPENSE_CATEGORIES },
  { name: 'title', label: 'বিবরণ' },
  { name: 'amount', label: 'টাকা', kind: 'number', above: 0 },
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
    note: text(fd, 'note'),
  };
}

/** Opens the expense form; `item` is the record to edit, absent for a new one. A new expense
 *  proposes the second category, electricity. */
export function expenseForm(item) {
  const rec = item || { id: uid('X'), date: today(), category: 'বিদ্যুৎ', amount: 0 };
  const base = item || { id: rec.id };
  formModal(item ? 'খরচ এডিট' : 'নতুন খরচ', EXPENSE_FIELDS, rec, (fd) => upsert('expenses', expenseRecord(base, fd)));
}

export function renderExpenses(content) {
  setActions(actionBtn('addExpense', '+ খরচ'));
  bindButton('addExpense', () => expenseForm());
  const rows = listRows('expenses', state.expenses, (x) => `<tr><td>${fmtDate(x.date)}</td><td>${esc(x.category)}</td>`
    + `<td>${esc(x.title)}</td><td>${money(x.amount)}</td><td>${esc(x.note)}</td><td><div class="actionrow">`
    + `${dataBtn('এডিট', 'edit', { id: x.id }, 'secondary')}${dataBtn('ডিলিট', 'del', { id: x.id }, 'danger')}</div></td></tr>`, 6);
  setMarkup(content, table(['তারিখ', 'ক্যাটাগরি', 'বিবরণ', 'টাকা', 'নোট', 'অ্যাকশন'], rows));
  onAction(content, {
    edit: ({ id }) => {
      const item = state.expenses.find((x) => x.id === id);
      if (item) expenseForm(item);
    },
    del: ({ id }) => del('expenses', id),
  });
}
