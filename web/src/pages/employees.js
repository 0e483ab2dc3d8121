// Employees: the staff list and its form. Employee records enter no figure.
import { state, uid, nextCode, EMPLOYEE_ROLES, EMPLOYEE_STATUSES } from '../state.js';
import {
  num, esc, money, fmtDate, today, table, actionBtn, dataBtn, setActions, bindButton, onAction, upsert, del,
  formModal, phoneDigits,
} from '../ui/index.js';

const text = (fd, name) => String(fd.get(name) ?? '');

/** The employee form: its fields in order, their kinds and rules. */
export const EMPLOYEE_FIELDS = [
  { name: 'code', label: 'কোড' },
  { name: 'name', label: 'নাম', required: true },
  { name: 'role', label: 'পদ', kind: 'select', options: EMPLOYEE_ROLES },
  { name: 'phone', label: 'ফোন', kind: 'phone' },
  { name: 'salary', label: 'বেতন', kind: 'number' },
  { name: 'joinDate', label: 'যোগদানের তারিখ', kind: 'date' },
  { name: 'status', label: 'স্ট্যাটাস', kind: 'select', options: EMPLOYEE_STATUSES },
  { name: 'note', label: 'নোট', kind: 'textarea' },
];

/** The record that the employee form stores: `item` overlaid with the values exactly as typed
 *  (no trimming; the phone's digits Latin) and the salary as a number. */
export function employeeRecord(item, fd) {
  return {
    ...item,
    code: text(fd, 'code'),
    name: text(fd, 'name'),
    role: text(fd, 'role'),
    phone: phoneDigits(fd.get('phone')),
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
  // A new record's proposals are form values only; the stored record is built from the form.
  const base = item || { id: rec.id };
  formModal(item ? 'কর্মচারী এডিট' : 'নতুন কর্মচারী', EMPLOYEE_FIELDS, rec, (fd) => upsert('employees', employeeRecord(base, fd)));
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
