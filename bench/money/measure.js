// The measurement that runs the same way in node and in the browser, on the large generated shop
// (bench/figures/generate.js at scale 1: 100,000 sales, about five years of a busy shop):
//   - the ledger work of a customer return and of a payment (put + figures()), beside a sale's;
//   - the day-end view's figures of the busiest day, beside one scan of the sales for that date;
//   - the statement of a customer with 500 records, beside one scan that only picks them out.
import { setState, cleanRecords } from '../../web/src/state.js';
import { put, remove } from '../../web/src/store.js';
import { figures } from '../../web/src/ledger.js';
import { dayMoney } from '../../web/src/money/daybook.js';
import { statement } from '../../web/src/money/statement.js';
import { generateShop } from '../figures/generate.js';

const DAY = '2026-09-26';

function stats(times) {
  const t = [...times].sort((a, b) => a - b);
  return { median: t[Math.floor(t.length / 2)], p90: t[Math.floor(t.length * 0.9)], min: t[0] };
}

export function measure({ scale = 1, rounds = 15, now = () => performance.now() } = {}) {
  const doc = generateShop({ scale, day: DAY });
  // One customer with 500 records: bills, payments and returns on her balance.
  const c = doc.customers[0];
  c.openingBalance = 1500;
  for (let i = 0; i < 300; i++) {
    doc.sales.push({ id: `SX-${i}`, invoice: `GMS-X${i}`, date: `2025-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`,
      customerId: c.id, customer: c.name, items: [{ productId: doc.products[i].id, qty: 1, rate: 500, cost: 300 }],
      subtotal: 500, discount: 0, vat: 0, total: 500, paid: 200, status: 'সম্পন্ন' });
  }
  for (let i = 0; i < 150; i++) doc.payments.push({ id: `PX-${i}`, date: `2025-06-${String(1 + (i % 28)).padStart(2, '0')}`, type: 'customer', partyId: c.id, amount: 250, method: 'বিকাশ' });
  for (let i = 0; i < 50; i++) {
    doc.returns.push({ id: `RX-${i}`, date: '2025-07-01', type: 'customer', partyId: c.id, productId: doc.products[i].id, qty: 1, amount: 450, cost: 300, settle: 'balance', saleId: `SX-${i}`, line: 0 });
  }
  const own = doc.sales.filter((s) => s.customerId === c.id).length + doc.payments.filter((p) => p.partyId === c.id).length
    + doc.returns.filter((r) => r.partyId === c.id).length;
  setState(doc);
  cleanRecords();
  figures();

  const ledgerWork = (make, list) => {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const r = make(i);
      const t0 = now();
      put(list, r);
      figures();
      times.push(now() - t0);
      remove(list, r.id);
      figures();
    }
    return stats(times);
  };
  const p = doc.products[7];
  const sale = ledgerWork((i) => ({ id: `BS-${i}`, date: DAY, customerId: c.id, status: 'সম্পন্ন', total: 1000, paid: 400,
    items: [{ productId: p.id, qty: 1, rate: 1000, cost: 600 }] }), 'sales');
  const ret = ledgerWork((i) => ({ id: `BR-${i}`, date: DAY, type: 'customer', productId: p.id, qty: 1, amount: 950, cost: 600, vat: 0,
    saleId: 'S-1', line: 0, partyId: c.id, settle: i % 2 ? 'balance' : 'money', method: 'ক্যাশ' }), 'returns');
  const pay = ledgerWork((i) => ({ id: `BP-${i}`, date: DAY, type: 'customer', partyId: c.id, amount: 300, method: 'নগদ' }), 'payments');

  const time = (fn) => {
    const times = [];
    let out;
    for (let i = 0; i < rounds; i++) {
      const t0 = now();
      out = fn();
      times.push(now() - t0);
    }
    return { ...stats(times), out };
  };
  const day = time(() => dayMoney(doc, DAY));
  const dayScan = time(() => doc.sales.filter((s) => s.date === DAY).length);
  const st = time(() => statement(doc, 'customers', c.id));
  const stScan = time(() => {
    let n = 0;
    for (const k of ['sales', 'payments', 'returns']) for (const r of doc[k]) if (r.customerId === c.id || r.partyId === c.id) n++;
    return n;
  });
  const busy = doc.sales.filter((s) => s.date === DAY).length;
  return {
    records: `${doc.sales.length} sales, ${doc.purchases.length} purchases, ${doc.returns.length} returns, ${doc.payments.length} payments`,
    sale, ret, pay, day, dayScan, busy, st, stScan, ownRecords: own, rows: st.out.rows.length,
  };
}
