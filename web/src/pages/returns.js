// Returns: from customers (stock comes back) and to suppliers (stock goes out). A new return is
// bound to its bill (money/return-form.js); its money is paid back or put on the party's balance.
import { state, uid, DEFAULT_UNIT } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today,
  field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, modal, upsert, del, listRows,
} from '../ui/index.js';
import { showFormError } from '../ui/numbers.js';
import { boundReturnForm } from '../money/return-form.js';

// The option label of a product: name, size and colour.
const records = (list) => (Array.isArray(list) ? list : []);
const productOption = (p) => [p.id, [p.name, p.size, p.color].join(' · ')];

const TYPE_OPTIONS = [['customer', 'ক্রেতা রিটার্ন'], ['supplier', 'সাপ্লায়ারকে ফেরত']];

export function returnRow(r) {
  return `<tr>
    <td>${fmtDate(r.date)}</td>
    <td>${r.type === 'customer' ? 'ক্রেতা রিটার্ন' : 'সাপ্লায়ার রিটার্ন'}</td>
    <td>${esc(r.invoice)}</td>
    <td>${esc(r.product)}</td>
    <td>${qty(r.qty)} ${esc(r.unit)}</td>
    <td>${money(r.amount)}</td>
    <td>${esc(r.reason)}</td>
    <td><div class="actionrow">${dataBtn('এডিট', 'edit', { id: r.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: r.id }, 'danger')}</div></td>
  </tr>`;
}

export function renderReturns(content) {
  setActions(actionBtn('addReturn', '+ রিটার্ন'));
  bindButton('addReturn', () => boundReturnForm());
  setMarkup(content, table(
    ['তারিখ', 'ধরন', 'চালান', 'পণ্য', 'পরিমাণ', 'টাকা', 'কারণ', 'অ্যাকশন'],
    listRows('returns', records(state.returns), returnRow, 8),
  ));
  onAction(content, {
    edit: (d) => {
      const r = records(state.returns).find((x) => x.id === d.id);
      if (r) (r.groupId ? boundReturnForm(r) : returnForm(r));
    },
    delete: (d) => del('returns', d.id),
  });
}

// The return record that the form's values give; `base` is the record the form was opened with.
export function buildReturn(base, fd) {
  const get = (k) => fd.get(k) ?? '';
  const product = records(state.products).find((p) => p.id === get('productId'));
  return {
    ...base,
    date: get('date'),
    type: get('type'),
    invoice: get('invoice'),
    productId: product ? product.id : '',
    product: product ? product.name : '',
    qty: num(get('qty')),
    unit: (product && product.unit) || DEFAULT_UNIT,
    amount: num(get('amount')),
    reason: get('reason'),
    note: get('note'),
  };
}

/** The form of a return bound to no bill (stored by an earlier version, or written by an
 *  exchange): its fields as they are. A new return is bound to its bill (boundReturnForm). */
export function returnForm(item) {
  const isNew = !item;
  const base = item || { id: uid('R') };
  const products = records(state.products);
  const v = isNew ? {
    date: today(),
    type: 'customer',
    invoice: '',
    productId: products[0] ? products[0].id : '',
    qty: 1,
    amount: 0,
    reason: 'সাইজ/কালার পরিবর্তন',
    note: '',
  } : item;
  const body = [
    field('তারিখ', 'date', v.date, 'date'),
    selectField('রিটার্ন ধরন', 'type', TYPE_OPTIONS, v.type),
    field('চালান/রেফারেন্স', 'invoice', v.invoice),
    selectField('পণ্য', 'productId', products.map(productOption), v.productId),
    field('পরিমাণ', 'qty', v.qty, 'number'),
    field('টাকার পরিমাণ', 'amount', v.amount, 'number'),
    field('কারণ', 'reason', v.reason),
    textareaField('নোট', 'note', v.note),
  ].join('');
  modal(isNew ? 'নতুন রিটার্ন' : 'রিটার্ন এডিট', body, async (fd) => {
    const r = buildReturn(base, fd);
    if (!(r.qty > 0)) {
      const form = document.getElementById('modalForm');
      showFormError(form, 'পরিমাণ: ০-এর বেশি হতে হবে', form.querySelector('[name="qty"]'));
      throw new Error('quantity');
    }
    await upsert('returns', r);
  });
}
