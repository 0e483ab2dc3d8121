// Every figure derived from the records: stock, balances, and the totals of the status panel,
// dashboard and report page. Nothing here is stored or cached; callers work the figures out
// afresh at each draw.
//
// What each record contributes:
//   product              + openingStock to its stock
//   purchase             + qty to stock; + (total - paid) to its supplier; purchases total
//   sale (not cancelled) - qty of each item from stock; + (total - paid) to its customer;
//                        sales, collected, cost of goods, best sellers, today's sales
//   sale (cancelled)     today's bill count only
//   return customer/supplier  + / - qty to stock; its amount enters no figure
//   payment customer/supplier - amount from the customer's / supplier's balance
//   expense              expenses total
// The records are cleaned where they come into memory (cleanRecords): every list element is a record.
import { state, CANCELLED } from './state.js';
import { num, today } from './ui/format.js';

/**
 * The due of a sale (what the buyer still owes on it): the difference of the stored total and
 * paid, counted 0 when either is missing or not a number. The one formula of every due column,
 * the printed bill and the balances.
 */
export const saleDue = (s) => num(s.total - s.paid);

const records = (doc, k) => (doc && Array.isArray(doc[k]) ? doc[k] : []);

/** The present stock of product id: opening + bought - sold + customer returns - supplier returns. */
export function productStock(id, doc = state) {
  const p = records(doc, 'products').find((r) => r.id === id);
  const opening = p ? num(p.openingStock) : 0;
  let bought = 0;
  for (const r of records(doc, 'purchases')) if (r.productId === id) bought += num(r.qty);
  let sold = 0;
  for (const s of records(doc, 'sales')) {
    if (s.status === CANCELLED || !Array.isArray(s.items)) continue;
    for (const it of s.items) if (it.productId === id) sold += num(it.qty);
  }
  let customerReturns = 0;
  let supplierReturns = 0;
  for (const r of records(doc, 'returns')) {
    if (r.productId !== id) continue;
    if (r.type === 'customer') customerReturns += num(r.qty);
    else if (r.type === 'supplier') supplierReturns += num(r.qty);
  }
  return opening + bought - sold + customerReturns - supplierReturns;
}

/** What customer id owes the shop: unpaid rest of its non-cancelled sales minus its payments. */
export function customerDue(id, doc = state) {
  let owed = 0;
  for (const s of records(doc, 'sales')) {
    if (s.customerId === id && s.status !== CANCELLED) owed += saleDue(s);
  }
  let paid = 0;
  for (const p of records(doc, 'payments')) {
    if (p.type === 'customer' && p.partyId === id) paid += num(p.amount);
  }
  return owed - paid;
}

/** What the shop owes supplier id: unpaid rest of every purchase from it minus its payments. */
export function supplierDue(id, doc = state) {
  let owed = 0;
  for (const r of records(doc, 'purchases')) {
    if (r.supplierId === id) owed += num(r.total - r.paid);
  }
  let paid = 0;
  for (const p of records(doc, 'payments')) {
    if (p.type === 'supplier' && p.partyId === id) paid += num(p.amount);
  }
  return owed - paid;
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

/** Accumulators of one product id, or of one party id, filled during the pass. */
function productAcc() {
  return { opening: 0, price: 0, bought: 0, sold: 0, back: 0, out: 0 };
}
function partyAcc() {
  return { owed: 0, paid: 0 };
}
function accOf(map, id, make) {
  let a = map.get(id);
  if (a === undefined) {
    a = make();
    map.set(id, a);
  }
  return a;
}

/**
 * Every figure of the status panel, dashboard and report page, in one pass over the records of
 * doc (default: the document in memory). `day` is the date that today's figures compare with.
 *
 * Returns:
 *   stockOf(id), customerDueOf(id), supplierDueOf(id), soldOf(id)   per-record figures (numbers)
 *   productCount, totalStock
 *   salesTotal, collectedTotal, purchasesTotal, expensesTotal, costOfGoods, profit
 *   customerDuesTotal, supplierDuesTotal
 *   todaySales { count, total, due } (non-cancelled sales dated day), todayBillCount (any status)
 *   lowStockPanelCount                 status panel's count (minStock, else settings.lowStock)
 *   lowStockCount, lowStockProducts    dashboard's count and list [{ product, stock }] (minStock alone)
 *   bestSellers                        first 8 products by quantity sold [{ product, qty }]
 *   categorySummary                    [{ category, stock }] in order of first appearance
 *
 * Each accumulator adds in list order from 0, as productStock, customerDue and supplierDue do,
 * so the figures are the same numbers to the last bit.
 */
export function figures(doc = state, day = today()) {
  const settings = (doc && doc.settings) || {};
  const products = records(doc, 'products');
  const byProduct = new Map();
  const byCustomer = new Map();
  const bySupplier = new Map();

  // The first product of an id gives its opening stock and purchase price.
  const seen = new Set();
  for (const p of products) {
    if (seen.has(p.id)) continue;
    seen.add(p.id);
    const a = accOf(byProduct, p.id, productAcc);
    a.opening = num(p.openingStock);
    a.price = num(p.purchasePrice);
  }

  let purchasesTotal = 0;
  for (const r of records(doc, 'purchases')) {
    accOf(byProduct, r.productId, productAcc).bought += num(r.qty);
    accOf(bySupplier, r.supplierId, partyAcc).owed += num(r.total - r.paid);
    purchasesTotal += num(r.total);
  }

  let salesTotal = 0;
  let collectedTotal = 0;
  let costOfGoods = 0;
  let todayBillCount = 0;
  const todaySales = { count: 0, total: 0, due: 0 };
  for (const s of records(doc, 'sales')) {
    const isToday = s.date === day;
    if (isToday) todayBillCount++;
    if (s.status === CANCELLED) continue;
    const due = saleDue(s);
    salesTotal += num(s.total);
    collectedTotal += num(s.paid);
    accOf(byCustomer, s.customerId, partyAcc).owed += due;
    if (isToday) {
      todaySales.count++;
      todaySales.total += num(s.total);
      todaySales.due += due;
    }
    const items = s.items;
    if (!Array.isArray(items)) continue;
    for (let i = 0; i < items.length; i++) {
      const it = items[i];
      const q = num(it.qty);
      const a = accOf(byProduct, it.productId, productAcc);
      a.sold += q;
      costOfGoods += a.price * q;
    }
  }

  for (const r of records(doc, 'returns')) {
    if (r.type === 'customer') accOf(byProduct, r.productId, productAcc).back += num(r.qty);
    else if (r.type === 'supplier') accOf(byProduct, r.productId, productAcc).out += num(r.qty);
  }

  for (const p of records(doc, 'payments')) {
    if (p.type === 'customer') accOf(byCustomer, p.partyId, partyAcc).paid += num(p.amount);
    else if (p.type === 'supplier') accOf(bySupplier, p.partyId, partyAcc).paid += num(p.amount);
  }

  let expensesTotal = 0;
  for (const x of records(doc, 'expenses')) expensesTotal += num(x.amount);

  const stockOf = (id) => {
    const a = byProduct.get(id);
    return a === undefined ? 0 : a.opening + a.bought - a.sold + a.back - a.out;
  };
  const dueOf = (map) => (id) => {
    const a = map.get(id);
    return a === undefined ? 0 : a.owed - a.paid;
  };
  const customerDueOf = dueOf(byCustomer);
  const supplierDueOf = dueOf(bySupplier);
  const soldOf = (id) => {
    const a = byProduct.get(id);
    return a === undefined ? 0 : a.sold;
  };

  let productCount = 0;
  let totalStock = 0;
  let lowStockPanelCount = 0;
  const lowStockProducts = [];
  const ranked = [];
  const byCategory = new Map();
  for (const p of products) {
    productCount++;
    const stock = stockOf(p.id);
    totalStock += stock;
    if (isLowPanel(p, stock, settings)) lowStockPanelCount++;
    if (isLow(p, stock)) lowStockProducts.push({ product: p, stock });
    ranked.push({ product: p, qty: soldOf(p.id) });
    byCategory.set(p.category, (byCategory.get(p.category) ?? 0) + stock);
  }
  // Array.prototype.sort is stable: equal quantities keep the order of the products list.
  ranked.sort((a, b) => b.qty - a.qty);

  let customerDuesTotal = 0;
  for (const c of records(doc, 'customers')) customerDuesTotal += customerDueOf(c.id);
  let supplierDuesTotal = 0;
  for (const s of records(doc, 'suppliers')) supplierDuesTotal += supplierDueOf(s.id);

  return {
    day,
    stockOf,
    customerDueOf,
    supplierDueOf,
    soldOf,
    productCount,
    totalStock,
    salesTotal,
    collectedTotal,
    purchasesTotal,
    expensesTotal,
    costOfGoods,
    profit: salesTotal - costOfGoods - expensesTotal,
    customerDuesTotal,
    supplierDuesTotal,
    todaySales,
    todayBillCount,
    lowStockPanelCount,
    lowStockCount: lowStockProducts.length,
    lowStockProducts,
    bestSellers: ranked.slice(0, 8),
    categorySummary: Array.from(byCategory, ([category, stock]) => ({ category, stock })),
  };
}
