// Employees: the staff list and its form. Employee records enter no figure.
import { state, uid, nextCode, EMPLOYEE_ROLES, EMPLOYEE_STATUSES } from '../state.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, modal, upsert, del,
} from '../ui/index.js';

const text = (fd, name) => String(fd.get(name) ?? '');

/** The record that the employee form stores: `item` overlaid with the values exactly as typed
 *  (no trimming) and the salary as a number. */
export function employeeRecord(item, fd) {
  return {
    ...item,
    code: text(fd, 'code'),
    name: text(fd, 'name'),
    role: text(fd, 'role'),
    phone: text(fd, 'phone'),
    salary: num(fd.get('salary')),
    joinDate: text(fd, 'joinDate'),
    status: text(fd, 'status'),
    note: text(fd, 'note'),
  };
}

/** Opens the employee form; `item` is the record to edit, absent for a new one. */
export function employeeForm(item) {
  const rec = item || {
    id: uid('E'), code: nextCode('EMP', state.employees), role: 'সেলসম্যান', salary: 0, joinDate: today(), status: 'চালু',
  };
  const body = field('কোড', 'code', rec.code)
    + field('নাম', 'name', rec.name)
    + selectField('পদ', 'role', EMPLOYEE_ROLES, rec.role)
    + field('ফোন', 'phone', rec.phone)
    + field('বেতন', 'salary', rec.salary, 'number')
    + field('যোগদানের তারিখ', 'joinDate', rec.joinDate, 'date')
    + selectField('স্ট্যাটাস', 'status', EMPLOYEE_STATUSES, rec.status)
    + textareaField('নোট', 'note', rec.note);
  // A new record's proposals are form values only; the stored record is built from the form.
  const base = item || { id: rec.id };
  modal(item ? 'কর্মচারী এডিট' : 'নতুন কর্মচারী', body, (fd) => upsert('employees', employeeRecord(base, fd)));
}

export function renderEmployees(content) {
  setActions(actionBtn('addEmp', '+ কর্মচারী'));
  bindButton('addEmp', () => employeeForm());
  const rows = state.employees.map((e) => `<tr><td>${esc(e.code)}</td><td>${esc(e.name)}</td>`
    + `<td>${esc(e.role)}</td><td>${esc(e.phone)}</td><td>${money(e.salary)}</td><td>${fmtDate(e.joinDate)}</td>`
    + `<td><span class="tag ${e.status === 'চালু' ? 'ok' : 'warn'}">${esc(e.status)}</span></td><td><div class="actionrow">`
    + `${dataBtn('এডিট', 'edit', { id: e.id }, 'secondary')}${dataBtn('ডিলিট', 'del', { id: e.id }, 'danger')}</div></td></tr>`).join('');
  content.innerHTML = table(['কোড', 'নাম', 'পদ', 'ফোন', 'বেতন', 'যোগদান', 'স্ট্যাটাস', 'অ্যাকশন'], rows);
  onAction(content, {
    edit: ({ id }) => {
      const item = state.employees.find((e) => e.id === id);
      if (item) employeeForm(item);
    },
    del: ({ id }) => del('employees', id),
  });
}
