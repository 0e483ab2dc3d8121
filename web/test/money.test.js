// Money that adds up, against figures worked out by hand on a small shop: returns bound to their
// bill, profit after a return and an exchange, cost and VAT as they were, payments and advances,
// the day's money by method, a statement's running balance and the dues list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { figures } from '../src/ledger.js';
import { saleReturnLines, checkReturn, buildReturns, proposedRefund } from '../src/money/returns.js';
import { dayMoney, closingRecord } from '../src/money/daybook.js';
import { statement, duesList, waNumber, shareLink } from '../src/money/statement.js';
import { checkPayment, overPaymentQuestion } from '../src/pages/payments.js';
import { setState, state } from '../src/state.js';
import { put, remove } from '../src/store.js';

const DAY = '2026-10-05';

// A shirt bought at 500, sold at 800; a panjabi bought at 1000, sold at 1500.
// Bill B1 (walk-in, 10-04): 2 shirts + 1 panjabi = 3100, 100 off, VAT 5% of 3000 = 150, total 3050, paid 3050 cash.
// Bill B2 (Rina, 10-05): 1 panjabi 1500, total 1500, paid 500 by bKash: Rina owes 1000 + her opening 300.
function shop() {
  return {
    version: 1,
    settings: { vatPercent: 5 },
    products: [
      { id: 'SH', name: 'শার্ট', unit: 'পিস', openingStock: 10, purchasePrice: 500 },
      { id: 'PJ', name: 'পাঞ্জাবি', unit: 'পিস', openingStock: 5, purchasePrice: 1000 },
    ],
    customers: [
      { id: 'RI', name: 'রিনা', phone: '01711-000000', openingBalance: 300 },
      { id: 'KA', name: 'কামাল', phone: '' },
    ],
    suppliers: [{ id: 'SU', name: 'সাপ্লায়ার', openingBalance: 2000 }],
    purchases: [{ id: 'PU1', invoice: 'GMP-0001', date: DAY, productId: 'PJ', product: 'পাঞ্জাবি', supplierId: 'SU', qty: 2, rate: 1000, total: 2000, paid: 500 }],
    sales: [
      { id: 'B2', invoice: 'GMS-0002', date: DAY, time: '11:00', customerId: 'RI', customer: 'রিনা',
        items: [{ productId: 'PJ', name: 'পাঞ্জাবি', qty: 1, rate: 1500, cost: 1000 }], subtotal: 1500, discount: 0, vat: 0, total: 1500, paid: 500, method: 'বিকাশ', status: 'সম্পন্ন' },
      { id: 'B1', invoice: 'GMS-0001', date: '2026-10-04', time: '10:00', customerId: '', customer: 'ক্যাশ/ওয়াক-ইন',
        items: [{ productId: 'SH', name: 'শার্ট', qty: 2, rate: 800, cost: 500 }, { productId: 'PJ', name: 'পাঞ্জাবি', qty: 1, rate: 1500, cost: 1000 }],
        subtotal: 3100, discount: 100, vat: 150, total: 3150 - 100, paid: 3050, status: 'সম্পন্ন' },
    ],
    returns: [],
    payments: [],
    employees: [],
    expenses: [],
    closings: [],
  };
}

// A return of `q` shirts of bill B1 by picks, the way the return form builds it.
function returnOfB1(doc, q, extra = {}) {
  const sale = doc.sales.find((s) => s.id === 'B1');
  const rows = saleReturnLines(sale, doc.returns, doc.products);
  const picks = { 0: q };
  let n = 0;
  const ret = { type: 'customer', bill: sale, rows, picks, amount: proposedRefund(rows, picks), settle: 'money', method: 'ক্যাশ', partyId: '', party: '', date: DAY, reason: '', note: '', ...extra };
  return { ret, rows, fault: checkReturn(ret), ...buildReturns(ret, { uid: (p) => `${p}-${++n}` }) };
}

test('the small shop before any return: VAT apart from profit', () => {
  const f = figures(shop(), DAY);
  // Sales 3050 + 1500 = 4550, VAT 150, cost 2×500 + 1000 + 1000 = 3000: profit 4550 − 150 − 3000 = 1400.
  assert.deepEqual([f.salesTotal, f.netSales, f.vatTotal, f.costOfGoods, f.profit], [4550, 4550, 150, 3000, 1400]);
  assert.deepEqual([f.customerDueOf('RI'), f.supplierDueOf('SU')], [1300, 3500]);
});

test('a return bound to its bill: the refund proposed from the bill\'s rates, too many units refused, the figures after it', () => {
  const doc = shop();
  const { rows, fault } = returnOfB1(doc, 3);
  // 800 a shirt, with the bill's discount and VAT spread: 800 × 3050 / 3100 = 787.10.
  assert.equal(rows[0].unit, 787.1);
  assert.equal(fault.message, 'ফেরত (শার্ট): বিক্রি ২, আগে ফেরত ০; সর্বোচ্চ ২');

  const one = returnOfB1(doc, 1);
  assert.equal(one.fault, null);
  assert.deepEqual([one.put[0].amount, one.put[0].vat, one.put[0].cost, one.put[0].saleId, one.put[0].line], [787.1, 38.71, 500, 'B1', 0]);
  doc.returns.push(...one.put);
  const f = figures(doc, DAY);
  // Its VAT share 787.10 × 150 / 3050 = 38.71. Net sales 4550 − 787.10 = 3762.90; VAT 150 − 38.71 =
  // 111.29; cost 3000 − 500 = 2500; profit 3762.90 − 111.29 − 2500 = 1151.61; collected 3550 − 787.10
  // (paid back in cash) = 2762.90.
  const paisa = (x) => Math.round(x * 100) / 100;
  assert.deepEqual([f.returnsTotal, f.netSales, f.vatTotal, f.costOfGoods, f.collectedTotal, f.profit, f.stockOf('SH')].map(paisa),
    [787.1, 3762.9, 111.29, 2500, 2762.9, 1151.61, 9]);
  // The second shirt is all that may still come back.
  const again = returnOfB1(doc, 2);
  assert.equal(again.fault.message, 'ফেরত (শার্ট): বিক্রি ২, আগে ফেরত ১; সর্বোচ্চ ১');
  assert.equal(returnOfB1(doc, 1, { amount: 800 }).fault.message, 'ফেরতের টাকা: প্রস্তাবিত ফেরতের (৳ ৭৮৭.১) বেশি হতে পারে না');
  assert.equal(returnOfB1(doc, 1, { settle: 'balance' }).fault.message, 'এই বিলে কোনো ক্রেতা/সাপ্লায়ার নেই: টাকা কোনো মাধ্যমে ফেরত দিন');
});

test('the profit after an exchange: the returned goods\' cost comes back, the new goods\' cost counts', () => {
  const doc = shop();
  // Rina brings the panjabi of B2 back (1500) and takes 2 shirts (1600): she pays 100 more in cash.
  doc.sales.unshift({ id: 'B3', invoice: 'GMS-0003', date: DAY, customerId: 'RI', customer: 'রিনা', status: 'সম্পন্ন',
    items: [{ productId: 'SH', qty: 2, rate: 800, cost: 500 }], subtotal: 1600, discount: 0, vat: 0, returned: 1500, total: 100, paid: 100,
    exchangeOf: 'B2' });
  doc.returns.push({ id: 'X1', date: DAY, type: 'customer', productId: 'PJ', qty: 1, amount: 1500, saleId: 'B2', exchangeSaleId: 'B3' });
  const f = figures(doc, DAY);
  // Sales 4550 + 1600 = 6150, returns 1500: net 4650; cost 3000 + 1000 − 1000 = 3000;
  // profit 4650 − 150 − 3000 = 1500 (the shirts' 300 over their cost added to 1400... less the
  // panjabi's 500 margin given back): 1400 − 500 + 600 = 1500.
  assert.deepEqual([f.salesTotal, f.returnsTotal, f.netSales, f.costOfGoods, f.profit], [6150, 1500, 4650, 3000, 1500]);
  // The exchange was settled inside B3: no refund, and Rina's balance moves only by B3's due (0).
  assert.deepEqual([f.refundsTotal, f.collectedTotal, f.customerDueOf('RI')], [0, 3650, 1300]);
  assert.deepEqual(f.bestSellers.map((b) => [b.product.id, b.qty]), [['SH', 4], ['PJ', 1]]);
});

test('deleting or repricing a product leaves past profit; lines without a unit cost take today\'s price', () => {
  const before = figures(shop(), DAY).profit;
  const repriced = shop();
  repriced.products[0].purchasePrice = 650;
  assert.equal(figures(repriced, DAY).profit, before);
  const deleted = shop();
  deleted.products.splice(1, 1);
  assert.equal(figures(deleted, DAY).profit, before);
  const old = shop();
  for (const s of old.sales) for (const it of s.items) delete it.cost;
  old.products[0].purchasePrice = 650;
  assert.equal(figures(old, DAY).profit, before - 2 * 150);
});

test('payments: 0 or below refused; more than the balance asks, and the excess is an advance apart from the dues', () => {
  for (const amount of [0, -500, NaN]) assert.equal(checkPayment({ amount }), 'টাকা: ০-এর বেশি হতে হবে', String(amount));
  assert.equal(checkPayment({ amount: 1 }), null);
  const doc = shop();
  const f = figures(doc, DAY);
  const pay = { type: 'customer', partyId: 'RI', party: 'রিনা', amount: 2000 };
  assert.match(overPaymentQuestion(pay, null, f), /বাকি ৳ ১,৩০০, পেমেন্ট ৳ ২,০০০।\nবেশি ৳ ৭০০ ক্রেতার অগ্রিম হিসেবে জমা থাকবে/);
  assert.equal(overPaymentQuestion({ ...pay, amount: 1300 }, null, f), null);
  // Editing a payment: its own amount is not counted against itself.
  doc.payments.push({ id: 'P1', ...pay, amount: 1300 });
  assert.equal(overPaymentQuestion({ ...pay, amount: 1300 }, doc.payments[0], figures(doc, DAY)), null);
  doc.payments[0].amount = 2000;
  doc.payments.push({ id: 'P2', type: 'customer', partyId: 'KA', amount: 50 });
  const after = figures(doc, DAY);
  assert.deepEqual([after.customerDueOf('RI'), after.customerDuesTotal, after.customerAdvanceTotal], [-700, 0, 750]);
});

test('the day\'s money by method, the cash expected in the drawer, and the closed day', () => {
  const doc = shop();
  doc.sales.unshift({ id: 'B4', date: DAY, customerId: '', status: 'সম্পন্ন', items: [], total: 900, paid: 900,
    methods: [{ method: 'ক্যাশ', amount: 600 }, { method: 'নগদ', amount: 300 }] });
  doc.sales.unshift({ id: 'B5', date: DAY, status: 'বাতিল', items: [], total: 5000, paid: 5000 });
  doc.payments.push(
    { id: 'P1', date: DAY, type: 'customer', partyId: 'RI', amount: 400 },                 // no method: cash
    { id: 'P2', date: DAY, type: 'supplier', partyId: 'SU', amount: 1000, method: 'ব্যাংক' },
    { id: 'P3', date: '2026-10-04', type: 'customer', partyId: 'RI', amount: 99 },          // another day
  );
  doc.returns.push(...returnOfB1(doc, 1).put);                                            // 787.10 back in cash
  doc.expenses.push(
    { id: 'X1', date: DAY, category: 'বিদ্যুৎ', amount: 200, method: 'বিকাশ' },
    { id: 'X2', date: DAY, category: 'বেতন', amount: 3000 },
  );
  doc.closings.push({ id: 'C0', date: '2026-10-04', opening: 0, counted: 5000 });
  const m = dayMoney(doc, DAY);
  const plain = (g) => Object.fromEntries(Object.entries(g).map(([k, v]) => [k, Object.fromEntries(v)]));
  assert.deepEqual(plain(m.in), { sales: { বিকাশ: 500, ক্যাশ: 600, নগদ: 300 }, dues: { ক্যাশ: 400 }, supplierRefunds: {} });
  assert.deepEqual(plain(m.out), { refunds: { ক্যাশ: 787.1 }, supplierPayments: { ব্যাংক: 1000, ক্যাশ: 500 }, expenses: { বিকাশ: 200 }, salaries: { ক্যাশ: 3000 } });
  assert.deepEqual(m.methods, ['ক্যাশ', 'বিকাশ', 'নগদ', 'ব্যাংক']);
  // Opening 5000 (counted at the last close) + cash in 1000 − cash out (787.10 + 500 + 3000) = 1712.90.
  assert.deepEqual([m.opening, m.inOf('ক্যাশ'), m.outOf('ক্যাশ'), m.expectedCash], [5000, 1000, 4287.1, 1712.9]);
  const c = closingRecord({ id: 'C1' }, DAY, { opening: 5000, counted: 1700, note: 'কম' }, doc, 'T');
  assert.deepEqual([c.expected, c.counted, c.difference], [1712.9, 1700, -12.9]);
  doc.closings.push(c);
  assert.equal(dayMoney(doc, '2026-10-06').opening, 1700, 'the next day opens with the counted cash');

  // The shop in memory reads the day's bills from the kept accounts: the same money, and it
  // follows a bill put, moved to another day and removed.
  setState(structuredClone(doc));
  const same = (why) => assert.deepEqual(plain(dayMoney(state, DAY).in), plain(dayMoney(structuredClone(state), DAY).in), why);
  same('as loaded');
  put('sales', { id: 'B6', date: DAY, status: 'সম্পন্ন', items: [], total: 250, paid: 250, method: 'বিকাশ' });
  assert.equal(dayMoney(state, DAY).in.sales.get('বিকাশ'), 750);
  same('a bill put');
  put('sales', { ...state.sales.find((x) => x.id === 'B4'), date: '2026-10-04' });
  same('a bill moved to another day');
  remove('sales', 'B6');
  same('a bill removed');
  assert.deepEqual(plain(dayMoney(state, DAY).in).sales, { বিকাশ: 500 });
});

test('a statement runs from the opening balance through bills, returns and payments', () => {
  const doc = shop();
  doc.payments.push({ id: 'P1', date: '2026-10-03', type: 'customer', partyId: 'RI', amount: 100, method: 'নগদ' });
  doc.returns.push({ id: 'R1', date: '2026-10-06', type: 'customer', partyId: 'RI', productId: 'PJ', product: 'পাঞ্জাবি', qty: 1, amount: 700, settle: 'balance', saleId: 'B2' });
  doc.returns.push({ id: 'R2', date: '2026-10-06', type: 'customer', partyId: 'RI', productId: 'PJ', product: 'পাঞ্জাবি', qty: 0, amount: 50, settle: 'money', method: 'ক্যাশ' });
  const st = statement(doc, 'customers', 'RI');
  assert.deepEqual(st.rows.map((r) => [r.date, r.kind, r.plus, r.minus, r.balance]), [
    ['2026-10-03', 'payment', 0, 100, 200],
    ['2026-10-05', 'sale', 1500, 500, 1200],
    ['2026-10-06', 'return', 0, 700, 500],
    ['2026-10-06', 'return', 50, 50, 500],
  ]);
  assert.equal(st.balance, figures(doc, DAY).customerDueOf('RI'));
  assert.equal(st.lastPayment.id, 'P1');
  const sup = statement(doc, 'suppliers', 'SU');
  assert.deepEqual([sup.opening, sup.rows[0].plus, sup.rows[0].minus, sup.balance], [2000, 2000, 500, 3500]);
  assert.equal(waNumber('০১৭১১-০০০০০০'), '8801711000000');
  assert.equal(shareLink('01711000000', 'বাকি ৳ ৫০০'), `https://wa.me/8801711000000?text=${encodeURIComponent('বাকি ৳ ৫০০')}`);
});

test('the dues list: the oldest due first, with the days since the last payment', () => {
  const doc = shop();
  doc.customers.push({ id: 'MO', name: 'মো', openingBalance: 0 });
  doc.sales.push({ id: 'B0', date: '2026-09-01', customerId: 'MO', status: 'সম্পন্ন', items: [], total: 400, paid: 0 });
  doc.sales.push({ id: 'B9', date: '2026-09-20', customerId: 'MO', status: 'সম্পন্ন', items: [], total: 600, paid: 0 });
  doc.payments.push({ id: 'P1', date: '2026-09-25', type: 'customer', partyId: 'MO', amount: 500 });
  const f = figures(doc, DAY);
  const list = duesList(doc, DAY, f.customerDueOf);
  // Rina still owes her opening balance (no date); Mo's payment of 500 covered B0 (400), so her due runs from B9.
  assert.deepEqual(list.map((d) => [d.customer.id, d.due, d.since, d.lastPayment, d.daysSincePayment]), [
    ['RI', 1300, '', '', null],
    ['MO', 500, '2026-09-20', '2026-09-25', 10],
  ]);
});
