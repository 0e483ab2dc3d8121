// Every figure derived from the records: stock, balances, and the totals of the status panel,
// dashboard, report page and the day's money. The storage keeps the accumulators with the shop
// (see "the figures kept with the shop" below): each save carries what it changes of them, and a
// start makes them from the kept ones rather than from years of records.
//
// What each record contributes:
//   product              + openingStock to its stock
//   customer/supplier    + openingBalance to its balance (what was owed before the records began)
//   purchase             + qty to stock; + (total - paid) to its supplier; purchases total
//   sale (not cancelled) - qty of each item from stock; + (total - paid) to its customer;
//                        sales (total + the goods an exchange took back), collected, VAT, cost of
//                        goods (each line's unit cost at sale time, else the product's present
//                        purchase price), best sellers, today's sales
//   sale (cancelled)     today's bill count only
//   return customer      + qty to stock; its amount off net sales, its VAT share off VAT, its
//                        goods' cost off the cost of goods, its qty off best sellers; paid back in
//                        money: off collected (a refund); put on the balance: off the customer's
//                        balance; written by an exchange: settled in that bill, no money of its own
//   return supplier      - qty from stock; its amount off purchases; off the supplier's balance
//                        unless the supplier paid it back in money
//   payment customer/supplier - amount from the customer's / supplier's balance; a customer
//                        payment counts in collected
//   money by method      what a sale (not cancelled) was paid with, by its parts when it names
//                        several; a customer payment's amount; less a customer return paid back
//                        in money: by the record's method, ক্যাশ for none; in all and per day
//   expense              expenses total
//   adjustment           + qty (a count's correction, or - for damaged or lost goods) to stock;
//                        its goods' cost (its unit cost, else the present purchase price) as
//                        stock lost (a gain when the count found more), off the profit
// A return bound to no bill (every return of earlier versions) counts by its product, quantity
// and amount: a customer return as money paid back in cash, a supplier return off purchases only.
// The records are cleaned where they come into memory (cleanRecords): every list element is a record.
//
// Every sum is exact (Sum: the correctly rounded sum of its terms, whatever their order), so a
// figure does not depend on the order of the records, and the figures of the document in memory
// are kept up to date record by record: after a sale, only what that sale contributes is added,
// instead of a pass over years of records. A pass over the whole document runs when it is loaded
// or replaced, after another window's records are drawn in, and after the purchase price changes
// of a product whose lines carry no unit cost of their own (their cost is a sum of products).
import { state, CANCELLED, DEFAULT_METHOD, PRODUCT_CATEGORIES, setSpelling, saleMethods } from './state.js';
import { watch, keepFigures, heldFrom, figuresBehind } from './store.js';
import { defineValues } from './query.js';
import { num, today } from './ui/format.js';
import { canonical } from './ui/search.js';

/**
 * The due of a sale (what the buyer still owes on it): the difference of the stored total and
 * paid, counted 0 when either is missing or not a number. The one formula of every due column,
 * the printed bill and the balances.
 */
export const saleDue = (s) => num(s.total - s.paid);

/** What the shop still owes on a purchase: the same formula, for the supplier's balance and the purchases list. */
export const purchaseDue = saleDue;

/**
 * An exact running sum: value() is the sum of every term added, rounded once (the terms are kept
 * as non-overlapping partial sums), so it does not depend on the order of the terms, and a term
 * added with sign -1 takes exactly that term back out. Terms that are not finite are counted
 * apart: a NaN term makes the sum NaN until it is taken back out.
 */
export class Sum {
  constructor() {
    this.v = 0;            // the sum while every addition so far was exact
    this.partials = null;  // else the non-overlapping partial sums, smallest first
    this.nan = 0;
    this.inf = 0;          // +Infinity terms minus their removals
    this.ninf = 0;         // -Infinity terms minus their removals
  }

  add(term, sign = 1) {
    if (!Number.isFinite(term)) {
      if (Number.isNaN(term)) this.nan += sign;
      else if (term > 0) this.inf += sign;
      else this.ninf += sign;
      return this;
    }
    let x = sign < 0 ? -term : term;
    if (this.partials === null) {
      // The rounding error of v + x, found exactly; sums of whole taka never have one.
      const v = this.v;
      const hi = v + x;
      const b = hi - v;
      const lo = (v - (hi - b)) + (x - b);
      if (lo === 0) this.v = hi;
      else this.partials = [lo, hi];
      return this;
    }
    const p = this.partials;
    let i = 0;
    for (let j = 0; j < p.length; j++) {
      let y = p[j];
      if (Math.abs(x) < Math.abs(y)) { const t = x; x = y; y = t; }
      const hi = x + y;
      const lo = y - (hi - x);
      if (lo !== 0) p[i++] = lo;
      x = hi;
    }
    p.length = i;
    if (x !== 0 || i === 0) p.push(x);
    return this;
  }

  value() {
    if (this.nan > 0 || (this.inf > 0 && this.ninf > 0)) return NaN;
    if (this.inf > 0) return Infinity;
    if (this.ninf > 0) return -Infinity;
    const p = this.partials;
    if (p === null) return this.v === 0 ? 0 : this.v;
    let n = p.length;
    if (n === 0) return 0;
    let hi = p[--n];
    let lo = 0;
    while (n > 0) {
      const x = hi;
      const y = p[--n];
      hi = x + y;
      lo = y - (hi - x);
      if (lo !== 0) break;
    }
    // Round half to even across the partials that were not added in.
    if (n > 0 && ((lo < 0 && p[n - 1] < 0) || (lo > 0 && p[n - 1] > 0))) {
      const y = lo * 2;
      const x = hi + y;
      if (y === x - hi) hi = x;
    }
    return hi === 0 ? 0 : hi;
  }
}

const records = (doc, k) => (doc && Array.isArray(doc[k]) ? doc[k] : []);

/** The present stock of product id: opening + bought - sold + customer returns - supplier returns
 *  + adjustments. */
export function productStock(id, doc = state) {
  const p = records(doc, 'products').find((r) => r.id === id);
  const opening = p ? num(p.openingStock) : 0;
  const bought = new Sum();
  for (const r of records(doc, 'purchases')) if (r.productId === id) bought.add(num(r.qty));
  const sold = new Sum();
  for (const s of records(doc, 'sales')) {
    if (s.status === CANCELLED || !Array.isArray(s.items)) continue;
    for (const it of s.items) if (it.productId === id) sold.add(num(it.qty));
  }
  const back = new Sum();
  const out = new Sum();
  for (const r of records(doc, 'returns')) {
    if (r.productId !== id) continue;
    if (r.type === 'customer') back.add(num(r.qty));
    else if (r.type === 'supplier') out.add(num(r.qty));
  }
  const adjusted = new Sum();
  for (const r of records(doc, 'adjustments')) if (r.productId === id) adjusted.add(num(r.qty));
  return opening + bought.value() - sold.value() + back.value() - out.value() + adjusted.value();
}

/** True when a sale line or return carries a unit cost of its own (recorded at sale time). */
export const hasCost = (r) => r.cost !== undefined && r.cost !== null && r.cost !== '';

/** The unit cost of a sale line: its own when it carries one (a line of a stored sale), else the
 *  present purchase price of its product (0 without one): what a new line records at sale time. */
export function unitCost(line, products = records(state, 'products')) {
  if (hasCost(line)) return num(line.cost);
  const p = products.find((x) => x.id === line.productId);
  return p ? num(p.purchasePrice) : 0;
}

/** The method by which money of a record moved: its `method`, ক্যাশ for a record that names none. */
export const methodOf = (r) => (r && r.method ? String(r.method) : DEFAULT_METHOD);

/**
 * How the money of return r was settled:
 *   'exchange' written by an exchange: settled inside that bill
 *   'balance'  put on the party's balance (r.settle 'balance' with a party)
 *   'money'    paid back by r's method (a customer return bound to no bill: ক্যাশ)
 *   'none'     a supplier return bound to nothing: off purchases only
 */
export function returnSettle(r) {
  if (r.exchangeSaleId) return 'exchange';
  if (r.settle === 'balance' && r.partyId) return 'balance';
  if (r.settle === 'money' || r.type === 'customer') return 'money';
  return 'none';
}

// The first record of each id in list: its opening balance.
function openings(doc, list) {
  const m = new Map();
  for (const r of records(doc, list)) if (!m.has(r.id)) m.set(r.id, num(r.openingBalance));
  return m;
}

/** What customer id owes the shop: opening balance, unpaid rest of its non-cancelled sales, less
 *  its payments and the returns put on its balance (negative: an advance held for it). */
export function customerDue(id, doc = state) {
  const owed = new Sum();
  owed.add(openings(doc, 'customers').get(id) ?? 0);
  for (const s of records(doc, 'sales')) {
    if (s.customerId === id && s.status !== CANCELLED) owed.add(saleDue(s));
  }
  const paid = new Sum();
  for (const p of records(doc, 'payments')) {
    if (p.type === 'customer' && p.partyId === id) paid.add(num(p.amount));
  }
  for (const r of records(doc, 'returns')) {
    if (r.type === 'customer' && r.partyId === id && returnSettle(r) === 'balance') paid.add(num(r.amount));
  }
  return owed.value() - paid.value();
}

/** What the shop owes supplier id: opening balance, unpaid rest of every purchase from it, less
 *  its payments and the returns sent to it that it did not pay back in money. */
export function supplierDue(id, doc = state) {
  const owed = new Sum();
  owed.add(openings(doc, 'suppliers').get(id) ?? 0);
  for (const r of records(doc, 'purchases')) {
    if (r.supplierId === id) owed.add(purchaseDue(r));
  }
  const paid = new Sum();
  for (const p of records(doc, 'payments')) {
    if (p.type === 'supplier' && p.partyId === id) paid.add(num(p.amount));
  }
  for (const r of records(doc, 'returns')) {
    if (r.type === 'supplier' && r.partyId === id && returnSettle(r) === 'balance') paid.add(num(r.amount));
  }
  return owed.value() - paid.value();
}

/** Low by the product's own minimum (dashboard, product cards, stock table). */
export function isLow(product, stock) {
  return stock <= num(product && product.minStock);
}

/** Low by the status panel's rule: the product's minimum, or the shop's lowStock when that is 0 or empty. */
export function isLowPanel(product, stock, settings = state.settings) {
  const own = num(product && product.minStock);
  return stock <= (own === 0 ? num(settings && settings.lowStock) : own);
}

// ---- the accumulators: what the records add up to -------------------------------------------------

/** Accumulators of one product id, or of one party id, or of one day's sales. */
// `items` counts the sale lines, customer returns and adjustments of the product that carry no
// unit cost of their own (their cost is the product's present price); `priced` their quantity as
// goods that left (an adjustment's quantity with its sign turned).
// `S` is the class of their sums: Sum for the figures in memory, Tally for the kept ones.
function productAcc(S) {
  return {
    opening: 0, price: 0, bought: new S(), sold: new S(), back: new S(), out: new S(), adjusted: new S(), items: 0, priced: new S(),
  };
}
function partyAcc(S) {
  return { owed: new S(), paid: new S() };
}
// The sales of a day are gathered for the figures in memory only: a count by the kept figures'
// rule keeps no record alive (a restore counts years of sales it does not hold).
function dayAcc(S) {
  return { bills: 0, count: 0, total: new S(), due: new S(), records: S === Tally ? null : new Set() };
}
function accOf(map, id, make, S) {
  let a = map.get(id);
  if (a === undefined) {
    a = make(S);
    map.set(id, a);
  }
  return a;
}
// A sum of acc's class, for accOf.
const sumOf = (S) => new S();

// The lists whose records enter the accumulators.
const COUNTED = ['products', 'purchases', 'sales', 'returns', 'payments', 'expenses', 'adjustments'];

function emptyAccounts(S = Sum) {
  return {
    S,
    byProduct: new Map(),
    byCustomer: new Map(),
    bySupplier: new Map(),
    byDay: new Map(),
    purchases: new S(),
    purchaseReturns: new S(),
    sales: new S(),
    returns: new S(),
    paidWithSales: new S(),
    dueCollected: new S(),
    refunds: new S(),
    vat: new S(),
    costFixed: new S(),  // cost of goods of the lines and returns that carry their unit cost
    adjustFixed: new S(), // cost of the goods adjustments took out (less what they found) that carry their unit cost
    expenses: new S(),
    methods: new Map(),    // method -> the money taken in by it
    methodDays: new Map(), // date -> Map(method -> the money taken in by it that day)
  };
}

/**
 * The money a record of `list` took in, by method: `add(method, amount)` for each term (a sale
 * not cancelled by what it was paid with, by its parts when it names several; a customer payment;
 * a customer return paid back in money, negative). The one rule of the report's money by method.
 */
export function moneyIn(list, r, add) {
  if (list === 'sales') {
    if (r.status === CANCELLED) return;
    // A sale paid by one method (nearly all) is read without saleMethods' list of parts.
    if (Array.isArray(r.methods) && r.methods.length > 1) for (const part of saleMethods(r)) add(part.method, part.amount);
    else add(methodOf(r), Number(r.paid) || 0);
  } else if (list === 'payments') {
    if (r.type === 'customer') add(methodOf(r), Number(r.amount) || 0);
  } else if (list === 'returns') {
    if (r.type === 'customer' && returnSettle(r) === 'money') add(methodOf(r), -(Number(r.amount) || 0));
  }
}

// Adds (sign 1) or takes back (sign -1) the money record r took in by method, in all and on its day.
function countMethods(acc, list, r, sign) {
  moneyIn(list, r, (method, amount) => {
    accOf(acc.methods, method, sumOf, acc.S).add(amount, sign);
    accOf(accOf(acc.methodDays, r.date, newMap, null), method, sumOf, acc.S).add(amount, sign);
  });
}
const newMap = () => new Map();

// Adds (sign 1) or takes back (sign -1) what record r of list contributes. Products are not
// counted here (build, syncProducts).
function count(acc, list, r, sign) {
  countMethods(acc, list, r, sign);
  switch (list) {
    case 'purchases':
      accOf(acc.byProduct, r.productId, productAcc, acc.S).bought.add(num(r.qty), sign);
      accOf(acc.bySupplier, r.supplierId, partyAcc, acc.S).owed.add(purchaseDue(r), sign);
      acc.purchases.add(num(r.total), sign);
      break;
    case 'sales': {
      const day = accOf(acc.byDay, r.date, dayAcc, acc.S);
      day.bills += sign;
      if (day.records !== null) {
        if (sign > 0) day.records.add(r);
        else day.records.delete(r);
      }
      if (r.status === CANCELLED) break;
      const due = saleDue(r);
      acc.sales.add(num(r.total), sign);
      acc.sales.add(num(r.returned), sign);
      acc.paidWithSales.add(num(r.paid), sign);
      acc.vat.add(num(r.vat), sign);
      accOf(acc.byCustomer, r.customerId, partyAcc, acc.S).owed.add(due, sign);
      day.count += sign;
      day.total.add(num(r.total), sign);
      day.due.add(due, sign);
      const items = r.items;
      if (!Array.isArray(items)) break;
      for (let i = 0; i < items.length; i++) {
        const it = items[i];
        const q = num(it.qty);
        const a = accOf(acc.byProduct, it.productId, productAcc, acc.S);
        a.sold.add(q, sign);
        if (hasCost(it)) acc.costFixed.add(num(it.cost) * q, sign);
        else {
          a.items += sign;
          a.priced.add(q, sign);
        }
      }
      break;
    }
    case 'returns': {
      const q = num(r.qty);
      const amount = num(r.amount);
      const a = accOf(acc.byProduct, r.productId, productAcc, acc.S);
      const settle = returnSettle(r);
      if (r.type === 'customer') {
        a.back.add(q, sign);
        acc.returns.add(amount, sign);
        acc.vat.add(-num(r.vat), sign);
        if (hasCost(r)) acc.costFixed.add(-num(r.cost) * q, sign);
        else {
          a.items += sign;
          a.priced.add(-q, sign);
        }
        if (settle === 'balance') accOf(acc.byCustomer, r.partyId, partyAcc, acc.S).paid.add(amount, sign);
        else if (settle === 'money') acc.refunds.add(amount, sign);
      } else if (r.type === 'supplier') {
        a.out.add(q, sign);
        acc.purchaseReturns.add(amount, sign);
        if (settle === 'balance') accOf(acc.bySupplier, r.partyId, partyAcc, acc.S).paid.add(amount, sign);
      }
      break;
    }
    case 'payments':
      if (r.type === 'customer') {
        accOf(acc.byCustomer, r.partyId, partyAcc, acc.S).paid.add(num(r.amount), sign);
        acc.dueCollected.add(num(r.amount), sign);
      } else if (r.type === 'supplier') accOf(acc.bySupplier, r.partyId, partyAcc, acc.S).paid.add(num(r.amount), sign);
      break;
    case 'expenses':
      acc.expenses.add(num(r.amount), sign);
      break;
    case 'adjustments': {
      const q = num(r.qty);
      const a = accOf(acc.byProduct, r.productId, productAcc, acc.S);
      a.adjusted.add(q, sign);
      if (hasCost(r)) acc.adjustFixed.add(-num(r.cost) * q, sign);
      else {
        a.adjustPriced ??= new acc.S();
        a.adjustPriced.add(-q, sign);
      }
      break;
    }
    default:
  }
}

// One pass over every record of doc; with `keep`, over the records it keeps (a period's).
function build(doc, keep = null, S = Sum) {
  const acc = emptyAccounts(S);
  // The first product of an id gives its opening stock and purchase price. A period's pass makes
  // the accumulators of the products its records name only, and prices them afterwards.
  if (!keep) {
    for (const p of records(doc, 'products')) {
      if (acc.byProduct.has(p.id)) continue;
      const a = accOf(acc.byProduct, p.id, productAcc, acc.S);
      a.opening = num(p.openingStock);
      a.price = num(p.purchasePrice);
    }
  }
  for (const list of COUNTED) {
    if (list === 'products') continue;
    if (keep) {
      for (const r of records(doc, list)) if (keep(r)) count(acc, list, r, 1);
    } else for (const r of records(doc, list)) count(acc, list, r, 1);
  }
  if (keep) {
    const seen = new Set();
    for (const p of records(doc, 'products')) {
      if (seen.has(p.id)) continue;
      seen.add(p.id);
      const a = acc.byProduct.get(p.id);
      if (a) {
        a.opening = num(p.openingStock);
        a.price = num(p.purchasePrice);
      }
    }
  }
  return acc;
}

// ---- the accumulators of the document in memory, kept up to date ----------------------------------

// { doc, acc, lists: Map(list -> { arr, length }) } for the document `state` at the last pass and
// every change since; null when the next figures() must make a pass.
let kept = null;
// Every record changed in memory counts here, so figures kept of `state` know they are stale.
let changes = 0;

function lengths(doc) {
  const lists = new Map();
  for (const k of COUNTED) lists.set(k, { arr: doc[k], length: Array.isArray(doc[k]) ? doc[k].length : 0 });
  return lists;
}

// Brings the opening stock and purchase price of every product id up to date with the products
// list (a cheap look at each product; an edit made in place is seen too). The cost of the lines
// without a unit cost of their own is their quantity times this price, taken when the figures are
// read, so a new price needs no pass.
function syncProducts(acc, doc) {
  const seen = new Set();
  for (const p of records(doc, 'products')) {
    if (seen.has(p.id)) continue;
    seen.add(p.id);
    const a = accOf(acc.byProduct, p.id, productAcc, acc.S);
    a.price = num(p.purchasePrice);
    a.opening = num(p.openingStock);
  }
  for (const [id, a] of acc.byProduct) {
    if (seen.has(id)) continue;
    a.price = 0;
    a.opening = 0;
  }
  return true;
}

// The accumulators of `state`: the kept ones while every counted list is the array, of the
// length, that the changes left (a list replaced or grown behind the store's back makes a new pass).
// While the page holds the dated lists only from a date, a pass over them would count part of the
// shop: the accumulators are kept as they are and made again from the storage's figures
// (`behind`, the store's), which draws the page again once they are in.
function keptAccounts() {
  if (kept && kept.doc === state) {
    let same = !kept.stale;
    for (const [k, seen] of kept.lists) {
      if (state[k] !== seen.arr || (Array.isArray(state[k]) ? state[k].length : 0) !== seen.length) { same = false; break; }
    }
    if (!same && heldFrom() !== null) {
      kept.lists = lengths(state);
      kept.stale = false;
      figuresBehind();
      same = true;
    }
    if (same && syncProducts(kept.acc, state)) return kept.acc;
  }
  kept = { doc: state, acc: build(state), lists: lengths(state) };
  return kept.acc;
}

// While true, a record changed in memory is not counted (another window's, whose figures the
// storage tells): only the lists' lengths and each day's bills follow it.
let uncounted = false;

// A record of `list` changed in memory: `before` the records it replaced or removed, `after` the
// record put (null for a removal). Products are brought up to date when the figures are read.
function changed(list, before, after) {
  changes += 1;
  if (!kept || kept.doc !== state || !kept.lists.has(list)) return;
  const seen = kept.lists.get(list);
  const arr = state[list];
  const length = Array.isArray(arr) ? arr.length : 0;
  if (seen.length - before.length + (after ? 1 : 0) !== length) {
    if (heldFrom() === null) kept = null;
    else kept.stale = true;
    return;
  }
  seen.arr = arr;
  seen.length = length;
  if (list === 'products') return;
  if (uncounted) {
    if (list !== 'sales' || kept.acc.billsLater) return;
    for (const r of before) kept.acc.byDay.get(r.date)?.records.delete(r);
    if (after) accOf(kept.acc.byDay, after.date, dayAcc, kept.acc.S).records.add(after);
    return;
  }
  for (const r of before) count(kept.acc, list, r, -1);
  if (after) count(kept.acc, list, after, 1);
}

watch(changed);

// ---- the figures kept with the shop ---------------------------------------------------------------
//
// The storage keeps the accumulators beside the records (one integer per key, brought up to date
// in each save's transaction), so a start reads them instead of making a pass over years of
// records. A kept figure counts 1/10000 units (taka, pieces; a count of bills times 10000), each
// term rounded on its own: the exact integer sum of rounded terms, whatever their order, which a
// recount by the same rule gives again. Its key is the text JSON.stringify([kind, field, id]):
// kind `p` product, `c` customer, `s` supplier, `d` day (id: the sale's date as stored), `t` the
// totals (id null), `m` the money taken in by the method `field` in all (id null), `md` by that
// method on the day id (the record's date as stored). A product's opening stock and purchase
// price are read from the products. The row `RULES_KEY` names the version of these rules: a
// count writes it, a batch's deltas never do, so figures kept by an earlier version's rules
// (without it, or with another) are not taken for complete: the page counts them again.

/** A kept figure in the making: the integer sum of each term's 1/10000 units, rounded one by one.
 *  A term that is not finite, or a sum beyond the exact integers, makes it unusable (`bad`). */
export class Tally {
  constructor() {
    this.units = 0;
    this.bad = false;
  }

  add(term, sign = 1) {
    const units = this.units + Math.round(term * 1e4) * sign;
    if (Number.isSafeInteger(units)) this.units = units;
    else this.bad = true;
    return this;
  }

  value() {
    return this.units / 1e4;
  }
}

const UNITS = 1e4;
// The fields of each kind that are counts (integers in memory) rather than sums.
const COUNTS = new Set(['items', 'bills', 'count']);
const KINDS = [['p', 'byProduct'], ['c', 'byCustomer'], ['s', 'bySupplier'], ['d', 'byDay']];
const TOTALS = ['purchases', 'purchaseReturns', 'sales', 'returns', 'paidWithSales', 'dueCollected', 'refunds', 'vat', 'costFixed', 'adjustFixed', 'expenses'];
const figureKey = (kind, field, id) => JSON.stringify([kind, field, id === undefined ? null : id]);

/** The version of the rules the kept figures are counted by (2: the money by method kept too). */
export const FIGURE_RULES = 2;
export const RULES_KEY = figureKey('v', 'rules', null);
const RULES_ROW = [RULES_KEY, FIGURE_RULES * UNITS];
// The rows of a count, marked with the rules they were counted by (null stays null).
const marked = (rows) => (rows ? [...rows, RULES_ROW] : null);

// The rows [[key, units]] of accumulators made of tallies (none zero; ids that write the same key,
// undefined and null, added together), or null when a term could not be counted.
function tallyRows(acc) {
  const rows = new Map();
  let bad = false;
  const add = (key, v) => {
    if (v instanceof Tally) {
      if (v.bad) bad = true;
      v = v.units;
    } else if (typeof v === 'number') v *= UNITS;
    else return;
    if (v !== 0) rows.set(key, (rows.get(key) || 0) + v);
  };
  for (const [kind, map] of KINDS) {
    for (const [id, a] of acc[map]) {
      for (const field of Object.keys(a)) {
        if (field === 'opening' || field === 'price' || field === 'records') continue;
        add(figureKey(kind, field, id), a[field]);
      }
    }
  }
  for (const field of TOTALS) add(figureKey('t', field, null), acc[field]);
  for (const [method, v] of acc.methods) add(figureKey('m', method, null), v);
  for (const [day, byMethod] of acc.methodDays) for (const [method, v] of byMethod) add(figureKey('md', method, day), v);
  const out = [...rows].filter(([, v]) => v !== 0);
  return bad || out.some(([, v]) => !Number.isSafeInteger(v)) ? null : out;
}

/**
 * What a save changes of the kept figures: changes [{ list, before: record|null, after:
 * record|null }] (a record's stored version and its version now) -> [[key, delta], ...] without
 * zero deltas, or null when a delta cannot be counted (a term not finite). Products add nothing
 * here.
 */
export function figureDeltas(changes) {
  const acc = emptyAccounts(Tally);
  for (const { list, before, after } of changes) {
    if (list === 'products') continue;
    if (before) count(acc, list, before, -1);
    if (after) count(acc, list, after, 1);
  }
  return tallyRows(acc);
}

/** The rows a pass over doc makes by the kept figures' rule (null when a term cannot be counted). */
function countedRows(doc) {
  return marked(tallyRows(build(doc, null, Tally)));
}

/**
 * A count of a shop's records fed in pieces, by the kept figures' rule: `add(list, record)` for
 * every record (products add nothing), then `rows()`: what recountFigures would make of them all
 * ([[key, units]], null when a term cannot be counted). No record is kept.
 */
export function figuresCounter() {
  const acc = emptyAccounts(Tally);
  return {
    add(list, r) {
      if (list !== 'products') count(acc, list, r, 1);
    },
    rows: () => marked(tallyRows(acc)),
  };
}

/**
 * Makes the accumulators of the document in memory from the kept figures `rows` ([[key, units]])
 * instead of a pass: each sum starts at its value, each count at its integer; the bills of each
 * day are the sales held in memory. False (and nothing changed) when a row is not one of ours,
 * or the rows were not counted by these rules (`RULES_KEY` missing).
 */
export function seedFigures(rows) {
  if (!rows.some((row) => Array.isArray(row) && row[0] === RULES_KEY)) return false;
  const acc = emptyAccounts(Sum);
  for (const row of rows) if (!setFigure(acc, row, false)) return false;
  // Each day's bills are gathered from the sales in memory when first asked for (salesOn).
  acc.billsLater = true;
  kept = { doc: state, acc, lists: lengths(state) };
  return true;
}

const MAKERS = { p: productAcc, c: partyAcc, s: partyAcc, d: dayAcc };
const MAPS = new Map(KINDS);

// Sets (add false) or adds to (add true) the figure of a kept row [key, units] in acc; false when
// the row is not one of ours.
function setFigure(acc, row, add) {
  let kind;
  let field;
  let id;
  try {
    [kind, field, id] = JSON.parse(row[0]);
  } catch {
    return false;
  }
  const value = row[1] / UNITS;
  if (!Number.isFinite(value) || typeof field !== 'string') return false;
  if (kind === 'v') return row[0] === RULES_KEY && row[1] === RULES_ROW[1];
  if (kind === 'm' || kind === 'md') {
    if (kind === 'm' && id !== null) return false;
    // A key's null id is a record's missing date, as for the days.
    const map = kind === 'm' ? acc.methods : accOf(acc.methodDays, id === null ? undefined : id, newMap, null);
    if (add && map.has(field)) map.get(field).add(value);
    else map.set(field, new Sum().add(value));
    return true;
  }
  let into;
  if (kind === 't') into = acc;
  // A key's null id is a record's missing field, as the pass counts it (JSON writes both null).
  else if (MAPS.has(kind)) {
    const map = acc[MAPS.get(kind)];
    const key = id === null ? undefined : id;
    // A figure back to nothing (a day whose bills were all deleted) makes no accumulator.
    if (value === 0 && !map.has(key)) return true;
    into = accOf(map, key, MAKERS[kind], Sum);
  } else return false;
  if (COUNTS.has(field)) into[field] = add ? (into[field] || 0) + value : value;
  else if (kind === 't' ? TOTALS.includes(field) : field !== 'opening' && field !== 'price' && field !== 'records') {
    if (add && into[field]) into[field].add(value);
    else into[field] = new Sum().add(value);
  } else return false;
  return true;
}

/**
 * Another window's change drawn in while the page holds part of the records: `apply()` places its
 * records without counting them, then the figures it changed are set (`rows` [[key, units]], their
 * values now, as the storage keeps them) or added (`add`: the batch's deltas). `mine` ([[key,
 * delta]]) are the page's own changes not yet stored, added over what the storage keeps. With
 * `whole`, `rows` are every kept figure: the accumulators are made of them. False when a row is
 * not one of ours (the caller then reads the shop again).
 */
export function figuresFrom(apply, rows, { add = false, whole = false, mine = [] } = {}) {
  uncounted = true;
  try {
    apply();
  } finally {
    uncounted = false;
  }
  if (!kept || kept.doc !== state) return false;
  if (whole && !seedFigures(rows)) return false;
  if (!whole) for (const row of rows) if (!setFigure(kept.acc, row, add)) return false;
  // The page's own deltas over the figures set here (those only added to hold them already).
  const set = add ? new Set() : new Set(rows.map(([key]) => key));
  for (const [key, d] of mine) if ((whole || set.has(key)) && !setFigure(kept.acc, [key, d], true)) return false;
  return true;
}

/** The page drops its older records (`drop()`, the store's holdFrom): the accumulators are made
 *  (or kept) of every record first, and stay; the lists stand as drop() left them. */
export function heldLists(drop) {
  keptAccounts();
  drop();
  kept.lists = lengths(state);
  kept.stale = false;
}

/** A record the page did not hold was changed or removed: its stored version `old` is taken
 *  back from the accumulators (the store places the new one as any other). */
export function takenBack(list, old) {
  if (kept && kept.doc === state && list !== 'products' && !uncounted) count(kept.acc, list, old, -1);
}

// The bills of each day of seeded accumulators, gathered from the sales of `state` (which every
// change since has reached too).
function gatherBills(acc) {
  for (const d of acc.byDay.values()) d.records.clear();
  for (const s of records(state, 'sales')) accOf(acc.byDay, s.date, dayAcc, Sum).records.add(s);
  acc.billsLater = false;
}

/**
 * A recount of doc's figures (default: the document in memory) by the kept figures' rule:
 * { rows: [[key, units]] (null when a term cannot be counted), differ: [[key, kept, counted]] }
 * against `keptRows` (the storage's, as its `figures()` reads them).
 */
export function recountFigures(doc = state, keptRows = []) {
  const rows = countedRows(doc);
  const differ = [];
  if (rows) {
    const keptMap = new Map(keptRows || []);
    const counted = new Map(rows);
    for (const [key, v] of counted) if ((keptMap.get(key) || 0) !== v) differ.push([key, keptMap.get(key) || 0, v]);
    for (const [key, v] of keptMap) if (!counted.has(key) && v !== 0) differ.push([key, v, 0]);
  }
  return { rows, differ };
}

keepFigures({
  deltas: figureDeltas,
  seed: seedFigures,
  recount: (doc) => recountFigures(doc).rows,
  counter: figuresCounter,
  held: heldLists,
  from: figuresFrom,
  outside: takenBack,
});

/** The sales of `doc` dated `day` (any status), in no order: for the document in memory from the
 *  kept accounts, so a day's money does not read years of bills. */
export function salesOn(doc, day) {
  if (doc === state && doc) {
    const acc = keptAccounts();
    if (acc.billsLater) gatherBills(acc);
    const d = acc.byDay.get(day);
    return d ? [...d.records] : [];
  }
  return records(doc, 'sales').filter((s) => s && s.date === day);
}

/**
 * The money the document in memory took in by method (`moneyIn`'s rule), from the accumulators:
 * Map method -> amount, of every record for all-time (`from` empty), else of the records dated
 * from `from` to `to` (texts YYYY-MM-DD, both included). No record is read.
 */
export function methodFigures(from = '', to = '') {
  const acc = keptAccounts();
  const out = new Map();
  if (!from) {
    for (const [method, v] of acc.methods) out.set(method, v.value());
    return out;
  }
  const sums = new Map();
  for (const [date, byMethod] of acc.methodDays) {
    if (typeof date !== 'string' || date < from || date > to) continue;
    for (const [method, v] of byMethod) accOf(sums, method, sumOf, Sum).add(v.value());
  }
  for (const [method, v] of sums) out.set(method, v.value());
  return out;
}

/** The dates after `day` on which the document in memory has sales (any status), in no order. */
export function saleDatesAfter(day) {
  const out = [];
  for (const [date, d] of keptAccounts().byDay) if (d.bills !== 0 && typeof date === 'string' && date > day) out.push(date);
  return out;
}

// The sales of each day: Map date -> { bills (any status), count, total, due (not cancelled) }.
function dayFigures(byDay) {
  const days = new Map();
  for (const [date, d] of byDay) days.set(date, { bills: d.bills, count: d.count, total: d.total.value(), due: d.due.value() });
  return days;
}

// The money figures that the accumulators add up to (of the whole document, or of a period's records).
function moneyTotals(acc) {
  const cost = new Sum().add(acc.costFixed.value());
  const lost = new Sum().add(acc.adjustFixed.value());
  for (const a of acc.byProduct.values()) {
    if (a.items !== 0) cost.add(a.price * a.priced.value());
    if (a.adjustPriced) lost.add(a.price * a.adjustPriced.value());
  }
  const costOfGoods = cost.value();
  const adjustmentsCost = lost.value();
  const salesTotal = acc.sales.value();
  const returnsTotal = acc.returns.value();
  const netSales = salesTotal - returnsTotal;
  const vatTotal = acc.vat.value();
  const expensesTotal = acc.expenses.value();
  const refundsTotal = acc.refunds.value();
  return {
    salesTotal,
    returnsTotal,
    netSales,
    vatTotal,
    refundsTotal,
    paidWithSales: acc.paidWithSales.value(),
    dueCollected: acc.dueCollected.value(),
    collectedTotal: acc.paidWithSales.value() + acc.dueCollected.value() - refundsTotal,
    purchasesTotal: acc.purchases.value() - acc.purchaseReturns.value(),
    purchaseReturnsTotal: acc.purchaseReturns.value(),
    expensesTotal,
    costOfGoods,
    adjustmentsCost,
    profit: netSales - vatTotal - costOfGoods - expensesTotal - adjustmentsCost,
  };
}

/**
 * The money figures of the records dated from `from` to `to` (texts YYYY-MM-DD, both included):
 * those of figures() counted over that period's sales, returns, purchases, payments, expenses and
 * adjustments alone (one pass over the records), with the period's `days` (Map date ->
 * { bills, count, total, due } of its sales) and `soldOf(id)` (quantity sold less what customers
 * brought back). The cost of a line without a unit cost of its own is the present purchase price.
 */
export function periodFigures(doc, from, to) {
  // The periods of the document in memory are kept until a record changes (switching back to a
  // period asked before costs nothing).
  const mark = doc === state ? `${changes}|${COUNTED.map((k) => (Array.isArray(doc[k]) ? doc[k].length : 0)).join(',')}` : null;
  if (mark !== null) {
    if (periods.doc !== doc || periods.mark !== mark) Object.assign(periods, { doc, mark, answers: new Map() });
    const known = periods.answers.get(`${from}|${to}`);
    if (known) return known;
  }
  const answer = countPeriod(doc, from, to);
  if (mark !== null) periods.answers.set(`${from}|${to}`, answer);
  return answer;
}
const periods = { doc: null, mark: null, answers: new Map() };

function countPeriod(doc, from, to) {
  const acc = build(doc, (r) => typeof r.date === 'string' && r.date >= from && r.date <= to);
  const days = dayFigures(acc.byDay);
  const soldOf = (id) => {
    const a = acc.byProduct.get(id);
    return a === undefined ? 0 : a.sold.value() - a.back.value();
  };
  const adjustedOf = (id) => {
    const a = acc.byProduct.get(id);
    return a === undefined ? 0 : a.adjusted.value();
  };
  return { from, to, ...moneyTotals(acc), days, soldOf, adjustedOf };
}

/**
 * Every figure of the status panel, dashboard and report page for doc (default: the document in
 * memory, from the accumulators kept up to date; any other document in one pass over its
 * records). `day` is the date that today's figures compare with.
 *
 * Returns:
 *   stockOf(id), customerDueOf(id), supplierDueOf(id), soldOf(id), netSoldOf(id) (less what
 *   customers brought back)   per-record figures (numbers)
 *   days                               Map date -> { bills, count, total, due } of the sales
 *   productCount, totalStock
 *   salesTotal (bills, with the goods an exchange took back), returnsTotal (customer returns),
 *   netSales, vatTotal (VAT of the net sales: not income), refundsTotal (returns paid back in money),
 *   paidWithSales, dueCollected (customer payments),
 *   collectedTotal (paid with sales + dues collected - refunds), purchasesTotal (less supplier
 *   returns), purchaseReturnsTotal, expensesTotal, costOfGoods, adjustmentsCost (the cost of the
 *   goods adjustments took out, less what they found), profit (net sales - VAT - cost - expenses
 *   - adjustments)
 *   customerDuesTotal, supplierDuesTotal         positive balances (what is owed)
 *   customerAdvanceTotal, supplierAdvanceTotal   negative balances (advances held), as positive amounts
 *   todaySales { count, total, due } (non-cancelled sales dated day), todayBillCount (any status)
 *   lowStockPanelCount                 status panel's count (minStock, else settings.lowStock)
 *   lowStockCount, lowStockProducts    dashboard's count and list [{ product, stock }] (minStock alone)
 *   bestSellers                        first 8 products by quantity sold [{ product, qty }]
 *   categorySummary                    [{ category, stock }] in order of first appearance
 *
 * The per-record figures are those of productStock, customerDue and supplierDue, to the last bit.
 */
export function figures(doc = state, day = today()) {
  const acc = doc === state && doc ? keptAccounts() : build(doc);
  const settings = (doc && doc.settings) || {};
  const products = records(doc, 'products');
  const { byProduct, byCustomer, bySupplier } = acc;

  const customerOpening = openings(doc, 'customers');
  const supplierOpening = openings(doc, 'suppliers');
  const stockOf = (id) => {
    const a = byProduct.get(id);
    return a === undefined ? 0 : a.opening + a.bought.value() - a.sold.value() + a.back.value() - a.out.value() + a.adjusted.value();
  };
  const dueOf = (map, opening) => (id) => {
    const a = map.get(id);
    const o = opening.get(id) ?? 0;
    if (a === undefined) return o;
    if (o === 0) return a.owed.value() - a.paid.value();
    return new Sum().add(o).add(a.owed.value()).add(a.paid.value(), -1).value();
  };
  const customerDueOf = dueOf(byCustomer, customerOpening);
  const supplierDueOf = dueOf(bySupplier, supplierOpening);
  const soldOf = (id) => {
    const a = byProduct.get(id);
    return a === undefined ? 0 : a.sold.value();
  };

  let productCount = 0;
  let totalStock = 0;
  let lowStockPanelCount = 0;
  let lowStockCount = 0;
  for (const p of products) {
    productCount++;
    const stock = stockOf(p.id);
    totalStock += stock;
    if (isLowPanel(p, stock, settings)) lowStockPanelCount++;
    if (isLow(p, stock)) lowStockCount++;
  }
  // The lists are made when first asked for (the dashboard and report page; not the status panel
  // drawn after each save).
  const once = (make) => {
    let made;
    return () => (made === undefined ? (made = make()) : made);
  };
  const lowStockProducts = once(() => products.map((p) => ({ product: p, stock: stockOf(p.id) })).filter((l) => isLow(l.product, l.stock)));
  // Array.prototype.sort is stable: equal quantities keep the order of the products list.
  // Net of what customers brought back.
  const netSoldOf = (id) => {
    const a = byProduct.get(id);
    return a === undefined ? 0 : a.sold.value() - a.back.value();
  };
  const bestSellers = once(() => products.map((p) => ({ product: p, qty: netSoldOf(p.id) })).sort((a, b) => b.qty - a.qty).slice(0, 8));
  const categorySummary = once(() => {
    // One line per category in whichever spelling its products store it, named as the value
    // set writes it (a category outside the set by its first product's spelling).
    const byCategory = new Map();
    for (const p of products) {
      const key = canonical(p.category);
      const line = byCategory.get(key);
      if (line) line.stock += stockOf(p.id);
      else byCategory.set(key, { category: setSpelling(PRODUCT_CATEGORIES, p.category), stock: stockOf(p.id) });
    }
    return Array.from(byCategory.values());
  });

  // What parties owe, and what is held for them as an advance, apart.
  const dues = (list, dueOf) => {
    let owed = 0;
    let advance = 0;
    for (const r of records(doc, list)) {
      const v = dueOf(r.id);
      if (v > 0) owed += v;
      else if (v < 0) advance -= v;
      else if (Number.isNaN(v)) owed = NaN;
    }
    return [owed, advance];
  };
  const [customerDuesTotal, customerAdvanceTotal] = dues('customers', customerDueOf);
  const [supplierDuesTotal, supplierAdvanceTotal] = dues('suppliers', supplierDueOf);

  const money = moneyTotals(acc);
  const d = acc.byDay.get(day);
  return {
    day,
    stockOf,
    customerDueOf,
    supplierDueOf,
    soldOf,
    netSoldOf,
    productCount,
    totalStock,
    ...money,
    customerDuesTotal,
    customerAdvanceTotal,
    supplierDuesTotal,
    supplierAdvanceTotal,
    todaySales: d ? { count: d.count, total: d.total.value(), due: d.due.value() } : { count: 0, total: 0, due: 0 },
    todayBillCount: d ? d.bills : 0,
    lowStockPanelCount,
    lowStockCount,
    get lowStockProducts() { return lowStockProducts(); },
    get bestSellers() { return bestSellers(); },
    get categorySummary() { return categorySummary(); },
    get days() { return dayFigures(acc.byDay); },
  };
}

// The figures a list can be filtered by (query.js): a sale's due, a party's balance, a low product.
defineValues({
  saleDue: () => saleDue,
  customerDue: (doc) => {
    const f = figures(doc);
    return (r) => f.customerDueOf(r.id);
  },
  supplierDue: (doc) => {
    const f = figures(doc);
    return (r) => f.supplierDueOf(r.id);
  },
  low: (doc) => {
    const f = figures(doc);
    return (r) => isLow(r, f.stockOf(r.id));
  },
});
