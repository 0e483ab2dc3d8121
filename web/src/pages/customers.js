// Customers and suppliers: two lists of parties with their balances, and the one party form
// that writes both kinds.
import { state, uid } from '../state.js';
import { openStatement } from '../money/statement-view.js';
import {
  num, esc, money, field, textareaField, table, actionBtn, dataBtn, setActions, bindButton, onAction,
  modal, upsert, del,
} from '../ui/index.js';
import { figures } from '../ledger.js';

const KINDS = {
  customers: { prefix: 'C', newTitle: 'নতুন ক্রেতা', editTitle: 'ক্রেতা এডিট' },
  suppliers: { prefix: 'SP', newTitle: 'নতুন সাপ্লায়ার', editTitle: 'সাপ্লায়ার এডিট' },
};

const trimmed = (fd, name) => String(fd.get(name) ?? '').trim();

/** The record that the party form stores: `item` overlaid with the form's values. Names, phone,
 *  address and a supplier's type are trimmed; the note is kept as typed; a customer always
 *  carries an empty type. */
export function partyRecord(kind, item, fd) {
  return {
    ...item,
    name: trimmed(fd, 'name'),
    phone: trimmed(fd, 'phone'),
    address: trimmed(fd, 'address'),
    type: kind === 'suppliers' ? trimmed(fd, 'type') : '',
    openingBalance: num(fd.get('openingBalance')),
    note: String(fd.get('note') ?? ''),
  };
}

/** Opens the party form for `kind` ('customers' or 'suppliers'); `item` is the record to edit,
 *  absent for a new one. The id is fixed when the form opens, so a repeated save replaces. */
export function partyForm(kind, item) {
  const k = KINDS[kind];
  const rec = item || { id: uid(k.prefix) };
  const body = field('নাম', 'name', rec.name)
    + field('ফোন', 'phone', rec.phone)
    + field('ঠিকানা', 'address', rec.address, 'text', 'full')
    + (kind === 'suppliers' ? field('পণ্যের ধরন', 'type', rec.type) : '')
    + field(kind === 'suppliers' ? 'শুরুর পাওনা (সাপ্লায়ার পাবে)' : 'শুরুর বাকি (ক্রেতার কাছে)', 'openingBalance', num(rec.openingBalance), 'number')
    + textareaField('নোট', 'note', rec.note);
  modal(item ? k.editTitle : k.newTitle, body, (fd) => upsert(kind, partyRecord(kind, rec, fd)));
}

function rowActions(kind, id) {
  return `<div class="actionrow">${dataBtn('স্টেটমেন্ট', 'statement', { kind, id }, 'secondary')}${dataBtn('এডিট', 'edit', { kind, id }, 'secondary')}${dataBtn('ডিলিট', 'del', { kind, id }, 'danger')}</div>`;
}

function bindRows(content, render) {
  onAction(content, {
    edit: ({ kind, id }) => {
      const item = state[kind].find((r) => r && r.id === id);
      if (item) partyForm(kind, item);
    },
    statement: ({ kind, id }) => openStatement(kind, id, { content, back: () => render(content) }),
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
  bindRows(content, renderCustomers);
}

export function renderSuppliers(content) {
  setActions(actionBtn('addSupplier', '+ সাপ্লায়ার'));
  bindButton('addSupplier', () => partyForm('suppliers'));
  const { supplierDueOf } = figures(state);
  const rows = state.suppliers.map((s) => `<tr><td>${esc(s.name)}</td><td>${esc(s.phone)}</td>`
    + `<td>${esc(s.address)}</td><td>${esc(s.type)}</td><td>${money(supplierDueOf(s.id))}</td>`
    + `<td>${rowActions('suppliers', s.id)}</td></tr>`).join('');
  content.innerHTML = table(['নাম', 'ফোন', 'ঠিকানা', 'ধরন', 'বাকি', 'অ্যাকশন'], rows);
  bindRows(content, renderSuppliers);
}
