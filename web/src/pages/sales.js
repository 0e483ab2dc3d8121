// Sales / POS: the list of bills and the sale form. A sale record may hold any number of items;
// the form enters and edits exactly one of them (the first).
import { state, uid, nextInvoice, SALE_STATUSES, CANCELLED, WALK_IN } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today, nowTime,
  field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, modal, upsert, del, listRows,
} from '../ui/index.js';
import { productStock, figures, saleDue } from '../ledger.js';
import { printInvoice } from './invoice.js';

function statusTag(status) {
  const cls = status === 'সম্পন্ন' ? 'ok' : status === CANCELLED ? 'bad' : 'warn';
  return `<span class="tag ${cls}">${esc(status)}</span>`;
}

// One table row of the sales list; the cells show the sale's first item.
export function saleRow(s) {
  const it = (Array.isArray(s.items) && s.items[0]) || {};
  const time = s.time ? esc(s.time) : '';
  return `<tr>
    <td>${esc(s.invoice)}</td>
    <td>${fmtDate(s.date)} ${time}</td>
    <td>${esc(s.customer)}</td>
    <td>${esc(it.name)}</td>
    <td>${esc(it.size)} / ${esc(it.color)}</td>
    <td>${qty(it.qty)}</td>
    <td>${money(s.total)}</td>
    <td>${money(s.paid)}</td>
    <td>${money(saleDue(s))}</td>
    <td>${statusTag(s.status)}</td>
    <td><div class="actionrow">${dataBtn('প্রিন্ট', 'print', { id: s.id }, 'secondary')}${dataBtn('এডিট', 'edit', { id: s.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: s.id }, 'danger')}</div></td>
  </tr>`;
}

const records = (list) => (Array.isArray(list) ? list : []);

export function renderSales(content) {
  setActions(actionBtn('addSale', '+ নতুন বিক্রয় / POS'));
  bindButton('addSale', () => saleForm());
  content.innerHTML = table(
    ['চালান', 'তারিখ/সময়', 'ক্রেতা', 'পণ্য', 'সাইজ/কালার', 'পরিমাণ', 'মোট', 'পরিশোধ', 'বাকি', 'স্ট্যাটাস', 'অ্যাকশন'],
    listRows('sales', records(state.sales), saleRow, 11),
  );
  const byId = (id) => records(state.sales).find((s) => s.id === id);
  onAction(content, {
    print: (d) => printInvoice(d.id),
    edit: (d) => { const s = byId(d.id); if (s) saleForm(s); },
    delete: (d) => del('sales', d.id),
  });
}

// The product option of the sale form: name, size, colour and the stock when the form opens.
function productLabel(p, stock) {
  return [p.name, p.size, p.color, `স্টক ${qty(stock)}`].join(' · ');
}

// Works out the sale record that the form's values give, without storing it. `base` is the
// record the form was opened with (a new sale's carries only its id); `isNew` says whether the
// stock check applies. Throws after the alert when the stock is short.
export function buildSale(base, isNew, fd) {
  const get = (k) => fd.get(k) ?? '';
  const product = records(state.products).find((p) => p.id === get('productId'));
  const q = num(get('qty'));
  const rate = num(get('rate'));
  const discount = num(get('discount'));
  const subtotal = q * rate;
  const vat = Math.max(0, (subtotal - discount) * num(state.settings.vatPercent) / 100);
  const total = Math.max(0, subtotal - discount + vat);
  const customerId = String(get('customerId'));
  const customer = (customerId && records(state.customers).find((c) => c.id === customerId)?.name) || WALK_IN;
  const status = get('status');
  if (isNew && product && status !== CANCELLED && q > productStock(product.id)) {
    window.alert('স্টকে পর্যাপ্ত পণ্য নেই');
    throw new Error('Insufficient stock');
  }
  return {
    ...base,
    invoice: get('invoice'),
    date: get('date'),
    time: get('time'),
    customerId,
    customer,
    items: [{
      productId: product ? product.id : '',
      name: product ? product.name : '',
      size: product ? product.size : '',
      color: product ? product.color : '',
      qty: q,
      rate,
    }],
    subtotal,
    discount,
    vat,
    total,
    paid: num(get('paid')),
    status,
    note: get('note'),
  };
}

export function saleForm(item) {
  const isNew = !item;
  // The id is fixed here, so a second submission of the same form replaces the record.
  const base = item || { id: uid('S') };
  const products = records(state.products);
  const customers = records(state.customers);
  const first = products[0];
  const it = !isNew && Array.isArray(item.items) && item.items[0] ? item.items[0] : null;
  const customerOpts = [['', WALK_IN], ...customers.map((c) => [c.id, c.name])];
  const { stockOf } = figures();
  const productOpts = products.map((p) => [p.id, productLabel(p, stockOf(p.id))]);
  const v = isNew ? {
    invoice: nextInvoice('GMS', state.sales),
    date: today(),
    time: nowTime(),
    customerId: customers[0] ? customers[0].id : '',
    discount: 0,
    paid: 0,
    status: 'সম্পন্ন',
    note: '',
  } : item;
  const line = it || { productId: first ? first.id : '', qty: 1, rate: first ? num(first.salePrice) : 0 };
  const body = [
    field('চালান', 'invoice', v.invoice),
    field('তারিখ', 'date', v.date, 'date'),
    field('সময়', 'time', v.time, 'time'),
    selectField('ক্রেতা', 'customerId', customerOpts, v.customerId),
    selectField('পণ্য', 'productId', productOpts, line.productId),
    field('পরিমাণ', 'qty', line.qty, 'number'),
    field('বিক্রয় দর', 'rate', line.rate, 'number'),
    field('ডিসকাউন্ট', 'discount', v.discount, 'number'),
    field('পরিশোধ', 'paid', v.paid, 'number'),
    selectField('স্ট্যাটাস', 'status', SALE_STATUSES, v.status),
    textareaField('নোট', 'note', v.note),
  ].join('');
  modal(isNew ? 'নতুন বিক্রয় / POS' : 'বিক্রয় এডিট', body, async (fd) => {
    await upsert('sales', buildSale(base, isNew, fd));
  });
}
