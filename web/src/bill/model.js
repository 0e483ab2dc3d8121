// The bill as data: a sale at the counter or a supplier's bill, apart from any form. The lines
// change only through billModel ((bill, action) -> bill, with the subtotal worked out again);
// the faults that refuse a save, the records a save writes and the bill number a save claims are
// pure functions of the bill and what they are given.
import {
  state, uid, nextInvoice, invoiceInUse, CANCELLED, WALK_IN, DEFAULT_METHOD, DEFAULT_UNIT,
} from '../state.js';
import { num, money, qty } from '../ui/format.js';
import { sameText } from '../ui/search.js';
import { unitCost } from '../ledger.js';
import { stockShortages, spreadPaid, saleTotals, r2 } from './math.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const records = (list) => (Array.isArray(list) ? list.filter(isRecord) : []);

export const HOLD = 'হোল্ড';
export const EXCHANGE_REASON = 'এক্সচেঞ্জ';

/** True when the settings round bill totals to whole taka. */
export const roundsTotals = (settings) => Boolean(settings && settings.roundTotals && settings.roundTotals !== 'false');

/** The items of a stored sale as bill lines (a sale of one item included). */
export function saleLines(sale, products = state.products) {
  const byId = new Map(records(products).map((p) => [p.id, p]));
  return records(sale && sale.items).map((it) => ({
    productId: it.productId ?? '', name: it.name ?? '', size: it.size ?? '', color: it.color ?? '',
    unit: byId.get(it.productId)?.unit ?? '', code: byId.get(it.productId)?.code ?? '', qty: num(it.qty), rate: num(it.rate), cost: it.cost,
  }));
}

// The first fault of a sale as { message, field } (field: the name of the form field or
// 'line:i:qty' / 'search' / 'exchange:i' to put the focus on), or null when it may be saved.
// `ctx`: { sales, except (ids whose number is theirs), stockOf, before, back }.
function checkSale(bill, ctx) {
  const { lines, totals } = bill;
  if (!lines.length) return { message: 'বিলে অন্তত একটি পণ্য যোগ করুন', field: 'search' };
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (!(l.qty > 0)) return { message: `পরিমাণ (${l.name}): ০-এর বেশি হতে হবে`, field: `line:${i}:qty` };
    if (!(l.rate >= 0)) return { message: `দর (${l.name}): ঋণাত্মক হতে পারে না`, field: `line:${i}:rate` };
  }
  if (bill.discount < 0) return { message: 'ডিসকাউন্ট: ঋণাত্মক হতে পারে না', field: 'discount' };
  if (bill.discount > totals.subtotal) {
    return { message: `ডিসকাউন্ট: সাবটোটালের (${money(totals.subtotal)}) বেশি হতে পারে না`, field: 'discount' };
  }
  if (bill.exchange) {
    for (const row of bill.exchange.rows) {
      const q = bill.exchange.picks[row.index] || 0;
      if (q < 0) return { message: `ফেরত (${row.item.name}): ঋণাত্মক হতে পারে না`, field: `exchange:${row.index}` };
      if (q > row.left) {
        return { message: `ফেরত (${row.item.name}): বিক্রি ${qty(row.sold)}, আগে ফেরত ${qty(row.returned)}; সর্বোচ্চ ${qty(row.left)}`, field: `exchange:${row.index}` };
      }
    }
  }
  const refund = totals.total < 0;
  if (bill.paidIn < 0) return { message: `${refund ? 'ফেরত দেওয়া' : 'পরিশোধ'}: ঋণাত্মক হতে পারে না`, field: 'paid' };
  if (refund && bill.paidIn > -totals.total) {
    return { message: `ফেরত দেওয়া: পার্থক্যের (${money(-totals.total)}) বেশি হতে পারে না`, field: 'paid' };
  }
  if (bill.split) {
    if (bill.split.amount < 0) return { message: 'দ্বিতীয় মাধ্যমের টাকা: ঋণাত্মক হতে পারে না', field: 'amount2' };
    if (bill.split.amount > bill.paidIn) return { message: 'দ্বিতীয় মাধ্যমের টাকা: পরিশোধের বেশি হতে পারে না', field: 'amount2' };
    if (bill.split.method === bill.method) return { message: 'দ্বিতীয় মাধ্যম: প্রথমটির থেকে আলাদা বেছে নিন', field: 'method2' };
  }
  const cash = cashPart(bill);
  if (bill.received !== null && bill.received < cash) {
    return { message: `ক্যাশ গ্রহণ: ক্যাশ অংশের (${money(cash)}) চেয়ে কম`, field: 'received' };
  }
  const sale = { total: totals.total, paid: refund ? -bill.paidIn : bill.paidIn };
  const due = r2(sale.total - sale.paid);
  if (!bill.customerId && bill.status !== CANCELLED && bill.status !== HOLD && due !== 0) {
    return due > 0
      ? { message: `ওয়াক-ইন বিক্রয়ে বাকি (${money(due)}) রাখা যায় না: ক্রেতা বেছে নিন বা পুরো টাকা নিন`, field: 'customerId' }
      : { message: `ওয়াক-ইন বিক্রয়ে ${money(-due)} জমা রাখা যায় না: পুরো টাকা ফেরত দিন বা ক্রেতা বেছে নিন`, field: 'paid' };
  }
  if (invoiceInUse(ctx.sales, bill.invoice, ctx.except)) {
    return { message: `চালান নম্বর ${String(bill.invoice).trim()} আগে থেকেই আছে: অন্য নম্বর দিন`, field: 'invoice' };
  }
  if (bill.status !== CANCELLED) {
    const [short] = stockShortages(lines, ctx.stockOf, { before: ctx.before, back: ctx.back });
    if (short) {
      const l = short.line;
      return {
        message: `স্টকে পর্যাপ্ত পণ্য নেই: ${l.name} (${l.size} / ${l.color}) — স্টকে আছে ${qty(short.have)}, বিলে ${qty(short.need)}`,
        field: `line:${lines.indexOf(l)}:qty`,
      };
    }
  }
  return null;
}

/** The cash of a bill's payment: the part paid by ক্যাশ (what cash received is compared with). */
export function cashPart(bill) {
  if (bill.totals && bill.totals.total < 0) return 0;
  const second = bill.split ? bill.split.amount : 0;
  let cash = bill.method === DEFAULT_METHOD ? bill.paidIn - second : 0;
  if (bill.split && bill.split.method === DEFAULT_METHOD) cash += second;
  return r2(cash);
}

// Optional fields of a sale that a save sets afresh (dropped when they no longer apply).
const OPTIONAL = ['methods', 'received', 'change', 'rounding', 'returned', 'exchangeOf', 'exchangeInvoice', 'prevDue'];

/**
 * The sale record of a bill: every field of `base` (so the id and unknown fields survive), the
 * fields that every sale has (invoice … note, items of every line), and the optional ones:
 * `method` always; `methods` [{ method, amount }] for a split; `received` and `change` when cash
 * received was typed; `rounding` when not 0; `returned`, `exchangeOf` (the earlier sale's id) and
 * `exchangeInvoice` for an exchange; `prevDue` (the customer's balance before this bill).
 */
export function buildSale(base, bill, { customers = state.customers, prevDue = null } = {}) {
  const { totals } = bill;
  const customerId = String(bill.customerId ?? '');
  // A walk-in bill keeps the walk-in name as it was stored (in either spelling).
  const customer = (customerId && records(customers).find((c) => c.id === customerId)?.name)
    || (sameText(base?.customer, WALK_IN) ? base.customer : WALK_IN);
  const paid = totals.total < 0 ? r2(-bill.paidIn) : r2(bill.paidIn);
  const sale = { ...base };
  for (const k of OPTIONAL) delete sale[k];
  Object.assign(sale, {
    invoice: bill.invoice,
    date: bill.date,
    time: bill.time,
    customerId,
    customer,
    items: bill.lines.map((l) => ({ productId: l.productId, name: l.name, size: l.size, color: l.color, qty: l.qty, rate: l.rate, cost: unitCost(l) })),
    subtotal: totals.subtotal,
    discount: totals.discount,
    vat: totals.vat,
    total: totals.total,
    paid,
    status: bill.status,
    note: bill.note,
    method: bill.method || DEFAULT_METHOD,
  });
  if (bill.split) {
    sale.methods = [
      { method: sale.method, amount: r2(bill.paidIn - bill.split.amount) },
      { method: bill.split.method, amount: r2(bill.split.amount) },
    ];
  }
  if (bill.received !== null && bill.received !== undefined) {
    sale.received = r2(bill.received);
    sale.change = r2(bill.received - cashPart(bill));
  }
  if (totals.rounding) sale.rounding = totals.rounding;
  if (bill.exchange && totals.returned) {
    sale.returned = totals.returned;
    sale.exchangeOf = bill.exchange.sale.id;
    sale.exchangeInvoice = bill.exchange.sale.invoice ?? '';
  }
  if (customerId && prevDue !== null) sale.prevDue = r2(prevDue);
  return sale;
}

/**
 * The customer return records of an exchange: one per returned line of the earlier sale
 * (`exchange.rows` from returnable, `exchange.picks` index -> quantity), tied to that sale
 * (saleId, invoice) and to the new one (exchangeSaleId). Records of `tied` (the returns this bill
 * wrote before) are reused by product, so an edit keeps their ids. Returns { put, drop } where
 * drop holds the ids of tied records that no longer apply.
 */
export function exchangeReturns(exchange, sale, tied = [], products = state.products) {
  const put = [];
  const free = [...tied];
  if (exchange && sale.returned) {
    const byId = new Map(records(products).map((p) => [p.id, p]));
    for (const row of exchange.rows) {
      const q = exchange.picks[row.index] || 0;
      if (!(q > 0)) continue;
      const reuse = free.findIndex((r) => r.productId === row.item.productId);
      const old = reuse >= 0 ? free.splice(reuse, 1)[0] : null;
      put.push({
        ...(old || {}),
        id: old ? old.id : uid('R'),
        date: sale.date,
        type: 'customer',
        invoice: exchange.sale.invoice ?? '',
        productId: row.item.productId ?? '',
        product: row.item.name ?? '',
        qty: q,
        unit: byId.get(row.item.productId)?.unit || DEFAULT_UNIT,
        amount: r2(q * row.unit),
        reason: EXCHANGE_REASON,
        note: `নতুন চালান ${sale.invoice}`,
        saleId: exchange.sale.id,
        exchangeSaleId: sale.id,
      });
    }
  }
  return { put, drop: free.map((r) => r.id) };
}

/** A bill line of product p: copies of its name, size, colour, unit and code, one piece at `rate`. */
export function lineOf(p, rate) {
  return {
    productId: p.id, name: p.name ?? '', size: p.size ?? '', color: p.color ?? '', unit: p.unit ?? '',
    code: p.code ?? '', qty: 1, rate: Number(rate) || 0,
  };
}

/** A line's amount: quantity times rate to the paisa, NaN while either is not a number. */
export const lineTotal = (l) => (Number.isFinite(l.qty) && Number.isFinite(l.rate) ? r2(l.qty * l.rate) : NaN);

/** The sum of the lines' amounts, a line that is not a number yet counting 0. */
export function linesSubtotal(lines) {
  let t = 0;
  for (const l of lines) {
    const v = lineTotal(l);
    if (Number.isFinite(v)) t += v;
  }
  return r2(t);
}

const finite = (v) => (Number.isFinite(v) ? v : 0);

// A bill's amounts by its kind. A sale: saleTotals (discount, VAT at vatPercent, the goods an
// exchange takes back, rounding to whole taka) and `due`, what is left after paidIn (money given
// back when the total is below 0). A supplier's bill: the sum of its lines and what is left after
// `paid`. A line or an amount that is not a number yet counts 0.
function totalsOf(bill) {
  const lines = Array.isArray(bill.lines) ? bill.lines : [];
  if (bill.kind === 'purchase') {
    const total = linesSubtotal(lines);
    return { subtotal: total, total, due: r2(total - finite(bill.paid)) };
  }
  const t = saleTotals({
    lines: lines.map((l) => ({ qty: finite(l.qty), rate: finite(l.rate) })),
    discount: finite(bill.discount), vatPercent: bill.vatPercent, returned: finite(bill.returned), round: Boolean(bill.round),
  });
  const paidIn = finite(bill.paidIn);
  return { ...t, due: r2(t.total - (t.total < 0 ? -paidIn : paidIn)) };
}

/**
 * The bill after one action, with its amounts and, given `ctx`, its first fault; the bill given
 * is not changed. The one place of a bill's rules, for the sale counter and the supplier's bill.
 * A bill is { kind: 'sale' | 'purchase', lines, … } and keeps every other member as it is:
 *   a sale:      invoice, date, time, customerId, status, note, discount, vatPercent, round,
 *                returned (the value of goods an exchange takes back), paidIn, method,
 *                split { method, amount } | null, received | null, exchange { rows, picks } | null
 *   a purchase:  invoice, date, supplierId, note, paid, billId
 * Actions:
 *   { type: 'add', product, rate }          one more piece: on the product's (first) line, else
 *                                           a new line at `rate`; `touched` is the line's index
 *   { type: 'line', index, field, value }   a line's 'qty' or 'rate' set to value
 *   { type: 'remove', index }               the line taken out
 *   { type: 'set', values }                 other members set ({ discount: 50 })
 *   none (null)                             nothing changes: the amounts and the fault afresh
 * An action that names no line, or a product that is missing, gives the bill back unchanged.
 * The result carries `subtotal` (the lines' amounts added), `totals` (a sale: subtotal, discount,
 * vat, rounding, returned, total, due; a purchase: subtotal, total, due) and, when `ctx` is given,
 * `fault`: the first fault that refuses a save as { message, field }, or null. ctx of a sale:
 * { sales, except, stockOf, before, back }; of a purchase: { purchases, except }.
 */
export function billModel(bill, action = null, ctx = null) {
  const lines = Array.isArray(bill.lines) ? bill.lines : [];
  let next = null;
  let touched = -1;
  let values = null;
  if (!action) values = {};
  else if (action.type === 'set') values = { ...action.values };
  else if (action.type === 'add' && action.product) {
    const p = action.product;
    touched = lines.findIndex((l) => l.productId === p.id);
    if (touched >= 0) {
      const l = lines[touched];
      next = lines.map((x, i) => (i === touched ? { ...l, qty: r2((Number.isFinite(l.qty) ? l.qty : 0) + 1) } : x));
    } else {
      next = [...lines, lineOf(p, action.rate)];
      touched = next.length - 1;
    }
  } else if (action.type === 'line' && lines[action.index] && (action.field === 'qty' || action.field === 'rate')) {
    touched = action.index;
    next = lines.map((x, i) => (i === touched ? { ...x, [action.field]: action.value } : x));
  } else if (action.type === 'remove' && lines[action.index]) {
    next = lines.filter((x, i) => i !== action.index);
  }
  if (!next && !values) return bill;
  const out = next ? { ...bill, lines: next, touched } : { ...bill, ...values };
  out.subtotal = linesSubtotal(out.lines || []);
  out.totals = totalsOf(out);
  if (ctx) {
    out.fault = out.kind === 'purchase'
      ? checkPurchase(out, ctx.except, ctx.purchases)
      : checkSale({ ...out, lines: out.lines || [] }, ctx);
  }
  return out;
}

/**
 * The bill number a save stores. A number the form proposed (`proposed`) that another window has
 * taken meanwhile is replaced by the next free one (`replaced` true: the cashier is told); any
 * other number is kept as typed (and refused by the bill's check when it is in use).
 */
export function claimInvoice(invoice, proposed, { prefix, list, except = [] }) {
  const typed = String(invoice ?? '').trim();
  if (!proposed || typed !== proposed || !invoiceInUse(list, typed, except)) return { invoice, replaced: false };
  return { invoice: nextInvoice(prefix, list), replaced: true };
}

/** The records of the supplier's bill that purchase r belongs to: those sharing its billId, else r alone. */
export function purchaseGroup(r, purchases = state.purchases) {
  if (!r.billId) return [r];
  return records(purchases).filter((x) => x.billId === r.billId);
}

// The first fault of a supplier's bill as { message, field }, or null. `except`: ids of the
// purchases whose number is theirs (the bill being edited).
function checkPurchase(bill, except = [], purchases = state.purchases) {
  if (!bill.lines.length) return { message: 'বিলে অন্তত একটি পণ্য যোগ করুন', field: 'search' };
  for (let i = 0; i < bill.lines.length; i++) {
    const l = bill.lines[i];
    if (!(l.qty > 0)) return { message: `পরিমাণ (${l.name}): ০-এর বেশি হতে হবে`, field: `line:${i}:qty` };
    if (!(l.rate >= 0)) return { message: `দর (${l.name}): ঋণাত্মক হতে পারে না`, field: `line:${i}:rate` };
  }
  if (bill.paid < 0) return { message: 'পরিশোধ: ঋণাত্মক হতে পারে না', field: 'paid' };
  if (invoiceInUse(purchases, bill.invoice, except)) {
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
