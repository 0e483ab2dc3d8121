// The arithmetic of a bill, apart from any form: the amounts of a sale, the stock that its lines
// need, what may come back from an earlier sale, and how one payment spreads over the records
// of a supplier's bill. Pure functions of their arguments.
import { num } from '../ui/format.js';

/** An amount to the paisa (two decimals), halves away from zero; -0 becomes 0. */
export function r2(x) {
  const v = Number(x) || 0;
  const r = Math.sign(v) * Math.round(Math.abs(v) * 100 + 1e-7) / 100;
  return r === 0 ? 0 : r;
}

/** A whole taka amount, halves away from zero. */
const whole = (x) => {
  const r = Math.sign(x) * Math.round(Math.abs(x));
  return r === 0 ? 0 : r;
};

/**
 * The amounts of a sale.
 *   lines       [{ qty, rate }]
 *   discount    taken off the subtotal
 *   vatPercent  VAT on the subtotal after the discount (never below 0)
 *   returned    the value of goods coming back in an exchange, taken off the bill
 *   round       true: the total is rounded to whole taka and the difference is the rounding
 * Returns { subtotal, discount, vat, rounding, returned, total }: subtotal = Σ qty × rate;
 * total = max(0, subtotal − discount + vat) − returned (+ rounding), every amount to the paisa,
 * so it can always be paid exactly. A total below 0 is money the shop gives back.
 */
export function saleTotals({ lines = [], discount = 0, vatPercent = 0, returned = 0, round = false } = {}) {
  let subtotal = 0;
  for (const l of lines) subtotal += num(l.qty) * num(l.rate);
  subtotal = r2(subtotal);
  const d = r2(num(discount));
  const vat = r2(Math.max(0, (subtotal - d) * num(vatPercent) / 100));
  const back = r2(num(returned));
  const raw = r2(Math.max(0, subtotal - d + vat) - back);
  const total = round ? whole(raw) : raw;
  return { subtotal, discount: d, vat, rounding: r2(total - raw), returned: back, total };
}

/** Quantity per product id over lines (lines of the same product summed). */
export function qtyByProduct(lines) {
  const m = new Map();
  for (const l of lines || []) {
    if (!l || !l.productId) continue;
    m.set(l.productId, (m.get(l.productId) || 0) + num(l.qty));
  }
  return m;
}

/**
 * The lines whose product has too little stock: for each product, the quantity of all its lines
 * together against stockOf(id), plus what the record being edited already takes (`before`) and
 * what comes back in this bill (`back`), both maps of product id to quantity. Returns
 * [{ productId, line, need, have }] in line order, one per product. A product whose lines take no
 * more than `before` and `back` together is never short.
 */
export function stockShortages(lines, stockOf, { before = new Map(), back = new Map() } = {}) {
  const need = qtyByProduct(lines);
  const out = [];
  for (const [id, q] of need) {
    const own = (before.get(id) || 0) + (back.get(id) || 0);
    const have = num(stockOf(id)) + own;
    // A bill that takes no more than it already held passes even where stock has gone below 0.
    if (q > have + 1e-9 && q > own + 1e-9) out.push({ productId: id, line: lines.find((l) => l.productId === id), need: q, have });
  }
  return out;
}

/**
 * What each item of an earlier sale may still bring back: [{ index, item, sold, returned, left,
 * unit }] where `returned` sums the customer returns tied to that sale (saleId, or for returns
 * without one the same invoice text) for the item's product, leaving out those tied to the
 * exchange sale `exceptSaleId` (the bill being edited). `unit` is the money one piece brings
 * back: its rate with the sale's discount, VAT and rounding spread in proportion (total over
 * subtotal), to the paisa. Lines of the same product share what was returned, first lines first.
 */
export function returnable(sale, returns, exceptSaleId = null) {
  const items = Array.isArray(sale && sale.items) ? sale.items : [];
  const subtotal = num(sale && sale.subtotal);
  const factor = subtotal > 0 ? Math.max(0, num(sale.total) + num(sale.returned)) / subtotal : 1;
  const back = new Map();
  for (const r of Array.isArray(returns) ? returns : []) {
    if (!r || typeof r !== 'object' || r.type !== 'customer') continue;
    if (exceptSaleId && r.exchangeSaleId === exceptSaleId) continue;
    const tied = r.saleId ? r.saleId === sale.id : (sale.invoice && r.invoice === sale.invoice);
    if (tied) back.set(r.productId, (back.get(r.productId) || 0) + num(r.qty));
  }
  return items.map((item, index) => {
    const it = item && typeof item === 'object' ? item : {};
    const sold = num(it.qty);
    const already = Math.min(sold, back.get(it.productId) || 0);
    back.set(it.productId, (back.get(it.productId) || 0) - already);
    return { index, item: it, sold, returned: already, left: sold - already, unit: r2(num(it.rate) * factor) };
  });
}

/**
 * Spreads one payment over the records of a supplier's bill, in line order: each takes up to its
 * total, and what is paid above the whole bill stays with the last. Returns one amount per total.
 */
export function spreadPaid(totals, paid) {
  let left = r2(num(paid));
  return totals.map((t, i) => {
    const part = i === totals.length - 1 ? left : Math.max(0, Math.min(left, num(t)));
    left = r2(left - part);
    return r2(part);
  });
}
