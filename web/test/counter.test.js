// The counter's arithmetic apart from any form: amounts of a bill, number reading, the product
// search, the stock check over lines, what may come back in an exchange and the records it
// writes, and one payment spread over a supplier's bill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { saleTotals, stockShortages, returnable, spreadPaid } from '../src/bill/math.js';
import { parseNumber } from '../src/ui/numbers.js';
import { productIndex } from '../src/ui/search.js';
import { seed } from '../src/state.js';

test('bill amounts: VAT after the discount, paisa kept, rounding to whole taka, exchange credit', () => {
  const L = (...pairs) => pairs.map(([qty, rate]) => ({ qty, rate }));
  const cases = [
    // lines, discount, vat %, returned, round -> subtotal, vat, rounding, total
    [L([3, 300]), 100, 5, 0, false, [900, 40, 0, 840]],
    [L([2, 1050], [1, 620]), 120, 0, 0, false, [2720, 0, 0, 2600]],
    [L([1, 333]), 0, 15, 0, false, [333, 49.95, 0, 382.95]],
    [L([1, 333]), 0, 15, 0, true, [333, 49.95, 0.05, 383]],
    [L([1, 101]), 0, 7.5, 0, true, [101, 7.58, 0.42, 109]],
    [L([1, 100]), 0, 0.5, 0, true, [100, 0.5, 0.5, 101]],
    [L([3, 0.1]), 0, 0, 0, false, [0.3, 0, 0, 0.3]],
    [L([1, 100]), 250, 5, 0, false, [100, 0, 0, 0]],
    [L([1, 1200]), 0, 0, 1050, false, [1200, 0, 0, 150]],
    [L([1, 620]), 0, 0, 1050, false, [620, 0, 0, -430]],
    [L([1, 620]), 0, 0, 1049.5, true, [620, 0, -0.5, -430]],
    [[], 0, 5, 0, false, [0, 0, 0, 0]],
  ];
  for (const [lines, discount, vatPercent, returned, round, want] of cases) {
    const t = saleTotals({ lines, discount, vatPercent, returned, round });
    assert.deepEqual([t.subtotal, t.vat, t.rounding, t.total], want, JSON.stringify({ lines, discount, vatPercent, returned, round }));
  }
});

test('number fields read Bengali and Latin digits, grouping and a point; anything else is not a number', () => {
  const cases = [
    ['৩৫০', 350], ['350', 350], ['১,০৫০', 1050], ['1,050.50', 1050.5], ['১২,৩৪,৫৬৭', 1234567], ['০.৫', 0.5], ['.5', 0.5],
    ['  ৳ ২০০ ', 200], ['-১২০', -120], ['−5', -5], ['0', 0], ['', null], ['   ', null],
    ['abc', NaN], ['১২a', NaN], ['1.2.3', NaN], ['1e5', NaN], ['12,34', NaN], ['-', NaN], ['.', NaN], ['৩ ৫', 35],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseNumber(text), want, JSON.stringify(text));
  assert.equal(parseNumber(12.5), 12.5);
});

test('product search: every word in name, code, barcode, size or colour; scans are exact; Bengali digits match', () => {
  const { products } = seed();
  products.push({ id: 'P-7', code: 'GM-007', barcode: '8901234', name: 'Denim Jeans', size: '32', color: 'নীল' });
  const idx = productIndex([...products, null]);
  const ids = (q) => idx.find(q).map((p) => p.id);
  const cases = [
    ['শার্ট', ['P-1', 'P-2']], ['টি-শার্ট', ['P-2']], ['নীল', ['P-1', 'P-7']], ['jeans', ['P-7']], ['DENIM 32', ['P-7']],
    ['gm-005', ['P-5']], ['১০০০০৩', ['P-3']], ['ফ্রি মেরুন', ['P-4']], ['xl', ['P-2']], ['', []], ['নেই', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(ids(q), want, q);
  // "L" matches size L at a word's start before XL, where it is inside a word.
  assert.deepEqual(ids('l').slice(0, 1), ['P-1']);
  assert.equal(idx.exact(' gm-003 ').id, 'P-3');
  assert.equal(idx.exact('১০০০০৬').id, 'P-6');
  assert.equal(idx.exact('GM-00'), null);
  assert.equal(idx.find('GM-0', 3).length, 3);
});

test('stock check: lines of one product are summed; an edit and goods coming back add to what is there', () => {
  const stock = { A: 5, B: 0 };
  const stockOf = (id) => stock[id] ?? 0;
  const lines = [{ productId: 'A', name: 'a', qty: 3 }, { productId: 'B', name: 'b', qty: 1 }, { productId: 'A', name: 'a', qty: 3 }];
  assert.deepEqual(stockShortages(lines, stockOf).map((s) => [s.productId, s.need, s.have]), [['A', 6, 5], ['B', 1, 0]]);
  assert.deepEqual(stockShortages(lines, stockOf, { before: new Map([['A', 1]]), back: new Map([['B', 1]]) }), []);
  assert.deepEqual(stockShortages([{ productId: 'A', qty: 5 }, { productId: '', qty: 99 }], stockOf), []);
  assert.equal(stockShortages([{ productId: 'A', qty: 5.0000000001 }], stockOf).length, 0);
  // Stock below 0: an edit that keeps its quantity passes, one that raises it does not.
  stock.A = -3;
  assert.deepEqual(stockShortages([{ productId: 'A', qty: 4 }], stockOf, { before: new Map([['A', 4]]) }), []);
  assert.equal(stockShortages([{ productId: 'A', qty: 5 }], stockOf, { before: new Map([['A', 4]]) })[0].have, 1);
});

test('what an earlier sale may bring back: sold less returned before, at its net price', () => {
  const sale = { id: 'S-1', invoice: 'GMS-0001', subtotal: 2720, total: 2600,
    items: [{ productId: 'P-1', name: 'শার্ট', qty: 2, rate: 1050 }, { productId: 'P-2', name: 'টি', qty: 1, rate: 620 }] };
  const returns = [
    { type: 'customer', invoice: 'GMS-0001', productId: 'P-2', qty: 1 }, // an older return naming the bill by its number
    { type: 'customer', saleId: 'S-1', productId: 'P-1', qty: 1, exchangeSaleId: 'S-9' },
    { type: 'customer', saleId: 'S-other', invoice: 'GMS-0001', productId: 'P-1', qty: 1 },
    { type: 'supplier', invoice: 'GMS-0001', productId: 'P-1', qty: 1 },
  ];
  const rows = returnable(sale, returns);
  assert.deepEqual(rows.map((r) => [r.sold, r.returned, r.left, r.unit]), [[2, 1, 1, 1003.68], [1, 1, 0, 592.65]]);
  // The bill being edited does not count its own returns against itself.
  assert.deepEqual(returnable(sale, returns, 'S-9').map((r) => r.left), [2, 0]);
});

test('one payment over a supplier\'s bill: lines in order, the rest with the last', () => {
  const cases = [
    [[100, 200, 300], 600, [100, 200, 300]],
    [[100, 200, 300], 250, [100, 150, 0]],
    [[100, 200], 0, [0, 0]],
    [[100, 200], 350, [100, 250]],
    [[0.1, 0.2], 0.3, [0.1, 0.2]],
    [[500], 123.45, [123.45]],
  ];
  for (const [totals, paid, want] of cases) assert.deepEqual(spreadPaid(totals, paid), want, `${totals} ${paid}`);
});

test('the ledger\'s stock, as the counter\'s hits show it, is the per-product count for every product of a generated shop', async () => {
  const { generateShop } = await import('../../bench/figures/generate.js');
  const { figures, productStock } = await import('../src/ledger.js');
  const doc = generateShop({ scale: 0.02 });
  doc.sales[3].status = 'বাতিল';
  doc.products.push({ ...doc.products[0], openingStock: 999 }); // a second product of the same id
  const f = figures(doc);
  const stockOf = (id) => productStock(id, doc);
  for (const p of doc.products) assert.equal(stockOf(p.id), f.stockOf(p.id), p.id);
  assert.equal(stockOf('P-none'), 0);
});
