// Purchases from suppliers: the list. A purchase record names one product and raises its stock;
// what is left unpaid adds to the supplier's balance. The supplier's bill (bill/purchase.js)
// enters and edits them.
import { state } from '../state.js';
import {
  esc, money, qty, fmtDate, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, del, listRows,
} from '../ui/index.js';
import { purchaseDue } from '../ledger.js';
import { purchaseForm } from '../bill/purchase.js';
import { purchaseGroup } from '../bill/model.js';
import { tagsForm, billRows } from '../tags/dialog.js';

export { purchaseForm };

const records = (list) => (Array.isArray(list) ? list : []);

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
    <td>${money(purchaseDue(r))}</td>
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

