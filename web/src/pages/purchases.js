// Purchases from suppliers: the list and the purchase form. A purchase names one product and
// raises its stock; what is left unpaid adds to the supplier's balance.
import { state, uid, nextInvoice, DEFAULT_UNIT } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today,
  field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, modal, upsert, del, listRows,
} from '../ui/index.js';

// The option label of a product in the purchase and return forms.
const records = (list) => (Array.isArray(list) ? list : []);

export function productOption(p) {
  return [p.id, [p.name, p.size, p.color].join(' · ')];
}

// One row of the purchases list. `products` maps ids to the product records as they are now:
// size and colour follow them, and are blank once the product is gone.
export function purchaseRow(r, products) {
  const p = products.get(r.productId) || {};
  return `<tr>
    <td>${fmtDate(r.date)}</td>
    <td>${esc(r.invoice)}</td>
    <td>${esc(r.product)}</td>
    <td>${esc(p.size)} / ${esc(p.color)}</td>
    <td>${esc(r.supplier)}</td>
    <td>${qty(r.qty)} ${esc(r.unit)}</td>
    <td>${money(r.rate)}</td>
    <td>${money(r.total)}</td>
    <td>${money(r.paid)}</td>
    <td>${money(num(r.total) - num(r.paid))}</td>
    <td><div class="actionrow">${dataBtn('এডিট', 'edit', { id: r.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: r.id }, 'danger')}</div></td>
  </tr>`;
}

export function renderPurchases(content) {
  // The first product with an id wins, as a lookup by id finds it.
  const products = new Map();
  for (const p of records(state.products)) if (!products.has(p.id)) products.set(p.id, p);
  setActions(actionBtn('addPurchase', '+ ক্রয়'));
  bindButton('addPurchase', () => purchaseForm());
  content.innerHTML = table(
    ['তারিখ', 'চালান', 'পণ্য', 'সাইজ/কালার', 'সাপ্লায়ার', 'পরিমাণ', 'দর', 'মোট', 'পরিশোধ', 'বাকি', 'অ্যাকশন'],
    listRows('purchases', records(state.purchases), (r) => purchaseRow(r, products), 11),
  );
  onAction(content, {
    edit: (d) => { const r = records(state.purchases).find((x) => x.id === d.id); if (r) purchaseForm(r); },
    delete: (d) => del('purchases', d.id),
  });
}

// The purchase record that the form's values give; `base` is the record the form was opened with.
export function buildPurchase(base, fd) {
  const get = (k) => fd.get(k) ?? '';
  const product = records(state.products).find((p) => p.id === get('productId'));
  const supplier = records(state.suppliers).find((s) => s.id === get('supplierId'));
  const q = num(get('qty'));
  const rate = num(get('rate'));
  return {
    ...base,
    invoice: get('invoice'),
    date: get('date'),
    productId: product ? product.id : '',
    product: product ? product.name : '',
    supplierId: supplier ? supplier.id : '',
    supplier: supplier ? supplier.name : '',
    qty: q,
    unit: (product && product.unit) || DEFAULT_UNIT,
    rate,
    total: q * rate,
    paid: num(get('paid')),
    note: get('note'),
  };
}

export function purchaseForm(item) {
  const isNew = !item;
  const base = item || { id: uid('PU') };
  const products = records(state.products);
  const suppliers = records(state.suppliers);
  const first = products[0];
  const v = isNew ? {
    invoice: nextInvoice('GMP', state.purchases),
    date: today(),
    productId: first ? first.id : '',
    supplierId: suppliers[0] ? suppliers[0].id : '',
    qty: 1,
    rate: first ? num(first.purchasePrice) : 0,
    paid: 0,
    note: '',
  } : item;
  const body = [
    field('চালান', 'invoice', v.invoice),
    field('তারিখ', 'date', v.date, 'date'),
    selectField('পণ্য', 'productId', products.map(productOption), v.productId),
    selectField('সাপ্লায়ার', 'supplierId', suppliers.map((s) => [s.id, s.name]), v.supplierId),
    field('পরিমাণ', 'qty', v.qty, 'number'),
    field('দর', 'rate', v.rate, 'number'),
    field('পরিশোধ', 'paid', v.paid, 'number'),
    textareaField('নোট', 'note', v.note),
  ].join('');
  modal(isNew ? 'নতুন ক্রয়' : 'ক্রয় এডিট', body, async (fd) => {
    await upsert('purchases', buildPurchase(base, fd));
  });
}
