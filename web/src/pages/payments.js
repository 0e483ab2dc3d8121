// Payments: money collected from customers and paid to suppliers, outside any sale or purchase.
import { state, uid, PAYMENT_METHODS } from '../state.js';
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

export function renderPayments(content) {
  setActions(actionBtn('addPay', '+ পেমেন্ট'));
  bindButton('addPay', () => paymentForm());
  const rows = listRows('payments', state.payments, (p) => `<tr><td>${fmtDate(p.date)}</td>`
    + `<td>${p.type === 'customer' ? 'আদায়' : 'পরিশোধ'}</td><td>${esc(p.party)}</td><td>${money(p.amount)}</td>`
    + `<td>${esc(p.method)}</td><td>${esc(p.note)}</td><td><div class="actionrow">`
    + `${dataBtn('এডিট', 'edit', { id: p.id }, 'secondary')}${dataBtn('ডিলিট', 'del', { id: p.id }, 'danger')}</div></td></tr>`, 7);
  setMarkup(content, table(['তারিখ', 'ধরন', 'পার্টি', 'টাকা', 'মাধ্যম', 'নোট', 'অ্যাকশন'], rows));
  onAction(content, {
    edit: ({ id }) => {
      const item = state.payments.find((p) => p.id === id);
      if (item) paymentForm(item);
    },
    del: ({ id }) => del('payments', id),
  });
}
