// Payments: money collected from customers and paid to suppliers, outside any sale or purchase.
import { state, uid, PAYMENT_METHODS, DEFAULT_METHOD } from '../state.js';
import { showFormError } from '../ui/numbers.js';
import { figures, methodOf } from '../ledger.js';
import { printReceipt } from '../money/print.js';
import {
  num, esc, money, fmtDate, today, field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, modal, upsert, del, listRows,
} from '../ui/index.js';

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
  const customerId = item && item.type === 'customer' ? item.partyId : firstId(state.customers);
  const supplierId = item && item.type === 'supplier' ? item.partyId : firstId(state.suppliers);
  const body = field('তারিখ', 'date', item ? item.date : today(), 'date')
    + selectField('ধরন', 'type', TYPE_OPTIONS, type)
    + selectField('ক্রেতা', 'customerId', partyOptions(state.customers), customerId)
    + selectField('সাপ্লায়ার', 'supplierId', partyOptions(state.suppliers), supplierId)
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

export function renderPayments(content) {
  setActions(actionBtn('addPay', '+ পেমেন্ট'));
  bindButton('addPay', () => paymentForm());
  const rows = listRows('payments', state.payments, (p) => `<tr><td>${fmtDate(p.date)}</td>`
    + `<td>${p.type === 'customer' ? 'আদায়' : 'পরিশোধ'}</td><td>${esc(p.party)}</td><td>${money(p.amount)}</td>`
    + `<td>${esc(methodOf(p))}</td><td>${esc(p.note)}</td><td><div class="actionrow">`
    + `${p.type === 'customer' ? dataBtn('রসিদ', 'receipt', { id: p.id }, 'secondary') : ''}${dataBtn('এডিট', 'edit', { id: p.id }, 'secondary')}${dataBtn('ডিলিট', 'del', { id: p.id }, 'danger')}</div></td></tr>`, 7);
  setMarkup(content, table(['তারিখ', 'ধরন', 'পার্টি', 'টাকা', 'মাধ্যম', 'নোট', 'অ্যাকশন'], rows));
  onAction(content, {
    edit: ({ id }) => {
      const item = state.payments.find((p) => p.id === id);
      if (item) paymentForm(item);
    },
    receipt: ({ id }) => {
      const item = state.payments.find((p) => p.id === id);
      if (item) printReceipt(item, figures().customerDueOf(item.partyId));
    },
    del: ({ id }) => del('payments', id),
  });
}
