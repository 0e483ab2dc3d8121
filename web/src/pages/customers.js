// Customers and suppliers: two lists of parties with their balances, and the one party form
// that writes both kinds.
import { state, uid, isActive } from '../state.js';
import { openStatement } from '../money/statement-view.js';
import { deleteParty, activateParty } from '../money/delete.js';
import {
  num, esc, money, actionBtn, setActions, bindButton, onAction, upsert, formModal, phoneDigits,
  drawList, rowTemplate,
} from '../ui/index.js';
import { recordOf } from '../store.js';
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
    { name: 'openingBalance', label: 'শুরুর বাকি (ক্রেতার কাছে)', kind: 'number' },
    { name: 'note', label: 'নোট', kind: 'textarea' },
  ],
};
PARTY_FIELDS.suppliers = [
  ...PARTY_FIELDS.customers.slice(0, 3),
  { name: 'type', label: 'পণ্যের ধরন' },
  { name: 'openingBalance', label: 'শুরুর পাওনা (সাপ্লায়ার পাবে)', kind: 'number' },
  PARTY_FIELDS.customers[4],
];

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
    openingBalance: num(fd.get('openingBalance')),
    note: String(fd.get('note') ?? ''),
  };
}

/** Opens the party form for `kind` ('customers' or 'suppliers'); `item` is the record to edit,
 *  absent for a new one. The id is fixed when the form opens, so a repeated save replaces. */
export function partyForm(kind, item) {
  const k = KINDS[kind];
  const rec = item || { id: uid(k.prefix) };
  formModal(item ? k.editTitle : k.newTitle, PARTY_FIELDS[kind], { ...rec, openingBalance: num(rec.openingBalance) }, (fd) => upsert(kind, partyRecord(kind, rec, fd)));
}

// An inactive party offers "সক্রিয় করুন" where an active one offers its delete.
const ACTIONS_COLUMN = {
  label: 'অ্যাকশন',
  actions: (p) => [['স্টেটমেন্ট', 'statement', 'secondary'], ['এডিট', 'edit', 'secondary'],
    isActive(p) ? ['ডিলিট', 'delete', 'danger'] : ['সক্রিয় করুন', 'activate', 'secondary']],
};

/** A party's name in its list, marked when it is inactive. */
const partyName = (p) => `${esc(p.name)}${isActive(p) ? '' : ' <span class="tag warn party-inactive">নিষ্ক্রিয়</span>'}`;

/** The customers list; a row's context is the ledger's figures. */
export const CUSTOMER_COLUMNS = [
  { label: 'নাম', cell: partyName },
  { label: 'ফোন', cell: (c) => esc(c.phone) },
  { label: 'ঠিকানা', cell: (c) => esc(c.address) },
  { label: 'বাকি', cell: (c, f) => money(f.customerDueOf(c.id)) },
  ACTIONS_COLUMN,
];
export const SUPPLIER_COLUMNS = [
  { label: 'নাম', cell: partyName },
  { label: 'ফোন', cell: (s) => esc(s.phone) },
  { label: 'ঠিকানা', cell: (s) => esc(s.address) },
  { label: 'ধরন', cell: (s) => esc(s.type) },
  { label: 'বাকি', cell: (s, f) => money(f.supplierDueOf(s.id)) },
  ACTIONS_COLUMN,
];
export const customerRow = rowTemplate(CUSTOMER_COLUMNS);
export const supplierRow = rowTemplate(SUPPLIER_COLUMNS);

/** The actions of a party's row in the list of `kind`; a statement opens in `content`, and its
 *  back button draws the list again with `render`. */
export const partyActions = (kind, content, render) => ({
  statement: ({ id }) => openStatement(kind, id, { content, back: () => render(content) }),
  edit: ({ id }) => { const item = recordOf(kind, id); if (item) partyForm(kind, item); },
  delete: ({ id }) => deleteParty(kind, id),
  activate: ({ id }) => activateParty(kind, id),
});

const partyList = (kind, columns, row, noun) => ({
  list: kind,
  columns,
  row,
  context: () => figures(state),
  noun,
  placeholder: 'নাম, ফোন বা ঠিকানা',
  filters: [{ name: 'due', label: 'বাকি আছে', kind: 'check' }],
});

export function renderCustomers(content) {
  setActions(actionBtn('addCustomer', '+ ক্রেতা'));
  bindButton('addCustomer', () => partyForm('customers'));
  drawList(content, partyList('customers', CUSTOMER_COLUMNS, customerRow, 'ক্রেতা'));
  onAction(content, partyActions('customers', content, renderCustomers));
}

export function renderSuppliers(content) {
  setActions(actionBtn('addSupplier', '+ সাপ্লায়ার'));
  bindButton('addSupplier', () => partyForm('suppliers'));
  drawList(content, partyList('suppliers', SUPPLIER_COLUMNS, supplierRow, 'সাপ্লায়ার'));
  onAction(content, partyActions('suppliers', content, renderSuppliers));
}
