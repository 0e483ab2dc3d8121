// Expenses: the shop's running costs and their form. They feed the expenses total.
import { state, uid, EXPENSE_CATEGORIES, PAYMENT_METHODS, DEFAULT_METHOD } from '../state.js';
import { methodOf } from '../ledger.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, modal, upsert, del, listRows,
} from '../ui/index.js';

const text = (fd, name) => String(fd.get(name) ?? '');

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
  const body = field('তারিখ', 'date', rec.date, 'date')
    + selectField('ক্যাটাগরি', 'category', EXPENSE_CATEGORIES, rec.category)
    + field('বিবরণ', 'title', rec.title)
    + field('টাকা', 'amount', rec.amount, 'number')
    + selectField('মাধ্যম', 'method', PAYMENT_METHODS, methodOf(rec))
    + textareaField('নোট', 'note', rec.note);
  const base = item || { id: rec.id };
  modal(item ? 'খরচ এডিট' : 'নতুন খরচ', body, (fd) => upsert('expenses', expenseRecord(base, fd)));
}

export function renderExpenses(content) {
  setActions(actionBtn('addExpense', '+ খরচ'));
  bindButton('addExpense', () => expenseForm());
  const rows = listRows('expenses', state.expenses, (x) => `<tr><td>${fmtDate(x.date)}</td><td>${esc(x.category)}</td>`
    + `<td>${esc(x.title)}</td><td>${money(x.amount)}</td><td>${esc(methodOf(x))}</td><td>${esc(x.note)}</td><td><div class="actionrow">`
    + `${dataBtn('এডিট', 'edit', { id: x.id }, 'secondary')}${dataBtn('ডিলিট', 'del', { id: x.id }, 'danger')}</div></td></tr>`, 7);
  setMarkup(content, table(['তারিখ', 'ক্যাটাগরি', 'বিবরণ', 'টাকা', 'মাধ্যম', 'নোট', 'অ্যাকশন'], rows));
  onAction(content, {
    edit: ({ id }) => {
      const item = state.expenses.find((x) => x.id === id);
      if (item) expenseForm(item);
    },
    del: ({ id }) => del('expenses', id),
  });
}
