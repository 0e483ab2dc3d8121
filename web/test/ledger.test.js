import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seed, setState, cleanRecords } from '../src/state.js';
import { productStock, customerDue, supplierDue, figures, isLow, isLowPanel } from '../src/ledger.js';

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
    lowStockCount: f.lowStockCount, lowStockPanelCount: f.lowStockPanelCount, todayBillCount: f.todayBillCount,
  }, {
    totalStock: 131, productCount: 6, salesTotal: 9600, collectedTotal: 7600, purchasesTotal: 29400, expensesTotal: 13800,
    costOfGoods: 6820, profit: -11020, customerDuesTotal: 1500, supplierDuesTotal: 7400,
    lowStockCount: 0, lowStockPanelCount: 0, todayBillCount: 0,
  });
  assert.deepEqual(f.todaySales, { count: 0, total: 0, due: 0 });
  assert.deepEqual(f.bestSellers.map((b) => `${b.product.id}:${b.qty}`), ['P-4:4', 'P-1:2', 'P-2:1', 'P-3:0', 'P-5:0', 'P-6:0']);
  assert.deepEqual(f.categorySummary.map((c) => [c.category, c.stock]),
    [['শার্ট', 36], ['টি-শার্ট', 25], ['পাঞ্জাবি', 14], ['থ্রি-পিস', 24], ['শাড়ি', 12], ['কিডস', 20]]);
  const sept26 = figures(doc, '2026-09-26');
  assert.deepEqual(sept26.todaySales, { count: 2, total: 9600, due: 2000 });
});

test('what each change does to the figures', async (t) => {
  const cases = [
    ['customer return R-1 adds stock and no money', (d) => { d.returns = []; }, (before, after) => {
      assert.equal(before.stockOf('P-2') - after.stockOf('P-2'), 1);
      assert.equal(after.salesTotal, before.salesTotal);
      assert.equal(after.customerDuesTotal, before.customerDuesTotal);
    }],
    ['supplier return takes stock out and leaves the supplier balance', (d) => {
      d.returns.push({ type: 'supplier', productId: 'P-1', qty: 3, amount: 2160 });
    }, (before, after) => {
      assert.equal(after.stockOf('P-1'), 33);
      assert.equal(after.supplierDueOf('SP-1'), before.supplierDueOf('SP-1'));
    }],
    ['cancelling S-2 gives its items back and drops it from every money figure', (d) => { d.sales[1].status = 'বাতিল'; },
      (before, after) => {
        assert.equal(after.stockOf('P-4'), 28);
        assert.equal(after.customerDueOf('C-2'), -500);
        assert.equal(after.salesTotal, 2600);
        assert.equal(after.collectedTotal, 2600);
        assert.equal(after.costOfGoods, 6820 - 4 * 1250);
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
      assert.equal(after.customerDuesTotal, 1200);
    }],
    ['payments of another type count nowhere', (d) => { d.payments.push({ type: 'other', partyId: 'C-2', amount: 300 }); },
      (before, after) => assert.equal(after.customerDueOf('C-2'), before.customerDueOf('C-2'))],
    ['a raised purchase price raises the cost of earlier sales', (d) => { d.products[0].purchasePrice = 800; },
      (before, after) => assert.equal(after.profit - before.profit, -160)],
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
