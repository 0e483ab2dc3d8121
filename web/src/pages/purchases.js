// Purchases from suppliers: the list. A purchase record names one product and raises its stock;
// what is left unpaid adds to the supplier's balance. The supplier's bill (bill/purchase.js)
// enters and edits them.
import { state, PRODUCT_CATEGORIES } from '../state.js';
import {
  esc, money, qty, fmtDate, actionBtn, setActions, bindButton, onAction, drawList, rowTemplate,
} from '../ui/index.js';
import { withRecord } from '../ui/records.js';
import { allHeld, purchaseGroupRecords } from '../bill/records.js';
import { purchaseDue } from '../ledger.js';
import { purchaseForm } from '../bill/purchase.js';
import { purchaseGroup } from '../bill/model.js';
import { deletePurchase } from '../money/delete.js';
import { tagsForm, billRows } from '../tags/dialog.js';

export { purchaseForm };

const records = (list) => (Array.isArray(list) ? list : []);

// The purchases list. Size and colour follow the product as it is now (`products` maps ids to
// the product records), and are blank once the product is gone.
export const PURCHASE_COLUMNS = [
  { label: 'তারিখ', cell: (r) => fmtDate(r.date) },
  { label: 'চালান', cell: (r) => esc(r.invoice) },
  { label: 'পণ্য', cell: (r) => esc(r.product) },
  { label: 'সাইজ/কালার', cell: (r, products) => { const p = products.get(r.productId) || {}; return `${esc(p.size)} / ${esc(p.color)}`; } },
  { label: 'সাপ্লায়ার', cell: (r) => esc(r.supplier) },
  { label: 'পরিমাণ', cell: (r) => `${qty(r.qty)} ${esc(r.unit)}` },
  { label: 'দর', cell: (r) => money(r.rate) },
  { label: 'মোট', cell: (r) => money(r.total) },
  { label: 'পরিশোধ', cell: (r) => money(r.paid) },
  { label: 'বাকি', cell: (r) => money(purchaseDue(r)) },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit', 'secondary'], ['ট্যাগ', 'tags', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the purchases list; `products` maps ids to the product records. */
export const purchaseRow = rowTemplate(PURCHASE_COLUMNS);

// The first product with an id wins, as a lookup by id finds it.
function productsById() {
  const products = new Map();
  for (const p of records(state.products)) if (!products.has(p.id)) products.set(p.id, p);
  return products;
}

export const PURCHASE_ACTIONS = {
  edit: (d) => withRecord('purchases', d.id, purchaseForm),
  tags: (d) => withRecord('purchases', d.id, (r) => {
    const open = (group) => tagsForm(billRows(group), { title: `ট্যাগ প্রিন্ট: চালান ${r.invoice ?? ''}` });
    if (allHeld('purchases')) return open(purchaseGroup(r));
    return purchaseGroupRecords(r).then(open);
  }),
  delete: (d) => deletePurchase(d.id),
};

export function renderPurchases(content) {
  setActions(actionBtn('addPurchase', '+ ক্রয়'));
  bindButton('addPurchase', () => purchaseForm());
  drawList(content, {
    list: 'purchases',
    columns: PURCHASE_COLUMNS,
    row: purchaseRow,
    context: productsById,
    noun: 'ক্রয়',
    placeholder: 'চালান নম্বর, পণ্য বা সাপ্লায়ার',
    filters: [
      { name: 'from', label: 'থেকে', kind: 'date' },
      { name: 'to', label: 'পর্যন্ত', kind: 'date' },
      { name: 'category', label: 'ক্যাটাগরি', options: PRODUCT_CATEGORIES },
    ],
  });
  onAction(content, PURCHASE_ACTIONS);
}

