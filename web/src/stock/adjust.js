// Stock adjustments: stock corrected after a count, or goods damaged or lost, recorded as a record
// of its own (list `adjustments`) with a date, a quantity (+ or −) and a reason. The ledger
// counts it in stock and its goods' cost in the period's figures; opening stock is never edited.
import { state, uid, ADJUST_REASONS } from '../state.js';
import { esc, qty, money, fmtDate, today, num } from '../ui/format.js';
import { productOption } from '../ui/markup.js';
import { formModal } from '../ui/form.js';
import { upsert } from '../ui/edit.js';
import { parseNumber, showFormError } from '../ui/numbers.js';
import { figures } from '../ledger.js';

/** The reason of a count (its quantity may go either way); damage and loss take goods out. */
export const COUNT_REASON = ADJUST_REASONS[0];

const records = (list) => (Array.isArray(list) ? list : []);

/** The fields of the adjustment form; `products` give the choice of product. */
export const adjustFields = (products) => [
  { name: 'date', label: 'তারিখ', kind: 'date', required: true },
  { name: 'productId', label: 'পণ্য', kind: 'select', options: records(products).map(productOption), cls: 'full' },
  { name: 'reason', label: 'কারণ', kind: 'select', options: ADJUST_REASONS },
  { name: 'qty', label: 'পরিমাণ (গণনায়: + বেশি, − কম; নষ্ট/হারানো: কতটি)', kind: 'number' },
  { name: 'counted', label: 'গণনায় পাওয়া স্টক (দিলে পরিমাণ এ থেকে হিসাব হবে)', kind: 'number' },
  { name: 'note', label: 'নোট', kind: 'textarea' },
];

/**
 * The quantity an adjustment records: for a count, `counted` less the stock before it when a
 * count is given, else the quantity as typed (+ or −); damaged and lost goods always go out.
 * `stockBefore` is the product's stock without this adjustment. Returns a number, or null for
 * nothing to record (0, or no number).
 */
export function adjustQty(reason, typed, counted, stockBefore) {
  let q;
  if (reason === COUNT_REASON && counted !== null && counted !== undefined && Number.isFinite(counted)) q = counted - stockBefore;
  else q = reason === COUNT_REASON ? typed : -Math.abs(typed);
  return Number.isFinite(q) && q !== 0 ? q : null;
}

/**
 * The adjustment record the form gives: the product's name, code, size, colour and unit copied as
 * they are now, and its unit cost (the purchase price now), so a later price does not change
 * what the loss cost. `base` is the record the form was opened with.
 */
export function adjustmentRecord(base, product, { date, reason, qty: q, note }) {
  return {
    ...base,
    date,
    productId: product.id,
    product: product.name ?? '',
    code: product.code ?? '',
    size: product.size ?? '',
    color: product.color ?? '',
    unit: product.unit ?? '',
    qty: q,
    reason,
    cost: num(product.purchasePrice),
    note,
  };
}

/** Opens the adjustment form: a new one (for `productId` when given) or `item` to edit. */
export function adjustmentForm(item, productId) {
  const products = records(state.products);
  const base = item || { id: uid('ADJ') };
  const values = item
    ? { ...item, qty: item.reason === COUNT_REASON ? item.qty : Math.abs(num(item.qty)), counted: '' }
    : { date: today(), productId: productId || (products[0] && products[0].id) || '', reason: COUNT_REASON, qty: '', counted: '', note: '' };
  const fields = adjustFields(products);
  formModal(item ? 'স্টক সমন্বয় এডিট' : 'স্টক সমন্বয়', fields, values, async (fd) => {
    const form = document.getElementById('modalForm');
    const refuse = (message, name) => {
      showFormError(form, message, form.querySelector(`[name="${name}"]`));
      throw new Error(message);
    };
    const product = products.find((p) => p.id === fd.get('productId'));
    if (!product) refuse('পণ্য: একটি পণ্য বেছে নিন', 'productId');
    const reason = String(fd.get('reason'));
    const counted = parseNumber(String(fd.get('counted') ?? ''));
    // The stock as it stands without this adjustment (an edit recounts from the stock before it).
    const own = item && item.productId === product.id ? num(item.qty) : 0;
    const before = figures().stockOf(product.id) - own;
    const q = adjustQty(reason, num(parseNumber(String(fd.get('qty') ?? ''))), counted, before);
    if (q === null) refuse(counted !== null && reason === COUNT_REASON ? 'গণনায় পাওয়া স্টক এখনকার স্টকের সমান: সমন্বয়ের কিছু নেই' : 'পরিমাণ: ০ হতে পারে না', counted !== null && reason === COUNT_REASON ? 'counted' : 'qty');
    const record = adjustmentRecord(base, product, {
      date: String(fd.get('date')), reason, qty: q, note: String(fd.get('note') ?? ''),
    });
    await upsert('adjustments', record);
  });
  // The present stock of the chosen product, under the form's fields.
  const form = document.getElementById('modalForm');
  const select = form && form.querySelector('[name="productId"]');
  if (!select) return;
  const note = document.createElement('div');
  note.className = 'small full';
  note.dataset.adjustStock = '';
  select.closest('.field').after(note);
  const show = () => {
    const p = products.find((x) => x.id === select.value);
    note.textContent = p ? `এখনকার স্টক: ${qty(figures().stockOf(p.id))} ${p.unit || ''}` : '';
  };
  select.addEventListener('change', show);
  show();
}

/** The columns of the adjustments list. */
export const ADJUST_COLUMNS = [
  { label: 'তারিখ', cell: (r) => fmtDate(r.date) },
  { label: 'কোড', cell: (r) => esc(r.code) },
  { label: 'পণ্য', cell: (r) => esc(r.product) },
  { label: 'সাইজ', cell: (r) => esc(r.size) },
  { label: 'কালার', cell: (r) => esc(r.color) },
  { label: 'পরিমাণ', cell: (r) => `${num(r.qty) > 0 ? '+' : ''}${qty(r.qty)} ${esc(r.unit)}` },
  { label: 'কারণ', cell: (r) => esc(r.reason) },
  { label: 'Cost', cell: (r) => money(-num(r.qty) * num(r.cost)) },
  { label: 'নোট', cell: (r) => esc(r.note) },
  { label: 'অ্যাকশন', actions: () => [['এডিট', 'edit-adjustment', 'secondary'], ['ডিলিট', 'delete-adjustment', 'danger']] },
];
