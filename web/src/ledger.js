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
// Elements of a list that are not records (only possible in a hand-made document) count nowhere.
import { state, CANCELLED } from './state.js';
import { num, today } from './ui/format.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const records = (doc, k) => (doc && Array.isArray(doc[k]) ? doc[k] : []);

/** The present stock of product id: opening + bought - sold + customer returns - supplier returns. */
export function productStock(id, doc = state) {
  const p = records(doc, 'products').find((r) => isRecord(r) && r.id === id);
  const opening = p ? num(p.openingStock) : 0;
  let bought = 0;
  for (const r of records(doc, 'purchases')) if (isRecord(r) && r.productId === id) bought += num(r.qty);
  let sold = 0;
  for (const s of records(doc, 'sales')) {
    if (!isRecord(s) || s.status === CANCELLED || !Array.isArray(s.items)) continue;
    for (const it of s.items) if (isRecord(it) && it.productId === id) sold += num(it.qty);
  }
  let customerReturns = 0;
  let supplierReturns = 0;
  for (const r of records(doc, 'returns')) {
    if (!isRecord(r) || r.productId !== id) continue;
    if (r.type === 'customer') customerReturns += num(r.qty);
    else if (r.type === 'supplier') supplierReturns += num(r.qty);
  }
  return opening + bought - sold + customerReturns - supplierReturns;
}

/** What customer id owes the shop: unpaid rest of its non-cancelled sales minus its payments. */
export function customerDue(id, doc = state) {
  let owed = 0;
  for (const s of records(doc, 'sales')) {
    if (isRecord(s) && s.customerId === id && s.status !== CANCELLED) owed += num(s.total - s.paid);
  }
  let paid = 0;
  for (const p of records(doc, 'payments')) {
    if (isRecord(p) && p.type === 'customer' && p.partyId === id) paid += num(p.amount);
  }
  return owed - paid;
}

/** What the shop owes supplier id: unpaid rest of every purchase from it minus its payments. */
export function supplierDue(id, doc = state) {
  let owed = 0;
  for (const r of records(doc, 'purchases')) {
    if (isRecord(r) && r.supplierId === id) owed += num(r.total - r.paid);
  }
  let paid = 0;
  for (const p of records(doc, 'payments')) {
    if (isRecord(p) && p.type === 'supplier' && p.partyId === id) paid += num(p.amount);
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

const add = (map, key, v) => map.set(key, (map.get(key) ?? 0) + v);
const get = (map, key) => map.get(key) ?? 0;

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
 */
export function figures(doc = state, day = today()) {
  const settings = (doc && doc.settings) || {};
  const products = records(doc, 'products');

  // Per id, the first product's opening stock and purchase price (as productStock and the cost of
  // goods take them).
  const opening = new Map();
  const price = new Map();
  for (const p of products) {
    if (!isRecord(p) || opening.has(p.id)) continue;
    opening.set(p.id, num(p.openingStock));
    price.set(p.id, num(p.purchasePrice));
  }

  const bought = new Map();
  const sold = new Map();
  const customerReturns = new Map();
  const supplierReturns = new Map();
  const customerOwed = new Map();
  const customerPaid = new Map();
  const supplierOwed = new Map();
  const supplierPaid = new Map();

  let purchasesTotal = 0;
  for (const r of records(doc, 'purchases')) {
    if (!isRecord(r)) continue;
    add(bought, r.productId, num(r.qty));
    add(supplierOwed, r.supplierId, num(r.total - r.paid));
    purchasesTotal += num(r.total);
  }

  let salesTotal = 0;
  let collectedTotal = 0;
  let costOfGoods = 0;
  let todayBillCount = 0;
  const todaySales = { count: 0, total: 0, due: 0 };
  for (const s of records(doc, 'sales')) {
    if (!isRecord(s)) continue;
    const isToday = s.date === day;
    if (isToday) todayBillCount++;
    if (s.status === CANCELLED) continue;
    const due = num(s.total - s.paid);
    salesTotal += num(s.total);
    collectedTotal += num(s.paid);
    add(customerOwed, s.customerId, due);
    if (isToday) {
      todaySales.count++;
      todaySales.total += num(s.total);
      todaySales.due += due;
    }
    if (!Array.isArray(s.items)) continue;
    for (const it of s.items) {
      if (!isRecord(it)) continue;
      const q = num(it.qty);
      add(sold, it.productId, q);
      costOfGoods += get(price, it.productId) * q;
    }
  }

  for (const r of records(doc, 'returns')) {
    if (!isRecord(r)) continue;
    if (r.type === 'customer') add(customerReturns, r.productId, num(r.qty));
    else if (r.type === 'supplier') add(supplierReturns, r.productId, num(r.qty));
  }

  for (const p of records(doc, 'payments')) {
    if (!isRecord(p)) continue;
    if (p.type === 'customer') add(customerPaid, p.partyId, num(p.amount));
    else if (p.type === 'supplier') add(supplierPaid, p.partyId, num(p.amount));
  }

  let expensesTotal = 0;
  for (const x of records(doc, 'expenses')) if (isRecord(x)) expensesTotal += num(x.amount);

  const stockOf = (id) => get(opening, id) + get(bought, id) - get(sold, id)
    + get(customerReturns, id) - get(supplierReturns, id);
  const customerDueOf = (id) => get(customerOwed, id) - get(customerPaid, id);
  const supplierDueOf = (id) => get(supplierOwed, id) - get(supplierPaid, id);
  const soldOf = (id) => get(sold, id);

  let productCount = 0;
  let totalStock = 0;
  let lowStockPanelCount = 0;
  const lowStockProducts = [];
  const ranked = [];
  const byCategory = new Map();
  for (const p of products) {
    if (!isRecord(p)) continue;
    productCount++;
    const stock = stockOf(p.id);
    totalStock += stock;
    if (isLowPanel(p, stock, settings)) lowStockPanelCount++;
    if (isLow(p, stock)) lowStockProducts.push({ product: p, stock });
    ranked.push({ product: p, qty: soldOf(p.id) });
    add(byCategory, p.category, stock);
  }
  // Array.prototype.sort is stable: equal quantities keep the order of the products list.
  ranked.sort((a, b) => b.qty - a.qty);

  let customerDuesTotal = 0;
  for (const c of records(doc, 'customers')) if (isRecord(c)) customerDuesTotal += customerDueOf(c.id);
  let supplierDuesTotal = 0;
  for (const s of records(doc, 'suppliers')) if (isRecord(s)) supplierDuesTotal += supplierDueOf(s.id);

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
