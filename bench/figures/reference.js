// The straightforward way to draw the status panel, dashboard and report page: every figure is
// worked out where it is shown, and every stock, balance and sold quantity is a scan of the
// records for that one product or party. Kept here as the benchmark's reference for both time
// and results.
import { num, sum } from '../../web/src/ui/format.js';

const CANCELLED = 'বাতিল';

function productStock(doc, id) {
  let opening = 0;
  for (const p of doc.products) if (p.id === id) { opening = num(p.openingStock); break; }
  let bought = 0;
  for (const x of doc.purchases) if (x.productId === id) bought += num(x.qty);
  const sold = soldQty(doc, id);
  let back = 0;
  let out = 0;
  for (const r of doc.returns) {
    if (r.productId !== id) continue;
    if (r.type === 'customer') back += num(r.qty);
    else if (r.type === 'supplier') out += num(r.qty);
  }
  return opening + bought - sold + back - out;
}

function soldQty(doc, id) {
  let sold = 0;
  for (const s of doc.sales) {
    if (s.status === CANCELLED || !Array.isArray(s.items)) continue;
    for (const it of s.items) if (it.productId === id) sold += num(it.qty);
  }
  return sold;
}

// Sold less what customers brought back.
function netSoldQty(doc, id) {
  let back = 0;
  for (const r of doc.returns) if (r.type === 'customer' && r.productId === id) back += num(r.qty);
  return soldQty(doc, id) - back;
}

const hasCost = (r) => r.cost !== undefined && r.cost !== null && r.cost !== '';
const priceOf = (doc, id) => {
  const p = doc.products.find((x) => x.id === id);
  return num(p ? p.purchasePrice : 0);
};
// How a return's money was settled (the ledger's rule, written out).
const settleOf = (r) => (r.exchangeSaleId ? 'exchange' : r.settle === 'balance' && r.partyId ? 'balance'
  : r.settle === 'money' || r.type === 'customer' ? 'money' : 'none');

function customerDue(doc, id) {
  let owed = num(doc.customers.find((c) => c.id === id)?.openingBalance);
  for (const s of doc.sales) if (s.customerId === id && s.status !== CANCELLED) owed += num(s.total - s.paid);
  let paid = 0;
  for (const p of doc.payments) if (p.type === 'customer' && p.partyId === id) paid += num(p.amount);
  for (const r of doc.returns) if (r.type === 'customer' && r.partyId === id && settleOf(r) === 'balance') paid += num(r.amount);
  return owed - paid;
}

const owedTotal = (list, dueOf) => list.reduce((a, x) => Math.max(0, dueOf(x.id)) + a, 0);
const advanceTotal = (list, dueOf) => list.reduce((a, x) => Math.max(0, -dueOf(x.id)) + a, 0);

function supplierDue(doc, id) {
  let owed = num(doc.suppliers.find((x) => x.id === id)?.openingBalance);
  for (const x of doc.purchases) if (x.supplierId === id) owed += num(x.total - x.paid);
  let paid = 0;
  for (const p of doc.payments) if (p.type === 'supplier' && p.partyId === id) paid += num(p.amount);
  for (const r of doc.returns) if (r.type === 'supplier' && r.partyId === id && settleOf(r) === 'balance') paid += num(r.amount);
  return owed - paid;
}

/** The figures of the three draws; each draw asks for every product's stock and every balance anew. */
export function referenceFigures(doc, day) {
  const settings = doc.settings;
  const active = doc.sales.filter((s) => s.status !== CANCELLED);
  // Status panel.
  const panelStock = doc.products.map((p) => productStock(doc, p.id));
  const panel = {
    totalStock: panelStock.reduce((a, v) => a + v, 0),
    salesTotal: sum(active, (s) => num(s.total) + num(s.returned)),
    expensesTotal: sum(doc.expenses, (x) => x.amount),
    lowStockPanelCount: doc.products.filter((p, i) => panelStock[i] <= (num(p.minStock) === 0 ? num(settings.lowStock) : num(p.minStock))).length,
    customerDuesTotal: owedTotal(doc.customers, (id) => customerDue(doc, id)),
    todayBillCount: doc.sales.filter((s) => s.date === day).length,
  };
  // Dashboard.
  const todays = active.filter((s) => s.date === day);
  const stock = doc.products.map((p) => productStock(doc, p.id));
  const low = doc.products.map((p, i) => [p, stock[i]]).filter(([p, v]) => v <= num(p.minStock));
  const categories = [...new Set(doc.products.map((p) => p.category))];
  const dashboard = {
    todaySales: { count: todays.length, total: sum(todays, (s) => s.total), due: sum(todays, (s) => s.total - s.paid) },
    totalStock: stock.reduce((a, v) => a + v, 0),
    lowStockCount: low.length,
    lowStock: low.slice(0, 8).map(([p, v]) => [p.id, v]),
    categorySummary: categories.map((c) => [c, doc.products.reduce((a, p, i) => (p.category === c ? a + stock[i] : a), 0)]),
  };
  // Report page.
  const salesTotal = sum(active, (s) => num(s.total) + num(s.returned));
  const expensesTotal = sum(doc.expenses, (x) => x.amount);
  const customerReturns = doc.returns.filter((r) => r.type === 'customer');
  const returnsTotal = sum(customerReturns, (r) => r.amount);
  const refundsTotal = sum(customerReturns.filter((r) => settleOf(r) === 'money'), (r) => r.amount);
  const vatTotal = sum(active, (s) => s.vat) - sum(customerReturns, (r) => r.vat);
  let costOfGoods = 0;
  for (const s of active) {
    for (const it of s.items || []) costOfGoods += (hasCost(it) ? num(it.cost) : priceOf(doc, it.productId)) * num(it.qty);
  }
  for (const r of customerReturns) costOfGoods -= (hasCost(r) ? num(r.cost) : priceOf(doc, r.productId)) * num(r.qty);
  const purchaseReturns = sum(doc.returns.filter((r) => r.type === 'supplier'), (r) => r.amount);
  const netSales = salesTotal - returnsTotal;
  const report = {
    salesTotal,
    returnsTotal,
    netSales,
    collectedTotal: sum(active, (s) => s.paid) + sum(doc.payments.filter((p) => p.type === 'customer'), (p) => p.amount) - refundsTotal,
    purchasesTotal: sum(doc.purchases, (x) => x.total) - purchaseReturns,
    expensesTotal,
    costOfGoods,
    profit: netSales - vatTotal - costOfGoods - expensesTotal,
    customerDuesTotal: owedTotal(doc.customers, (id) => customerDue(doc, id)),
    customerAdvanceTotal: advanceTotal(doc.customers, (id) => customerDue(doc, id)),
    supplierDuesTotal: owedTotal(doc.suppliers, (id) => supplierDue(doc, id)),
    bestSellers: doc.products.map((p) => [p.id, netSoldQty(doc, p.id)]).sort((a, b) => b[1] - a[1]).slice(0, 8),
  };
  return { panel, dashboard, report };
}

/** The same shape from the one-pass figures, for comparison. */
export function fromFigures(f) {
  return {
    panel: {
      totalStock: f.totalStock, salesTotal: f.salesTotal, expensesTotal: f.expensesTotal,
      lowStockPanelCount: f.lowStockPanelCount, customerDuesTotal: f.customerDuesTotal, todayBillCount: f.todayBillCount,
    },
    dashboard: {
      todaySales: f.todaySales, totalStock: f.totalStock, lowStockCount: f.lowStockCount,
      lowStock: f.lowStockProducts.slice(0, 8).map((l) => [l.product.id, l.stock]),
      categorySummary: f.categorySummary.map((c) => [c.category, c.stock]),
    },
    report: {
      salesTotal: f.salesTotal, returnsTotal: f.returnsTotal, netSales: f.netSales, collectedTotal: f.collectedTotal,
      purchasesTotal: f.purchasesTotal, expensesTotal: f.expensesTotal, costOfGoods: f.costOfGoods, profit: f.profit,
      customerDuesTotal: f.customerDuesTotal, customerAdvanceTotal: f.customerAdvanceTotal, supplierDuesTotal: f.supplierDuesTotal,
      bestSellers: f.bestSellers.map((b) => [b.product.id, b.qty]),
    },
  };
}
