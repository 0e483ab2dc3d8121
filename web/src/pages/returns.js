// Returns: from customers (stock comes back) and to suppliers (stock goes out). A new return is
// bound to its bill (money/return-form.js); its money is paid back or put on the party's balance.
import { state, uid, DEFAULT_UNIT } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today, field, textareaField, selectField, actionBtn, setActions,
  bindButton, onAction, modal, upsert, drawList, rowTemplate, productOption,
} from '../ui/index.js';
import { withRecord } from '../ui/records.js';
import { showFormError } from '../ui/numbers.js';
import { boundReturnForm } from '../money/return-form.js';
import { deleteRecord } from '../money/delete.js';

const records = (list) => (Array.isArray(list) ? list : []);

const TYPE_OPTIONS = [['customer', 'ক্রেতা রিটার্ন'], ['supplier', 'সাপ্লায়ারকে ফেরত']];

export const RETURN_COLUMNS = [
  { label: 'তারিখ', cell: (r) => fmtDate(r.date) },
  { label: 'ধরন', cell: (r) => (r.type === 'customer' ? 'ক্রেতা রিটার্ন' : 'সাপ্লায়ার রিটার্ন') },
  { label: 'চালান', cell: (r) => esc(r.invoice) },
  { label: 'পণ্য', cell: (r) => esc(r.product) },
  { label: 'পরিমাণ', cell: (r) => `${qty(r.qty)} ${esc(r.unit)}` },
  { label: 'টাকা', cell: (r) => money(r.amount) },
  { label: 'কারণ', cell: (r) => esc(r.reason) },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the returns list. */
export const returnRow = rowTemplate(RETURN_COLUMNS);

export const RETURN_ACTIONS = {
  edit: (d) => withRecord('returns', d.id, (r) => (r.groupId ? boundReturnForm(r) : returnForm(r))),
  delete: (d) => deleteRecord('returns', d.id),
};

export function renderReturns(content) {
  setActions(actionBtn('addReturn', '+ রিটার্ন'));
  bindButton('addReturn', () => boundReturnForm());
  drawList(content, {
    list: 'returns',
    columns: RETURN_COLUMNS,
    row: returnRow,
    noun: 'রিটার্ন',
    placeholder: 'চালান, পণ্য বা কারণ',
    filters: [
      { name: 'from', label: 'থেকে', kind: 'date' },
      { name: 'to', label: 'পর্যন্ত', kind: 'date' },
      { name: 'type', label: 'ধরন', options: TYPE_OPTIONS },
    ],
  });
  onAction(content, RETURN_ACTIONS);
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
