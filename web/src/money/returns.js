// Returns bound to their bill: what each line of a sale or of a supplier's bill may still bring
// back, the refund proposed for it, and the return records of one return (one per line, sharing a
// groupId). Pure functions of their arguments.
import { DEFAULT_UNIT } from '../state.js';
import { num, qty, money } from '../ui/format.js';
import { returnable, r2 } from '../bill/math.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const list = (l) => (Array.isArray(l) ? l.filter(isRecord) : []);

/**
 * The lines of sale that may come back: [{ index, item, sold, returned, left, unit, cost, vatShare }]
 * (returnable: customer returns tied by saleId, or by the invoice text for returns bound to no
 * sale; the returns whose ids are in `except`, the return being edited, left out). `unit` is the
 * money one piece brings back: its rate with the bill's discount, VAT and rounding spread in
 * proportion; `vatShare` the part of a taka of that money that is VAT; `cost` the line's unit
 * cost at sale time, else the product's present purchase price.
 */
export function saleReturnLines(sale, returns, products, except = new Set()) {
  const others = list(returns).filter((r) => !except.has(r.id));
  const byId = new Map();
  for (const p of list(products)) if (!byId.has(p.id)) byId.set(p.id, p);
  const gross = num(sale.total) + num(sale.returned);
  const vatShare = gross > 0 ? num(sale.vat) / gross : 0;
  return returnable(sale, others).map((row) => ({
    ...row,
    cost: row.item.cost !== undefined && row.item.cost !== null && row.item.cost !== ''
      ? num(row.item.cost) : num(byId.get(row.item.productId)?.purchasePrice),
    unitName: byId.get(row.item.productId)?.unit || DEFAULT_UNIT,
    vatShare,
  }));
}

/** The purchase records of the supplier's bill that purchase p belongs to (its billId), else p alone. */
export function purchaseBill(p, purchases) {
  return p.billId ? list(purchases).filter((x) => x.billId === p.billId) : [p];
}

/**
 * The lines of a supplier's bill (its purchase records) that may go back:
 * [{ index, item, sold, returned, left, unit, unitName }]. Supplier returns count on the purchase
 * they name (purchaseId); one bound to none, on the first line of the same invoice and product.
 */
export function purchaseReturnLines(bill, returns, except = new Set()) {
  const back = new Map();
  const loose = new Map();
  for (const r of list(returns)) {
    if (r.type !== 'supplier' || except.has(r.id)) continue;
    if (r.purchaseId) back.set(r.purchaseId, (back.get(r.purchaseId) || 0) + num(r.qty));
    else {
      const key = `${r.invoice}\u0000${r.productId}`;
      loose.set(key, (loose.get(key) || 0) + num(r.qty));
    }
  }
  return bill.map((p, index) => {
    const sold = num(p.qty);
    const key = `${p.invoice}\u0000${p.productId}`;
    const free = Math.min(Math.max(0, sold - (back.get(p.id) || 0)), loose.get(key) || 0);
    if (free) loose.set(key, loose.get(key) - free);
    const returned = (back.get(p.id) || 0) + free;
    return {
      index, item: { productId: p.productId, name: p.product, purchaseId: p.id }, sold, returned,
      left: Math.max(0, sold - returned), unit: r2(num(p.rate)), unitName: p.unit || DEFAULT_UNIT, vatShare: 0,
    };
  });
}

/** The refund proposed for picks (line index -> quantity): Σ quantity × unit, to the paisa. */
export function proposedRefund(rows, picks) {
  return r2(rows.reduce((t, row) => t + (num(picks[row.index]) || 0) * row.unit, 0));
}

/**
 * The first fault of a return as { message, field } or null. `ret`: { type, bill, rows, picks,
 * amount, settle, partyId }, `stockOf` for a supplier return (goods must be in stock), `held`
 * the quantity per product that the return being edited already took out.
 */
export function checkReturn(ret, { stockOf = () => Infinity, held = new Map() } = {}) {
  if (!ret.bill) return { message: 'একটি বিল বেছে নিন', field: 'find' };
  let any = false;
  const out = new Map();
  for (const row of ret.rows) {
    const q = num(ret.picks[row.index]) || 0;
    const name = row.item.name || '';
    if (q < 0 || Number.isNaN(q)) return { message: `ফেরত (${name}): ঋণাত্মক হতে পারে না`, field: `pick:${row.index}` };
    if (q > row.left + 1e-9) {
      const verb = ret.type === 'supplier' ? 'কেনা' : 'বিক্রি';
      return { message: `ফেরত (${name}): ${verb} ${qty(row.sold)}, আগে ফেরত ${qty(row.returned)}; সর্বোচ্চ ${qty(row.left)}`, field: `pick:${row.index}`, row };
    }
    if (q > 0) {
      any = true;
      out.set(row.item.productId, (out.get(row.item.productId) || 0) + q);
    }
  }
  if (!any) return { message: 'অন্তত একটি পণ্যের ফেরত পরিমাণ দিন', field: ret.rows.length ? `pick:${ret.rows[0].index}` : 'find' };
  if (ret.type === 'supplier') {
    for (const [id, q] of out) {
      const have = num(stockOf(id)) + (held.get(id) || 0);
      if (q > have + 1e-9) {
        const row = ret.rows.find((r) => r.item.productId === id);
        return { message: `স্টকে পর্যাপ্ত পণ্য নেই: ${row.item.name} — স্টকে আছে ${qty(have)}, ফেরত ${qty(q)}`, field: `pick:${row.index}`, row };
      }
    }
  }
  const proposed = proposedRefund(ret.rows, ret.picks);
  if (!(ret.amount >= 0)) return { message: 'ফেরতের টাকা: ঋণাত্মক হতে পারে না', field: 'amount' };
  if (ret.amount > proposed + 1e-9) return { message: `ফেরতের টাকা: প্রস্তাবিত ফেরতের (${money(proposed)}) বেশি হতে পারে না`, field: 'amount', proposed };
  if (ret.settle === 'balance' && !ret.partyId) {
    return { message: 'এই বিলে কোনো ক্রেতা/সাপ্লায়ার নেই: টাকা কোনো মাধ্যমে ফেরত দিন', field: 'settle' };
  }
  return null;
}

/**
 * The return records of one return: one per line with a quantity, sharing `groupId`, each with its
 * share of `amount` (in proportion to the line's proposed refund, the last line taking the rest),
 * its VAT share, its unit cost (customer returns), and how the money was settled (`settle`
 * 'balance' or 'money' with `method`). `old`: the group's earlier records, reused by line so an edit
 * keeps their ids. Returns { put, drop } (drop: ids of earlier records no longer needed).
 */
export function buildReturns(ret, { uid, old = [] }) {
  const picked = ret.rows.filter((row) => (num(ret.picks[row.index]) || 0) > 0);
  const proposed = proposedRefund(picked, ret.picks);
  const free = [...old];
  const groupId = ret.groupId || (free[0] && free[0].groupId) || uid('RG');
  let left = r2(ret.amount);
  const put = picked.map((row, i) => {
    const q = num(ret.picks[row.index]);
    const share = i === picked.length - 1 ? left : r2(proposed > 0 ? ret.amount * (q * row.unit) / proposed : 0);
    left = r2(left - share);
    const at = free.findIndex((r) => (ret.type === 'supplier' ? r.purchaseId === row.item.purchaseId : r.line === row.index));
    const was = at >= 0 ? free.splice(at, 1)[0] : null;
    const r = {
      ...(was || {}),
      id: was ? was.id : uid('R'),
      groupId,
      date: ret.date,
      type: ret.type,
      invoice: ret.bill.invoice ?? '',
      productId: row.item.productId ?? '',
      product: row.item.name ?? '',
      qty: q,
      unit: row.unitName || DEFAULT_UNIT,
      amount: share,
      reason: ret.reason ?? '',
      note: ret.note ?? '',
      partyId: ret.partyId || '',
      party: ret.party || '',
      settle: ret.settle === 'balance' ? 'balance' : 'money',
    };
    if (r.settle === 'money') r.method = ret.method;
    else delete r.method;
    if (ret.type === 'customer') {
      r.saleId = ret.bill.id;
      r.line = row.index;
      r.cost = row.cost;
      r.vat = r2(share * row.vatShare);
    } else {
      r.purchaseId = row.item.purchaseId;
    }
    return r;
  });
  return { put, drop: free.map((r) => r.id) };
}

/** The returns tied to sale id: bound to it (saleId) or written by it as an exchange (exchangeSaleId). */
export function returnsOfSale(id, returns) {
  return list(returns).filter((r) => r.saleId === id || r.exchangeSaleId === id);
}

/** The supplier returns bound to purchase id. */
export function returnsOfPurchase(id, returns) {
  return list(returns).filter((r) => r.purchaseId === id);
}
