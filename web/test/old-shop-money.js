// The two-year shop of old-shop.js with what its plain records lack, all on days of last year
// (OLD_BACK days before `today` and the two after it): money by another method, a cancelled bill,
// a bill left partly due, a return put on the balance, a supplier paid, a stock adjustment.
import { oldShop, dayOf } from './old-shop.js';

/** Days before today of the day that has a sale, a weekly payment, a bKash payment and a supplier's payment. */
export const OLD_BACK = 399;

export function moneyShop(today) {
  const doc = oldShop(today);
  const old = dayOf(today, OLD_BACK);
  const [sale] = doc.sales.filter((s) => s.date === old);
  doc.sales.push({ ...sale, id: 'X-DUE', invoice: 'GMS-9001', customerId: 'C-3', customer: 'পুরনো ক্রেতা', paid: 1000 });
  doc.sales.push({ ...sale, id: 'X-CAN', invoice: 'GMS-9002', status: 'বাতিল' });
  doc.payments.push({ id: 'X-BK', date: old, type: 'customer', partyId: 'C-3', party: 'পুরনো ক্রেতা', amount: 700, method: 'বিকাশ', note: '' });
  doc.payments.push({ id: 'X-SP', date: old, type: 'supplier', partyId: 'SP-1', party: 'ঢাকা গার্মেন্টস হোলসেল', amount: 4000, method: 'ক্যাশ', note: '' });
  doc.returns.push({ id: 'X-RB', date: dayOf(today, OLD_BACK - 1), type: 'customer', invoice: 'GMS-9001', saleId: 'X-DUE', line: 1, productId: 'P-2',
    product: 'পুরুষদের টি-শার্ট', qty: 1, amount: 620, cost: 380, vat: 0, partyId: 'C-3', party: 'পুরনো ক্রেতা', settle: 'balance' });
  doc.adjustments.push({ id: 'X-ADJ', date: dayOf(today, OLD_BACK - 2), productId: 'P-1', product: 'পুরুষদের ফুলহাতা শার্ট', qty: -1, reason: 'নষ্ট', cost: 720, note: '' });
  return doc;
}
