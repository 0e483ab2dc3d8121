// The supplier's bill: the lines of a purchase from one supplier, found by search or scanned, at
// each product's purchase price, with one payment spread over them. Stored as one purchase record
// per line sharing the invoice number (and a billId). The Purchases page and the quick action
// open it (purchaseForm).
import { state, nextInvoice, pickable } from '../state.js';
import {
  num, esc, money, today, field, textareaField, selectField, modal, upsert, saveMessage,
} from '../ui/index.js';
import { parseNumber } from '../ui/numbers.js';
import { removeRecords } from '../ui/records.js';
import { r2 } from './math.js';
import {
  purchaseGroup, billModel, buildPurchases, claimInvoice,
} from './model.js';
import { linesMarkup, keysLine, showFault } from './view.js';
import { bindLines } from './lines.js';
import { listenBill } from './listen.js';
import { allHeld, purchaseGroupRecords, numbered, proposedNumber, whenGathered } from './records.js';

const records = (list) => (Array.isArray(list) ? list : []);

/**
 * Opens the supplier's bill: a new one without an argument, or the bill that purchase `item`
 * belongs to, with all its lines. Rates start at each product's purchase price.
 */
export function purchaseForm(item) {
  if (allHeld('purchases')) return billForm(item, { group: item ? purchaseGroup(item) : [] });
  // The bill's other lines (or a new bill's number) asked of the store first.
  return whenGathered(async () => (item
    ? { group: await purchaseGroupRecords(item) }
    : { group: [], proposed: await proposedNumber('GMP', 'purchases') }), (have) => billForm(item, have));
}

function billForm(item, have) {
  const isNew = !item;
  const group = have.group;
  const products = records(state.products);
  // An inactive supplier is offered only to the bill that names it.
  const suppliers = pickable(state.suppliers, item ? String(item.supplierId ?? '') : '');
  const byId = new Map();
  for (const p of products) if (!byId.has(p.id)) byId.set(p.id, p);
  const lines = group.map((r) => {
    const p = byId.get(r.productId) || {};
    return { productId: r.productId ?? '', name: r.product ?? '', size: p.size ?? '', color: p.color ?? '', unit: r.unit ?? '',
      code: p.code ?? '', qty: num(r.qty), rate: num(r.rate), record: r };
  });
  // The number a new bill proposes; taken by another window before the save, the next free one.
  const proposed = isNew ? have.proposed || nextInvoice('GMP', state.purchases) : null;
  const v = isNew ? {
    invoice: proposed, date: today(), supplierId: suppliers[0] ? suppliers[0].id : '', paid: 0, note: '',
  } : {
    invoice: item.invoice, date: item.date, supplierId: item.supplierId,
    paid: r2(group.reduce((t, r) => t + num(r.paid), 0)), note: item.note,
  };
  const body = `<div class="counter purchase-bill full" id="counter">
<section class="counter-main">${linesMarkup()}${keysLine()}</section>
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
    // A page that holds only recent bills checks the number against the store's bills too.
    const held = records(state.purchases);
    const purchases = allHeld('purchases') ? held : [...new Set([...held, ...await numbered('purchases', get('invoice'))])];
    const claimed = claimInvoice(get('invoice'), proposed, { prefix: 'GMP', list: purchases });
    const invoice = claimed.invoice;
    const sameNumber = !isNew && String(item.invoice ?? '').trim() === invoice.trim();
    const except = [...group.map((r) => r.id),
      ...(sameNumber ? purchases.filter((r) => r.invoice === item.invoice).map((r) => r.id) : [])];
    const bill = billModel({
      kind: 'purchase', invoice, date: get('date'), supplierId: get('supplierId'), note: get('note'),
      paid: paid === null ? 0 : paid, lines: editor.lines, billId: item && item.billId,
    }, null, { purchases, except });
    const { fault } = bill;
    if (fault) {
      showFault(form, root, fault);
      throw new Error(fault.message);
    }
    const recs = buildPurchases(bill, { products, suppliers });
    const keep = new Set(recs.map((r) => r.id));
    const drop = new Set(group.map((r) => r.id).filter((id) => !keep.has(id)));
    removeRecords('purchases', drop);
    // New records go to the front one by one: the last line first, so the first line leads the list.
    for (const r of [...recs].reverse()) upsert('purchases', r);
    if (claimed.replaced) {
      saveMessage(`চালান নম্বর ${proposed} আরেকটি উইন্ডোতে নেওয়া হয়েছে: এই বিল ${bill.invoice} নম্বরে রাখা হলো`);
    }
  });
  const form = document.getElementById('modalForm');
  const root = document.getElementById('counter');
  const paidEl = form.querySelector('[name="paid"]');
  const update = () => {
    const { totals } = billModel({ kind: 'purchase', lines: editor.lines, paid: parseNumber(paidEl.value) });
    root.querySelector('[data-fig="total"]').textContent = money(totals.total);
    root.querySelector('[data-fig="due"]').textContent = money(totals.due);
  };
  editor = bindLines(root, { products, lines, priceOf: (p) => num(p.purchasePrice), onChange: update });
  listenBill(root, form, { editor, paid: paidEl, input: (e) => { if (e.target === paidEl) update(); } });
  update();
}
