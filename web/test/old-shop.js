// A small shop of two years ending on `today`: the demo's products and parties, a sale every
// third day (`every`, `perDay`: a busier shop; numbers growing with time), a customer return bound to every tenth sale, a
// supplier's bill of two lines every month, a payment every week and an expense every month.
// Customer C-3 bought only in the first year. Newest records first, as the forms put them.
import { seed } from '../src/state.js';

const dayOf = (today, back) => {
  const d = new Date(`${today}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() - back);
  return d.toISOString().slice(0, 10);
};

export function oldShop(today, { days = 730, every = 3, perDay = 1 } = {}) {
  const doc = seed();
  doc.customers.push({ id: 'C-3', name: 'পুরনো ক্রেতা', phone: '01700000003', address: 'ঢাকা', note: '' });
  const [p1, p2] = doc.products;
  const item = (p, qty) => ({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate: p.salePrice, cost: p.purchasePrice });
  const sales = [];
  const returns = [];
  const purchases = [];
  const payments = [];
  const expenses = [];
  let n = 0;
  for (let back = days - 1; back >= 0; back--) {
    const date = dayOf(today, back);
    for (let b = 0; b < (back % every === 0 ? perDay : 0); b++) {
      n += 1;
      const customer = back > 400 && n % 4 === 0 ? doc.customers[2] : doc.customers[n % 2];
      const items = [item(p1, 2), item(p2, 1)];
      const total = 2 * p1.salePrice + p2.salePrice;
      const sale = { id: `OS-${n}`, invoice: `GMS-${String(n).padStart(4, '0')}`, date, time: '11:00', customerId: customer.id,
        customer: customer.name, items, subtotal: total, discount: 0, vat: 0, total, paid: total, status: 'সম্পন্ন', note: '' };
      sales.push(sale);
      if (n % 10 === 0) {
        returns.push({ id: `OR-${n}`, groupId: `ORG-${n}`, date, type: 'customer', invoice: sale.invoice, saleId: sale.id, line: 1,
          productId: p2.id, product: p2.name, qty: 1, unit: p2.unit, amount: p2.salePrice, cost: p2.purchasePrice, vat: 0,
          reason: 'সাইজ পরিবর্তন', note: '', partyId: customer.id, party: customer.name, settle: 'money', method: 'ক্যাশ' });
      }
    }
    if (back % 30 === 0) {
      const m = purchases.length / 2 + 1;
      const invoice = `GMP-${String(m).padStart(4, '0')}`;
      for (const [k, p] of [[1, p1], [2, p2]]) {
        purchases.push({ id: `OP-${m}-${k}`, billId: `OPB-${m}`, invoice, date, productId: p.id, product: p.name, supplierId: 'SP-1',
          supplier: 'ঢাকা গার্মেন্টস হোলসেল', qty: 5, unit: p.unit, rate: p.purchasePrice, total: 5 * p.purchasePrice, paid: 0, note: '' });
      }
    }
    if (back % 7 === 0) {
      payments.push({ id: `OPAY-${back}`, date, type: 'customer', partyId: 'C-1', party: doc.customers[0].name, amount: 100, method: 'ক্যাশ', note: '' });
    }
    if (back % 30 === 15) expenses.push({ id: `OX-${back}`, date, category: 'বিদ্যুৎ', title: 'বিদ্যুৎ বিল', amount: 1500, note: '' });
  }
  return {
    ...doc,
    sales: sales.reverse(),
    returns: returns.reverse(),
    purchases: purchases.reverse(),
    payments: payments.reverse(),
    expenses: expenses.reverse(),
  };
}

export { dayOf };
