// The counter's arithmetic apart from any form: amounts of a bill, number reading, the product
// search, the stock check over lines, what may come back in an exchange and the records it
// writes, and one payment spread over a supplier's bill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { saleTotals, stockShortages, returnable, spreadPaid } from '../src/bill/math.js';
import { parseNumber } from '../src/ui/numbers.js';
import { productIndex } from '../src/ui/search.js';
import { seed, setState } from '../src/state.js';
import { billModel, claimInvoice, buildSale, saleLines } from '../src/bill/model.js';
import { findCustomers, splitTyped } from '../src/bill/customer-picker.js';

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

test('bill model: add, set and remove give a new bill with its subtotal; the old bill is untouched', () => {
  const shirt = { id: 'P-1', name: 'শার্ট', size: 'M', color: 'নীল', unit: 'পিস', code: 'GM-001' };
  const pant = { id: 'P-2', name: 'প্যান্ট' };
  const steps = [
    [{ type: 'add', product: shirt, rate: 350 }, [['P-1', 1, 350]], 350],
    [{ type: 'add', product: shirt, rate: 999 }, [['P-1', 2, 350]], 700],
    [{ type: 'add', product: pant, rate: 0.1 }, [['P-1', 2, 350], ['P-2', 1, 0.1]], 700.1],
    [{ type: 'line', index: 1, field: 'qty', value: 3 }, [['P-1', 2, 350], ['P-2', 3, 0.1]], 700.3],
    [{ type: 'line', index: 0, field: 'rate', value: NaN }, [['P-1', 2, NaN], ['P-2', 3, 0.1]], 0.3],
    [{ type: 'remove', index: 0 }, [['P-2', 3, 0.1]], 0.3],
    [{ type: 'remove', index: 5 }, [['P-2', 3, 0.1]], 0.3],
    [{ type: 'line', index: 0, field: 'name', value: 'x' }, [['P-2', 3, 0.1]], 0.3],
  ];
  let bill = { lines: [], note: 'kept' };
  for (const [action, lines, subtotal] of steps) {
    const before = JSON.stringify(bill);
    const next = billModel(bill, action);
    assert.equal(JSON.stringify(bill), before, `${action.type}: the bill given is not changed`);
    assert.deepEqual(next.lines.map((l) => [l.productId, l.qty, l.rate]), lines, action.type);
    if (next !== bill) assert.equal(next.subtotal, subtotal, action.type);
    assert.equal(next.note, 'kept');
    bill = next;
  }
});

test('a sale line keeps its unit cost: a new line the product\'s purchase price at the sale, a stored line its own through an edit', () => {
  const doc = seed();
  doc.products = [{ id: 'SH', name: 'শার্ট', purchasePrice: 500 }, { id: 'PJ', name: 'পাঞ্জাবি', purchasePrice: 1000 }];
  setState(doc);
  const bill = (lines) => ({
    lines, invoice: 'GM-1', date: '2026-10-05', time: '10:00', customerId: '', status: 'সম্পন্ন', note: '', method: 'ক্যাশ',
    paidIn: 0, split: null, received: null, exchange: null, totals: { subtotal: 0, discount: 0, vat: 0, total: 0 },
  });
  let b = billModel(bill([]), { type: 'add', product: doc.products[0], rate: 800 });
  b = billModel(b, { type: 'add', product: { id: 'GONE', name: 'নেই' }, rate: 100 });
  const sale = buildSale({ id: 'S1' }, b);
  assert.deepEqual(sale.items.map((it) => it.cost), [500, 0]);
  // The shirt is repriced; the stored sale is edited and a panjabi added.
  doc.products[0].purchasePrice = 650;
  const again = buildSale(sale, billModel(bill(saleLines(sale)), { type: 'add', product: doc.products[1], rate: 1500 }));
  assert.deepEqual(again.items.map((it) => [it.productId, it.cost]), [['SH', 500], ['GONE', 0], ['PJ', 1000]]);
});

test('bill number at save: a proposed number taken meanwhile becomes the next free one; a typed or free one is kept', () => {
  const list = [{ id: 'a', invoice: 'GMS-0003' }, { id: 'b', invoice: 'GMS-0009' }];
  const ctx = { prefix: 'GMS', list };
  assert.deepEqual(claimInvoice('GMS-0003', 'GMS-0003', ctx), { invoice: 'GMS-0010', replaced: true });
  assert.deepEqual(claimInvoice(' GMS-0003 ', 'GMS-0003', ctx), { invoice: 'GMS-0010', replaced: true });
  assert.deepEqual(claimInvoice('GMS-0004', 'GMS-0004', ctx), { invoice: 'GMS-0004', replaced: false }, 'still free');
  assert.deepEqual(claimInvoice('GMS-0009', 'GMS-0004', ctx), { invoice: 'GMS-0009', replaced: false }, 'typed by hand');
  assert.deepEqual(claimInvoice('GMS-0003', null, ctx), { invoice: 'GMS-0003', replaced: false }, 'an edited bill');
});

test('customer search: digits find phones (the ones ending so first), words find names; a typed text splits into name and phone', () => {
  const customers = [
    { id: 'a', name: 'Abdur Rahim', phone: '01711000123' },
    { id: 'b', name: 'করিম ফ্যাশন', phone: '০১৮১২৩০০০০০' },
    { id: 'c', name: 'রহিম স্টোর', phone: '' },
    null,
    { id: 'd', name: 'Rahima', phone: '01900000123' },
  ];
  const ids = (text, limit) => findCustomers(text, customers, limit).map((c) => c.id);
  assert.deepEqual(ids('123'), ['a', 'd', 'b'], 'ending in 123 first, then holding it');
  assert.deepEqual(ids('০১৮ ১২৩'), ['b'], 'Bengali digits and a space');
  assert.deepEqual(ids('rahim'), ['a', 'd']);
  assert.deepEqual(ids('রহিম'), ['c']);
  assert.deepEqual(ids('123', 1), ['a']);
  assert.deepEqual(ids('  '), []);
  assert.deepEqual(ids('zz'), []);
  assert.deepEqual(
    ['সুমন ০১৯১১-০০০০০১', '+880 1711 000000', 'Rahim', 'দোকান ১২'].map(splitTyped),
    [{ name: 'সুমন', phone: '01911000001' }, { name: '', phone: '+8801711000000' }, { name: 'Rahim', phone: '' }, { name: 'দোকান ১২', phone: '' }],
  );
});

test('billModel gives the amounts and the first fault of a sale and of a supplier\'s bill', () => {
  const shirt = { id: 'P-1', name: 'শার্ট', size: 'L', color: 'নীল' };
  const stockOf = (id) => (id === 'P-1' ? 2 : 0);
  const sales = [{ id: 'S-9', invoice: 'GMS-0009' }];
  const sale = (values) => billModel({
    kind: 'sale', lines: [], invoice: 'GMS-0010', customerId: '', status: 'সম্পন্ন', method: 'ক্যাশ',
    discount: 0, vatPercent: 5, paidIn: 0, split: null, received: null, exchange: null, ...values,
  });
  let b = billModel(sale({}), { type: 'add', product: shirt, rate: 1000 });
  b = billModel(b, { type: 'add', product: shirt, rate: 1000 });
  b = billModel(b, { type: 'set', values: { discount: 100, paidIn: 1500 } });
  // 2 × 1000 − 100, VAT 5 % of 1900 = 95: 1995, of which 1500 paid.
  assert.deepEqual([b.totals.subtotal, b.totals.vat, b.totals.total, b.totals.due], [2000, 95, 1995, 495]);
  const ctx = { sales, except: [], stockOf };
  const cases = [
    [{}, 'customerId', 'a walk-in sale with a due'],
    [{ paidIn: 1995 }, null, 'paid in full'],
    [{ paidIn: 1995, invoice: 'GMS-0009' }, 'invoice', 'a number in use'],
    [{ paidIn: 1995, discount: 2500 }, 'discount', 'a discount above the subtotal'],
    [{ customerId: 'C-1', lines: [{ ...b.lines[0], qty: 3 }] }, 'line:0:qty', 'more than the stock'],
    [{ customerId: 'C-1', lines: [{ ...b.lines[0], qty: 3 }], status: 'বাতিল' }, null, 'a cancelled bill takes no stock'],
    [{ lines: [] }, 'search', 'no line'],
  ];
  for (const [values, field, why] of cases) {
    const { fault } = billModel(b, { type: 'set', values }, ctx);
    assert.equal(fault ? fault.field : null, field, why);
  }
  assert.equal(billModel(b, { type: 'set', values: { paidIn: 2100 } }).totals.due, -105, 'paid above the total');
  // A supplier's bill: the lines added, less what was paid; the number unique among purchases.
  const purchases = [{ id: 'PU-1', invoice: 'GMP-0001' }];
  const pb = billModel({ kind: 'purchase', invoice: 'GMP-0001', lines: [{ ...b.lines[0], qty: 3, rate: 450.5 }], paid: 1000 }, null, { purchases, except: [] });
  assert.deepEqual([pb.totals.total, pb.totals.due, pb.fault && pb.fault.field], [1351.5, 351.5, 'invoice']);
  assert.equal(billModel(pb, null, { purchases, except: ['PU-1'] }).fault, null, 'its own number, edited');
});
