import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seed, setState, cleanRecords, state } from '../src/state.js';
import { productStock, customerDue, supplierDue, figures, isLow, isLowPanel, Sum } from '../src/ledger.js';

const OTHER_DAY = '2030-01-01';

test('demo shop figures', () => {
  const doc = seed();
  setState(doc);
  const f = figures(doc, OTHER_DAY);
  const stocks = doc.products.map((p) => [p.id, productStock(p.id), f.stockOf(p.id)]);
  assert.deepEqual(stocks, [['P-1', 36, 36], ['P-2', 25, 25], ['P-3', 14, 14], ['P-4', 24, 24], ['P-5', 12, 12], ['P-6', 20, 20]]);
  assert.deepEqual([customerDue('C-1'), customerDue('C-2'), supplierDue('SP-1'), supplierDue('SP-2')], [0, 1500, 4400, 3000]);
  assert.deepEqual([f.customerDueOf('C-2'), f.supplierDueOf('SP-1')], [1500, 4400]);
  assert.deepEqual({
    totalStock: f.totalStock, productCount: f.productCount, salesTotal: f.salesTotal, collectedTotal: f.collectedTotal,
    purchasesTotal: f.purchasesTotal, expensesTotal: f.expensesTotal, costOfGoods: f.costOfGoods, profit: f.profit,
    customerDuesTotal: f.customerDuesTotal, supplierDuesTotal: f.supplierDuesTotal,
    returnsTotal: f.returnsTotal, netSales: f.netSales, vatTotal: f.vatTotal,
    lowStockCount: f.lowStockCount, lowStockPanelCount: f.lowStockPanelCount, todayBillCount: f.todayBillCount,
  }, {
    // R-1 (620, bound to no bill) counts as paid back in cash; its T-shirt's cost (380) comes off
    // the cost of goods; collected takes in PAY-1 (500): 7600 + 500 - 620.
    totalStock: 131, productCount: 6, salesTotal: 9600, collectedTotal: 7480, purchasesTotal: 29400, expensesTotal: 13800,
    costOfGoods: 6440, profit: -11260, customerDuesTotal: 1500, supplierDuesTotal: 7400,
    returnsTotal: 620, netSales: 8980, vatTotal: 0,
    lowStockCount: 0, lowStockPanelCount: 0, todayBillCount: 0,
  });
  assert.deepEqual(f.todaySales, { count: 0, total: 0, due: 0 });
  assert.deepEqual(f.bestSellers.map((b) => `${b.product.id}:${b.qty}`), ['P-4:4', 'P-1:2', 'P-2:0', 'P-3:0', 'P-5:0', 'P-6:0']);
  assert.deepEqual(f.categorySummary.map((c) => [c.category, c.stock]),
    [['শার্ট', 36], ['টি-শার্ট', 25], ['পাঞ্জাবি', 14], ['থ্রি-পিস', 24], ['শাড়ি', 12], ['কিডস', 20]]);
  const sept26 = figures(doc, '2026-09-26');
  assert.deepEqual(sept26.todaySales, { count: 2, total: 9600, due: 2000 });
});

test('what each change does to the figures', async (t) => {
  const cases = [
    ['customer return R-1 adds stock and takes its amount off net sales and collected, its cost off the cost of goods', (d) => { d.returns = []; }, (before, after) => {
      assert.equal(before.stockOf('P-2') - after.stockOf('P-2'), 1);
      assert.equal(after.salesTotal, before.salesTotal);
      assert.equal(after.netSales - before.netSales, 620);
      assert.equal(after.collectedTotal - before.collectedTotal, 620);
      assert.equal(after.costOfGoods - before.costOfGoods, 380);
      assert.equal(after.customerDuesTotal, before.customerDuesTotal);
    }],
    ['a supplier return bound to nothing takes stock out and its amount off purchases, not off a balance', (d) => {
      d.returns.push({ type: 'supplier', productId: 'P-1', qty: 3, amount: 2160 });
    }, (before, after) => {
      assert.equal(after.stockOf('P-1'), 33);
      assert.equal(before.purchasesTotal - after.purchasesTotal, 2160);
      assert.equal(after.supplierDueOf('SP-1'), before.supplierDueOf('SP-1'));
    }],
    ['cancelling S-2 gives its items back and drops it from every money figure', (d) => { d.sales[1].status = 'বাতিল'; },
      (before, after) => {
        assert.equal(after.stockOf('P-4'), 28);
        assert.equal(after.customerDueOf('C-2'), -500);
        assert.equal(after.salesTotal, 2600);
        assert.equal(after.collectedTotal, 2600 + 500 - 620);
        assert.equal(after.costOfGoods, 6440 - 4 * 1250);
        assert.equal(after.bestSellers[0].product.id, 'P-1');
      }],
    ['hold counts like completed', (d) => { d.sales[1].status = 'হোল্ড'; }, (before, after) => {
      for (const k of ['salesTotal', 'costOfGoods', 'customerDuesTotal', 'totalStock']) assert.equal(after[k], before[k], k);
    }],
    ['a walk-in sale dated today counts in today and totals, not in customer dues', (d) => {
      d.sales.unshift({ id: 'S-9', date: OTHER_DAY, customerId: '', items: [], total: 1000, paid: 600, status: 'সম্পন্ন' });
    }, (before, after) => {
      assert.deepEqual(after.todaySales, { count: 1, total: 1000, due: 400 });
      assert.equal(after.salesTotal - before.salesTotal, 1000);
      assert.equal(after.collectedTotal - before.collectedTotal, 600);
      assert.equal(after.customerDuesTotal, before.customerDuesTotal);
    }],
    ['a cancelled sale today counts only as a bill', (d) => {
      d.sales.push({ id: 'S-8', date: OTHER_DAY, items: [{ productId: 'P-1', qty: 1 }], total: 50, status: 'বাতিল' });
    }, (before, after) => {
      assert.equal(after.todayBillCount, 1);
      assert.equal(after.todaySales.count, 0);
      assert.equal(after.stockOf('P-1'), before.stockOf('P-1'));
    }],
    ['two items of one product both leave stock; a deleted product costs 0', (d) => {
      d.sales.push({ id: 'S-7', items: [{ productId: 'P-3', qty: 2 }, { productId: 'P-3', qty: 1 }, { productId: 'gone', qty: 5 }],
        total: 0, paid: 0, status: 'সম্পন্ন' });
    }, (before, after) => {
      assert.equal(after.stockOf('P-3'), 11);
      assert.equal(after.costOfGoods - before.costOfGoods, 3 * 980);
      assert.equal(after.stockOf('gone'), -5);
    }],
    ['a payment without sales gives a negative balance', (d) => {
      d.customers.push({ id: 'C-3', name: 'x' });
      d.payments.push({ type: 'customer', partyId: 'C-3', amount: 300 });
    }, (before, after) => {
      assert.equal(after.customerDueOf('C-3'), -300);
      assert.equal(after.customerDuesTotal, 1500, 'an advance is not taken off what others owe');
      assert.equal(after.customerAdvanceTotal, 300);
    }],
    ['payments of another type count nowhere', (d) => { d.payments.push({ type: 'other', partyId: 'C-2', amount: 300 }); },
      (before, after) => assert.equal(after.customerDueOf('C-2'), before.customerDueOf('C-2'))],
    ['a raised purchase price leaves the profit of lines that carry their unit cost', (d) => { d.products[0].purchasePrice = 800; },
      (before, after) => assert.equal(after.profit, before.profit)],
    ['lines stored without a unit cost take the present purchase price', (d) => {
      for (const s of d.sales) for (const it of s.items) delete it.cost;
      d.products[0].purchasePrice = 800;
    }, (before, after) => assert.equal(after.profit - before.profit, -160)],
    ['missing numbers and items count 0; list elements that are not records are cleaned away on load', (d) => {
      d.sales.push({ id: 'S-6', status: 'সম্পন্ন', total: 500 }, null);
      d.purchases.push({ productId: 'P-5', supplierId: 'SP-2', total: 100 }, 7);
      d.products.push('junk');
      d.sales[0].items.push(null, 'x');
      cleanRecords(d);
    }, (before, after) => {
      assert.equal(after.salesTotal, 10100);
      assert.equal(after.customerDuesTotal, before.customerDuesTotal);
      assert.equal(after.supplierDueOf('SP-2'), 3000, 'total without paid counts 0');
      assert.equal(after.productCount, 6);
    }],
  ];
  for (const [name, change, check] of cases) {
    await t.test(name, () => {
      const before = figures(seed(), OTHER_DAY);
      const doc = seed();
      change(doc);
      const after = figures(doc, OTHER_DAY);
      check(before, after);
      // The one-pass figures agree with the per-record functions.
      for (const p of doc.products) if (p && typeof p === 'object') assert.equal(after.stockOf(p.id), productStock(p.id, doc), p.id);
      for (const c of doc.customers) assert.equal(after.customerDueOf(c.id), customerDue(c.id, doc), c.id);
      for (const s of doc.suppliers) assert.equal(after.supplierDueOf(s.id), supplierDue(s.id, doc), s.id);
    });
  }
});

test('the two low-stock thresholds', () => {
  const doc = seed();
  doc.products = [
    { id: 'A', minStock: 0, openingStock: 3, category: 'x' },   // panel only (shop lowStock 5)
    { id: 'B', minStock: 4, openingStock: 4, category: 'x' },   // exactly at its minimum: both
    { id: 'C', minStock: '', openingStock: 5, category: 'y' },  // empty minimum: panel at 5
    { id: 'D', minStock: 2, openingStock: 3, category: 'x' },   // neither
    { id: 'E', openingStock: 0, category: 'y' },                // missing minimum, stock 0: both
  ];
  const f = figures(doc, OTHER_DAY);
  assert.equal(f.lowStockPanelCount, 4);
  assert.deepEqual(f.lowStockProducts.map((l) => l.product.id), ['B', 'E']);
  assert.equal(f.lowStockCount, 2);
  assert.equal(isLow(doc.products[0], 3), false);
  assert.equal(isLowPanel(doc.products[0], 3, doc.settings), true);
  assert.deepEqual(f.categorySummary, [{ category: 'x', stock: 10 }, { category: 'y', stock: 5 }]);
});

test('best sellers: stable order on ties, at most eight, unsold fill in list order', () => {
  const doc = seed();
  doc.products = Array.from({ length: 10 }, (_, i) => ({ id: `P${i}`, category: 'c' }));
  doc.sales = [{ status: 'সম্পন্ন', items: [{ productId: 'P9', qty: 2 }, { productId: 'P5', qty: 2 }, { productId: 'P7', qty: 3 }] }];
  const ids = figures(doc, OTHER_DAY).bestSellers.map((b) => b.product.id);
  assert.deepEqual(ids, ['P7', 'P5', 'P9', 'P0', 'P1', 'P2', 'P3', 'P4']);
});

test('exact sums: the same value in any order, a term taken back leaves no trace', () => {
  const cases = [
    // [terms, exact sum]
    [[0.1, 0.2, 0.3], 0.6],
    [[1e16, 1, -1e16], 1],
    [[383.68, -0.68, 0.01, -0.01], 383],
    [[NaN, 5], NaN],
    [[Infinity, 1], Infinity],
    [[Infinity, -Infinity], NaN],
    [[], 0],
  ];
  for (const [terms, want] of cases) {
    const forward = new Sum();
    const backward = new Sum();
    terms.forEach((x) => forward.add(x));
    [...terms].reverse().forEach((x) => backward.add(x));
    assert.ok(Object.is(forward.value(), want), `${terms}: ${forward.value()}`);
    assert.ok(Object.is(backward.value(), want), `${terms} reversed: ${backward.value()}`);
    for (const x of terms) forward.add(x, -1);
    assert.ok(Object.is(forward.value(), 0), `${terms} taken back: ${forward.value()}`);
  }
});

test('the figures of the document in memory follow every change made through the store', async () => {
  const { put, remove } = await import('../src/store.js');
  const fresh = () => figures(structuredClone(state), '2026-09-26');
  const same = (label) => {
    const kept = figures(state, '2026-09-26');
    const want = fresh();
    const ids = [...state.products.map((p) => p.id), 'P-none'];
    const parties = [...state.customers.map((c) => c.id), ...state.suppliers.map((s) => s.id), ''];
    const pick = (f) => ({
      ...Object.fromEntries(Object.entries(f).filter(([, v]) => typeof v !== 'function')),
      lowStockProducts: f.lowStockProducts.map((l) => [l.product.id, l.stock]),
      bestSellers: f.bestSellers.map((b) => [b.product.id, b.qty]),
      stock: ids.map(f.stockOf),
      sold: ids.map(f.soldOf),
      dues: parties.map((id) => [f.customerDueOf(id), f.supplierDueOf(id)]),
    });
    assert.deepEqual(pick(kept), pick(want), label);
  };
  setState(seed());
  cleanRecords();
  same('loaded');
  const sale = {
    id: 'S-new', date: '2026-09-26', customerId: 'C-2', status: 'সম্পন্ন', total: 1234.56, paid: 1000.1,
    items: [{ productId: 'P-1', qty: 1.5 }, { productId: 'P-3', qty: 2 }],
  };
  const steps = [
    ['a new sale with paisa and a fractional quantity', () => put('sales', sale)],
    ['the sale edited', () => put('sales', { ...sale, paid: 0.3, items: [{ productId: 'P-2', qty: 0.1 }] })],
    ['the sale cancelled', () => put('sales', { ...sale, status: 'বাতিল' })],
    ['the sale back again', () => put('sales', sale)],
    ['a customer payment', () => put('payments', { id: 'PM-9', type: 'customer', partyId: 'C-2', amount: 0.7 })],
    ['a supplier return', () => put('returns', { id: 'R-9', type: 'supplier', productId: 'P-1', qty: 3 })],
    ['a customer return on the balance, with its cost and VAT share', () => put('returns', {
      id: 'R-8', type: 'customer', productId: 'P-1', qty: 1, amount: 99.5, vat: 4.5, cost: 70.25, saleId: 'S-new', partyId: 'C-2', settle: 'balance',
    })],
    ['a supplier return on the balance', () => put('returns', { id: 'R-7', type: 'supplier', productId: 'P-4', qty: 1, amount: 1250, partyId: 'SP-2', settle: 'balance' })],
    ['a customer\'s opening balance edited in place', () => { state.customers[0].openingBalance = 250.5; }],
    ['a purchase with a total that is not a number', () => put('purchases', { id: 'PU-9', productId: 'P-4', supplierId: 'SP-1', qty: 4, total: 'x', paid: 0 })],
    ['that purchase removed', () => remove('purchases', 'PU-9')],
    ['an expense', () => put('expenses', { id: 'E-9', amount: 99.99 })],
    ['a product renamed and its opening stock changed', () => put('products', { ...state.products[0], name: 'নতুন', openingStock: 7 })],
    ['a sold product\'s purchase price changed', () => put('products', { ...state.products[0], purchasePrice: 333.33 })],
    ['a new product', () => put('products', { id: 'P-9', openingStock: 2, purchasePrice: 10, category: 'x' })],
    ['a product removed', () => remove('products', 'P-9')],
    ['the sale removed', () => remove('sales', 'S-new')],
    ['a sale added behind the store\'s back', () => { state.sales.unshift({ ...sale, id: 'S-side' }); }],
    ['a product\'s opening stock edited in place', () => { state.products[1].openingStock = 1; }],
  ];
  for (const [label, step] of steps) {
    step();
    same(label);
  }
});
