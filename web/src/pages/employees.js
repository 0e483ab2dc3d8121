// Employees: the staff list and its form. Employee records enter no figure.
import { state, uid, nextCode, EMPLOYEE_ROLES, EMPLOYEE_STATUSES } from '../state.js';
import {
  num, esc, money, fmtDate, today, actionBtn, setActions, bindButton, onAction, upsert, formModal,
  phoneDigits, drawList, rowTemplate,
} from '../ui/index.js';
import { recordOf } from '../store.js';
import { deleteRecord } from '../money/delete.js';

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
  delete: ({ id }) => deleteRecord('employees', id),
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
