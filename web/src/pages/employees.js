// Employees: the staff list and its form. Employee records enter no figure.
import { state, uid, nextCode, EMPLOYEE_ROLES, EMPLOYEE_STATUSES } from '../state.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, actionBtn,
  setActions, bindButton, onAction, modal, upsert, del, drawList, rowTemplate,
} from '../ui/index.js';
import { recordOf } from '../store.js';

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

export const EMPLOYEE_COLUMNS = [
  { label: 'কোড', cell: (e) => esc(e.code) },
  { label: 'নাম', cell: (e) => esc(e.name) },
  { label: 'পদ', cell: (e) => esc(e.role) },
  { label: 'ফোন', cell: (e) => esc(e.phone) },
  { label: 'বেতন', cell: (e) => money(e.salary) },
  { label: 'যোগদান', cell: (e) => fmtDate(e.joinDate) },
  { label: 'স্ট্যাটাস', cell: (e) => `<span class="tag ${e.status === 'চালু' ? 'ok' : 'warn'}">${esc(e.status)}</span>` },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the employees list. */
export const employeeRow = rowTemplate(EMPLOYEE_COLUMNS);

export const EMPLOYEE_ACTIONS = {
  edit: ({ id }) => { const item = recordOf('employees', id); if (item) employeeForm(item); },
  delete: ({ id }) => del('employees', id),
};

export function renderEmployees(content) {
  setActions(actionBtn('addEmp', '+ কর্মচারী'));
  bindButton('addEmp', () => employeeForm());
  drawList(content, {
    list: 'employees',
    columns: EMPLOYEE_COLUMNS,
    row: employeeRow,
    noun: 'কর্মচারী',
    placeholder: 'নাম, কোড, ফোন বা পদ',
    filters: [
      { name: 'role', label: 'পদ', options: EMPLOYEE_ROLES },
      { name: 'status', label: 'স্ট্যাটাস', options: EMPLOYEE_STATUSES },
    ],
  });
  onAction(content, EMPLOYEE_ACTIONS);
}
