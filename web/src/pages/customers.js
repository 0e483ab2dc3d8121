// Customers and suppliers: two lists of parties with their balances, and the one party form
// that writes both kinds.
import { state, uid } from '../state.js';
import {
  esc, money, table, actionBtn, dataBtn, setActions, bindButton, onAction, upsert, del, formModal, phoneDigits,
} from '../ui/index.js';
import { figures } from '../ledger.js';

const KINDS = {
  customers: { prefix: 'C', newTitle: 'নতুন ক্রেতা', editTitle: 'ক্রেতা এডিট' },
  suppliers: { prefix: 'SP', newTitle: 'নতুন সাপ্লায়ার', editTitle: 'সাপ্লায়ার এডিট' },
};

const trimmed = (fd, name) => String(fd.get(name) ?? '').trim();

/** The party form of each kind: its fields in order, their kinds and rules. */
export const PARTY_FIELDS = {
  customers: [
    { name: 'name', label: 'নাম', required: true },
    { name: 'phone', label: 'ফোন', kind: 'phone' },
    { name: 'address', label: 'ঠিকানা', cls: 'full' },
    { name: 'note', label: 'নোট', kind: 'textarea' },
  ],
};
PARTY_FIELDS.suppliers = [...PARTY_FIELDS.customers.slice(0, 3), { name: 'type', label: 'পণ্যের ধরন' }, PARTY_FIELDS.customers[3]];

/** The record that the party form stores: `item` overlaid with the form's values. Names, phone,
 *  address and a supplier's type are trimmed, the phone's digits Latin; the note is kept as
 *  typed; a customer always carries an empty type. */
export function partyRecord(kind, item, fd) {
  return {
    ...item,
    name: trimmed(fd, 'name'),
    phone: phoneDigits(fd.get('phone')),
    address: trimmed(fd, 'address'),
    type: kind === 'suppliers' ? trimmed(fd, 'type') : '',
    note: String(fd.get('note') ?? ''),
  };
}

/** Opens the party form for `kind` ('customers' or 'suppliers'); `item` is the record to edit,
 *  absent for a new one. The id is fixed when the form opens, so a repeated save replaces. */
export function partyForm(kind, item) {
  const k = KINDS[kind];
  const rec = item || { id: uid(k.prefix) };
  formModal(item ? k.editTitle : k.newTitle, PARTY_FIELDS[kind], rec, (fd) => upsert(kind, partyRecord(kind, rec, fd)));
}

function rowActions(kind, id) {
  return `<div class="actionrow">${dataBtn('এডিট', 'edit', { kind, id }, 'secondary')}${dataBtn('ডিলিট', 'del', { kind, id }, 'danger')}</div>`;
}

function bindRows(content) {
  onAction(content, {
    edit: ({ kind, id }) => {
      const item = state[kind].find((r) => r && r.id === id);
      if (item) partyForm(kind, item);
    },
    del: ({ kind, id }) => del(kind, id),
  });
}


export function renderCustomers(content) {
  setActions(actionBtn('addCustomer', '+ ক্রেতা'));
  bindButton('addCustomer', () => partyForm('customers'));
  const { customerDueOf } = figures(state);
  const rows = state.customers.map((c) => `<tr><td>${esc(c.name)}</td><td>${esc(c.phone)}</td>`
    + `<td>${esc(c.address)}</td><td>${money(customerDueOf(c.id))}</td><td>${rowActions('customers', c.id)}</td></tr>`).join('');
  content.innerHTML = table(['নাম', 'ফোন', 'ঠিকানা', 'বাকি', 'অ্যাকশন'], rows);
  bindRows(content);
}

export function renderSuppliers(content) {
  setActions(actionBtn('addSupplier', '+ সাপ্লায়ার'));
  bindButton('addSupplier', () => partyForm('suppliers'));
  const { supplierDueOf } = figures(state);
  const rows = state.suppliers.map((s) => `<tr><td>${esc(s.name)}</td><td>${esc(s.phone)}</td>`
    + `<td>${esc(s.address)}</td><td>${esc(s.type)}</td><td>${money(supplierDueOf(s.id))}</td>`
    + `<td>${rowActions('suppliers', s.id)}</td></tr>`).join('');
  content.innerHTML = table(['নাম', 'ফোন', 'ঠিকানা', 'ধরন', 'বাকি', 'অ্যাকশন'], rows);
  bindRows(content);
}
