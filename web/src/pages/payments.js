// Payments: money collected from customers and paid to suppliers, outside any sale or purchase.
import { state, uid, PAYMENT_METHODS } from '../state.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, actionBtn,
  setActions, bindButton, onAction, modal, upsert, del, drawList, rowTemplate,
} from '../ui/index.js';
import { recordOf } from '../store.js';

const TYPE_OPTIONS = [['customer', 'ক্রেতা থেকে আদায়'], ['supplier', 'সাপ্লায়ারকে পরিশোধ']];

const partyOptions = (list) => list.map((p) => [p.id, p.name]);
const firstId = (list) => (list[0] || {}).id;

/** The record that the payment form stores: `item` overlaid with the form's values. The party
 *  comes from the customer select for a customer payment and from the supplier select otherwise;
 *  the other select is ignored. */
export function paymentRecord(item, fd) {
  const type = String(fd.get('type') ?? '');
  const [key, list] = type === 'customer' ? ['customerId', state.customers] : ['supplierId', state.suppliers];
  const partyId = String(fd.get(key) ?? '');
  const party = partyId ? list.find((p) => p.id === partyId) : undefined;
  return {
    ...item,
    date: String(fd.get('date') ?? ''),
    type,
    partyId,
    party: party ? String(party.name ?? '') : '',
    amount: num(fd.get('amount')),
    method: String(fd.get('method') ?? ''),
    note: String(fd.get('note') ?? ''),
  };
}

/** Opens the payment form; `item` is the payment to edit, absent for a new one. */
export function paymentForm(item) {
  const rec = item || { id: uid('PAY') };
  const type = item ? item.type : 'customer';
  const customerId = item && item.type === 'customer' ? item.partyId : firstId(state.customers);
  const supplierId = item && item.type === 'supplier' ? item.partyId : firstId(state.suppliers);
  const body = field('তারিখ', 'date', item ? item.date : today(), 'date')
    + selectField('ধরন', 'type', TYPE_OPTIONS, type)
    + selectField('ক্রেতা', 'customerId', partyOptions(state.customers), customerId)
    + selectField('সাপ্লায়ার', 'supplierId', partyOptions(state.suppliers), supplierId)
    + field('টাকা', 'amount', item ? item.amount : 0, 'number')
    + selectField('মাধ্যম', 'method', PAYMENT_METHODS, item ? item.method : 'ক্যাশ')
    + textareaField('নোট', 'note', rec.note);
  modal(item ? 'পেমেন্ট এডিট' : 'নতুন পেমেন্ট', body, (fd) => upsert('payments', paymentRecord(rec, fd)));
}

export const PAYMENT_COLUMNS = [
  { label: 'তারিখ', cell: (p) => fmtDate(p.date) },
  { label: 'ধরন', cell: (p) => (p.type === 'customer' ? 'আদায়' : 'পরিশোধ') },
  { label: 'পার্টি', cell: (p) => esc(p.party) },
  { label: 'টাকা', cell: (p) => money(p.amount) },
  { label: 'মাধ্যম', cell: (p) => esc(p.method) },
  { label: 'নোট', cell: (p) => esc(p.note) },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the payments list. */
export const paymentRow = rowTemplate(PAYMENT_COLUMNS);

export const PAYMENT_ACTIONS = {
  edit: ({ id }) => { const item = recordOf('payments', id); if (item) paymentForm(item); },
  delete: ({ id }) => del('payments', id),
};

export function renderPayments(content) {
  setActions(actionBtn('addPay', '+ পেমেন্ট'));
  bindButton('addPay', () => paymentForm());
  drawList(content, {
    list: 'payments',
    columns: PAYMENT_COLUMNS,
    row: paymentRow,
    noun: 'পেমেন্ট',
    placeholder: 'পার্টি, মাধ্যম বা নোট',
    filters: [
      { name: 'from', label: 'থেকে', kind: 'date' },
      { name: 'to', label: 'পর্যন্ত', kind: 'date' },
      { name: 'type', label: 'ধরন', options: TYPE_OPTIONS },
      { name: 'method', label: 'মাধ্যম', options: PAYMENT_METHODS },
    ],
  });
  onAction(content, PAYMENT_ACTIONS);
}
