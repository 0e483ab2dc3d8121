// Purchases from suppliers: the list and the supplier's bill. A purchase record names one
// product and raises its stock; what is left unpaid adds to the supplier's balance. A bill of
// several lines is stored as one record per line sharing the invoice number (and a billId).
import { state, uid, nextInvoice, invoiceInUse, DEFAULT_UNIT } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today,
  field, textareaField, selectField, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, modal, upsert, del, listRows,
} from '../ui/index.js';
import { parseNumber, showFormError } from '../ui/numbers.js';
import { removeRecords } from '../ui/records.js';
import { r2, spreadPaid } from './counter-math.js';
import { linesMarkup, bindLines } from './bill-lines.js';
import { tagsForm, billRows } from '../tags/dialog.js';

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
    <td><div class="actionrow">${dataBtn('এডিট', 'edit', { id: r.id }, 'secondary')}${dataBtn('ট্যাগ', 'tags', { id: r.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: r.id }, 'danger')}</div></td>
  </tr>`;
}

export function renderPurchases(content) {
  // The first product with an id wins, as a lookup by id finds it.
  const products = new Map();
  for (const p of records(state.products)) if (!products.has(p.id)) products.set(p.id, p);
  setActions(actionBtn('addPurchase', '+ ক্রয়'));
  bindButton('addPurchase', () => purchaseForm());
  setMarkup(content, table(
    ['তারিখ', 'চালান', 'পণ্য', 'সাইজ/কালার', 'সাপ্লায়ার', 'পরিমাণ', 'দর', 'মোট', 'পরিশোধ', 'বাকি', 'অ্যাকশন'],
    listRows('purchases', records(state.purchases), (r) => purchaseRow(r, products), 11),
  ));
  onAction(content, {
    edit: (d) => { const r = records(state.purchases).find((x) => x.id === d.id); if (r) purchaseForm(r); },
    tags: (d) => { const r = records(state.purchases).find((x) => x.id === d.id); if (r) tagsForm(billRows(purchaseGroup(r)), { title: `ট্যাগ প্রিন্ট: চালান ${r.invoice ?? ''}` }); },
    delete: (d) => del('purchases', d.id),
  });
}

/** The records of the supplier's bill that purchase r belongs to: those sharing its billId, else r alone. */
export function purchaseGroup(r, purchases = state.purchases) {
  if (!r.billId) return [r];
  return records(purchases).filter((x) => x.billId === r.billId);
}

/**
 * The first fault of a supplier's bill as { message, field }, or null. `bill`: { invoice, lines,
 * paid }; `except`: ids of the purchases whose number is theirs (the bill being edited).
 */
export function checkPurchase(bill, except = []) {
  if (!bill.lines.length) return { message: 'বিলে অন্তত একটি পণ্য যোগ করুন', field: 'search' };
  for (let i = 0; i < bill.lines.length; i++) {
    const l = bill.lines[i];
    if (!(l.qty > 0)) return { message: `পরিমাণ (${l.name}): ০-এর বেশি হতে হবে`, field: `line:${i}:qty` };
    if (!(l.rate >= 0)) return { message: `দর (${l.name}): ঋণাত্মক হতে পারে না`, field: `line:${i}:rate` };
  }
  if (bill.paid < 0) return { message: 'পরিশোধ: ঋণাত্মক হতে পারে না', field: 'paid' };
  if (invoiceInUse(state.purchases, bill.invoice, except)) {
    return { message: `চালান নম্বর ${String(bill.invoice).trim()} আগে থেকেই আছে: অন্য নম্বর দিন`, field: 'invoice' };
  }
  return null;
}

/**
 * The purchase records of a supplier's bill: one per line, sharing invoice, date, supplier and
 * note, each with the product's copies, qty, rate and total; the one payment spread over them in
 * line order (spreadPaid). A line that came from a stored record keeps its id and unknown fields
 * (`line.record`); a bill of several lines ties its records with a shared `billId`.
 */
export function buildPurchases(bill, { products = state.products, suppliers = state.suppliers } = {}) {
  const supplier = records(suppliers).find((x) => x.id === bill.supplierId);
  const byId = new Map();
  for (const p of records(products)) if (!byId.has(p.id)) byId.set(p.id, p);
  const totals = bill.lines.map((l) => r2(l.qty * l.rate));
  const paid = spreadPaid(totals, bill.paid);
  const ids = bill.lines.map((l) => (l.record ? l.record.id : uid('PU')));
  const billId = bill.lines.length > 1 ? (bill.billId || ids[0]) : null;
  return bill.lines.map((l, i) => {
    const product = byId.get(l.productId);
    const r = {
      ...(l.record || {}),
      id: ids[i],
      invoice: bill.invoice,
      date: bill.date,
      productId: product ? product.id : (l.productId || ''),
      product: product ? product.name : (l.name || ''),
      supplierId: supplier ? supplier.id : '',
      supplier: supplier ? supplier.name : '',
      qty: l.qty,
      unit: (product && product.unit) || l.unit || DEFAULT_UNIT,
      rate: l.rate,
      total: totals[i],
      paid: paid[i],
      note: bill.note,
    };
    if (billId) r.billId = billId;
    else delete r.billId;
    return r;
  });
}

const KEYS = '<kbd>F2</kbd> খুঁজুন · <kbd>Enter</kbd> যোগ · <kbd>F3</kbd> পরিমাণ · <kbd>F4</kbd> পরিশোধ · <kbd>F9</kbd>/<kbd>Ctrl+Enter</kbd> সংরক্ষণ';

/**
 * Opens the supplier's bill: a new one without an argument, or the bill that purchase `item`
 * belongs to, with all its lines. Rates start at each product's purchase price.
 */
export function purchaseForm(item) {
  const isNew = !item;
  const group = isNew ? [] : purchaseGroup(item);
  const products = records(state.products);
  const suppliers = records(state.suppliers);
  const byId = new Map();
  for (const p of products) if (!byId.has(p.id)) byId.set(p.id, p);
  const lines = group.map((r) => {
    const p = byId.get(r.productId) || {};
    return { productId: r.productId ?? '', name: r.product ?? '', size: p.size ?? '', color: p.color ?? '', unit: r.unit ?? '',
      code: p.code ?? '', qty: num(r.qty), rate: num(r.rate), record: r };
  });
  const v = isNew ? {
    invoice: nextInvoice('GMP', state.purchases), date: today(), supplierId: suppliers[0] ? suppliers[0].id : '', paid: 0, note: '',
  } : {
    invoice: item.invoice, date: item.date, supplierId: item.supplierId,
    paid: r2(group.reduce((t, r) => t + num(r.paid), 0)), note: item.note,
  };
  const body = `<div class="counter purchase-bill full" id="counter">
<section class="counter-main">${linesMarkup()}<p class="counter-keys">${KEYS}</p></section>
<aside class="counter-side">
  <div class="counter-meta">${field('চালান', 'invoice', v.invoice)}${field('তারিখ', 'date', v.date, 'date')}</div>
  ${selectField('সাপ্লায়ার', 'supplierId', suppliers.map((x) => [x.id, x.name]), v.supplierId)}
  <div class="counter-sums"><div class="sum-line total"><span>মোট</span><b data-fig="total"></b></div></div>
  <div class="field"><label>পরিশোধ <kbd>F4</kbd></label><input name="paid" type="text" inputmode="decimal" autocomplete="off" data-number data-label="পরিশোধ" value="${esc(v.paid)}"></div>
  <div class="sum-line due"><span>বাকি</span><b data-fig="due"></b></div>
  ${textareaField('নোট', 'note', v.note, 'counter-note')}
</aside></div>`;
  let editor;
  modal(isNew ? 'নতুন ক্রয়' : 'ক্রয় এডিট', body, async (fd) => {
    const get = (k) => String(fd.get(k) ?? '');
    const paid = parseNumber(get('paid'));
    const bill = {
      invoice: get('invoice'), date: get('date'), supplierId: get('supplierId'), note: get('note'),
      paid: paid === null ? 0 : paid, lines: editor.lines, billId: item && item.billId,
    };
    const sameNumber = !isNew && String(item.invoice ?? '').trim() === bill.invoice.trim();
    const except = [...group.map((r) => r.id),
      ...(sameNumber ? records(state.purchases).filter((r) => r.invoice === item.invoice).map((r) => r.id) : [])];
    const fault = checkPurchase(bill, except);
    if (fault) {
      showFault(fault);
      throw new Error(fault.message);
    }
    const recs = buildPurchases(bill, { products, suppliers });
    const keep = new Set(recs.map((r) => r.id));
    const drop = new Set(group.map((r) => r.id).filter((id) => !keep.has(id)));
    removeRecords('purchases', drop);
    // New records go to the front one by one: the last line first, so the first line leads the list.
    for (const r of [...recs].reverse()) upsert('purchases', r);
  });
  const form = document.getElementById('modalForm');
  const root = document.getElementById('counter');
  const paidEl = form.querySelector('[name="paid"]');
  const update = () => {
    const total = r2(editor.lines.reduce((t, l) => t + (Number.isFinite(l.qty * l.rate) ? l.qty * l.rate : 0), 0));
    const paid = parseNumber(paidEl.value);
    root.querySelector('[data-fig="total"]').textContent = money(total);
    root.querySelector('[data-fig="due"]').textContent = money(r2(total - (Number.isFinite(paid) ? paid : 0)));
  };
  editor = bindLines(root, { products, lines, priceOf: (p) => num(p.purchasePrice), onChange: update });
  function showFault(fault) {
    let el = null;
    if (fault.field === 'search') el = root.querySelector('#billSearch');
    else if (fault.field.startsWith('line:')) {
      const [, i, k] = fault.field.split(':');
      el = root.querySelector(`input[data-line="${i}"][data-field="${k}"]`);
    } else el = form.querySelector(`[name="${fault.field}"]`);
    showFormError(form, fault.message, el);
  }
  onAction(root, editor.handlers);
  paidEl.addEventListener('input', update);
  root.addEventListener('keydown', (e) => {
    const act = {
      F2: () => editor.focusSearch(),
      F3: () => editor.focusLastQty(),
      F4: () => { paidEl.focus(); paidEl.select(); },
      F9: () => form.requestSubmit(),
    }[e.key] || (e.key === 'Enter' && (e.ctrlKey || e.metaKey) ? () => form.requestSubmit() : null);
    if (act) {
      e.preventDefault();
      act();
    }
  });
  update();
}
