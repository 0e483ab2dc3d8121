// Payments: money collected from customers and paid to suppliers, outside any sale or purchase.
import { state, uid, pickable, PAYMENT_METHODS, DEFAULT_METHOD } from '../state.js';
import { showFormError } from '../ui/numbers.js';
import { figures, methodOf } from '../ledger.js';
import { printReceipt } from '../money/print.js';
import { deleteRecord } from '../money/delete.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, actionBtn,
  setActions, bindButton, onAction, modal, upsert, drawList, rowTemplate,
} from '../ui/index.js';
import { withRecord } from '../ui/records.js';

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
    method: String(fd.get('method') ?? '') || DEFAULT_METHOD,
    note: String(fd.get('note') ?? ''),
  };
}

/** Opens the payment form; `item` is the payment to edit, absent for a new one. */
export function paymentForm(item) {
  const rec = item || { id: uid('PAY') };
  const type = item ? item.type : 'customer';
  const keep = item ? String(item.partyId ?? '') : '';
  const customers = pickable(state.customers, item && item.type === 'customer' ? keep : '');
  const suppliers = pickable(state.suppliers, item && item.type === 'supplier' ? keep : '');
  const customerId = item && item.type === 'customer' ? item.partyId : firstId(customers);
  const supplierId = item && item.type === 'supplier' ? item.partyId : firstId(suppliers);
  const body = field('তারিখ', 'date', item ? item.date : today(), 'date')
    + selectField('ধরন', 'type', TYPE_OPTIONS, type)
    + selectField('ক্রেতা', 'customerId', partyOptions(customers), customerId)
    + selectField('সাপ্লায়ার', 'supplierId', partyOptions(suppliers), supplierId)
    + field('টাকা', 'amount', item ? item.amount : 0, 'number')
    + selectField('মাধ্যম', 'method', PAYMENT_METHODS, item ? methodOf(item) : DEFAULT_METHOD)
    + textareaField('নোট', 'note', rec.note);
  modal(item ? 'পেমেন্ট এডিট' : 'নতুন পেমেন্ট', body, (fd) => {
    const p = paymentRecord(rec, fd);
    const form = document.getElementById('modalForm');
    const fault = checkPayment(p, item);
    if (fault) {
      showFormError(form, fault, form.querySelector('[name="amount"]'));
      throw new Error(fault);
    }
    const question = overPaymentQuestion(p, item);
    if (question && !window.confirm(question)) throw new Error('declined');
    return upsert('payments', p);
  });
}

/** The fault of payment p, or null: the amount must be above 0. */
export function checkPayment(p) {
  return p.amount > 0 ? null : 'টাকা: ০-এর বেশি হতে হবে';
}

/**
 * The question asked before payment p (replacing `item`, when edited) is saved when it is larger
 * than what its party owes: the excess is kept as the party's advance. Null when nothing to ask.
 */
export function overPaymentQuestion(p, item, f = figures()) {
  if (!p.partyId) return null;
  const dueOf = p.type === 'customer' ? f.customerDueOf : f.supplierDueOf;
  const own = item && item.type === p.type && item.partyId === p.partyId ? num(item.amount) : 0;
  const due = dueOf(p.partyId) + own;
  if (!(p.amount > due)) return null;
  const excess = p.amount - Math.max(0, due);
  const who = p.type === 'customer' ? 'ক্রেতার' : 'সাপ্লায়ারের কাছে';
  return `${p.party}: বাকি ${money(Math.max(0, due))}, পেমেন্ট ${money(p.amount)}।\n`
    + `বেশি ${money(excess)} ${who} অগ্রিম হিসেবে জমা থাকবে। সংরক্ষণ করবেন?`;
}

export const PAYMENT_COLUMNS = [
  { label: 'তারিখ', cell: (p) => fmtDate(p.date) },
  { label: 'ধরন', cell: (p) => (p.type === 'customer' ? 'আদায়' : 'পরিশোধ') },
  { label: 'পার্টি', cell: (p) => esc(p.party) },
  { label: 'টাকা', cell: (p) => money(p.amount) },
  { label: 'মাধ্যম', cell: (p) => esc(methodOf(p)) },
  { label: 'নোট', cell: (p) => esc(p.note) },
  {
    label: 'অ্যাকশন',
    actions: (p) => [...(p.type === 'customer' ? [['রসিদ', 'receipt', 'secondary']] : []), ['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']],
  },
];

/** One row of the payments list. */
export const paymentRow = rowTemplate(PAYMENT_COLUMNS);

export const PAYMENT_ACTIONS = {
  edit: ({ id }) => withRecord('payments', id, paymentForm),
  receipt: ({ id }) => withRecord('payments', id, (item) => printReceipt(item, figures().customerDueOf(item.partyId))),
  delete: ({ id }) => deleteRecord('payments', id),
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
