// A large, realistic shop document for the figures benchmark, the same for the same seed and
// scale: at scale 1 5,000 products, 100,000 sales, 20,000 purchases, 5,000 returns, 10,000
// payments and 3,000 expenses (with 2,000 customers, 60 suppliers and 12 employees).
import {
  seed, PRODUCT_CATEGORIES, GENDERS, UNITS, PAYMENT_METHODS, EXPENSE_CATEGORIES, EMPLOYEE_ROLES,
} from '../../web/src/state.js';

export const COUNTS = { products: 5000, customers: 2000, suppliers: 60, employees: 12, sales: 100000, purchases: 20000, returns: 5000, payments: 10000, expenses: 3000 };

/** A small deterministic generator (mulberry32). */
function prng(seedValue) {
  let a = seedValue >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SIZES = ['S', 'M', 'L', 'XL', 'XXL', '38', '40', '42', '44', 'ফ্রি', '4-5Y', '6-7Y'];
const COLORS = ['নীল', 'কালো', 'সাদা', 'লাল', 'মেরুন', 'সবুজ', 'হলুদ', 'ধূসর', 'গোলাপি', 'খয়েরি'];
const BRANDS = ['Ravik Fashion', 'Classic Wear', 'Nari Collection', 'Rongdhonu', 'Kids Zone', 'Urban Thread'];
const FABRICS = ['কটন', 'জার্সি কটন', 'সুতির', 'লন', 'সিল্ক', 'ডেনিম', 'লিনেন'];
const NAMES = ['রহিম', 'করিম', 'সালমা', 'নাসরিন', 'জামাল', 'ফারহানা', 'তানভীর', 'মিতু', 'হাসান', 'রুবিনা'];
const PLACES = ['সিলেট', 'হবিগঞ্জ', 'মৌলভীবাজার', 'সুনামগঞ্জ', 'ঢাকা', 'চট্টগ্রাম'];

const pad = (n, w) => String(n).padStart(w, '0');
const isoDay = (ms) => new Date(ms).toISOString().slice(0, 10);

/**
 * Builds the document. `day` is the last date of the records (a few sales fall on it, so today's
 * figures have something to count when `day` is today).
 */
export function generateShop({ scale = 1, seedValue = 20260926, day = '2026-09-26' } = {}) {
  const rnd = prng(seedValue);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  const n = Object.fromEntries(Object.entries(COUNTS).map(([k, v]) => [k, Math.round(v * scale)]));
  const end = Date.parse(`${day}T00:00:00Z`);
  const dayOf = () => isoDay(end - int(0, 730) * 86400000);
  const doc = seed();
  doc.settings.lowStock = 5;

  doc.products = Array.from({ length: n.products }, (_, i) => {
    const category = pick(PRODUCT_CATEGORIES);
    const purchasePrice = int(15, 400) * 10;
    return {
      id: `P-${i + 1}-${pad(int(0, 99999), 5)}`, code: `GM-${pad(i + 1, 3)}`, barcode: String(200000 + i),
      name: `${category} ${pick(BRANDS)} ${i + 1}`, category, gender: pick(GENDERS), brand: pick(BRANDS), fabric: pick(FABRICS),
      size: pick(SIZES), color: pick(COLORS), unit: pick(UNITS), openingStock: int(0, 60), minStock: rnd() < 0.2 ? 0 : int(2, 10),
      purchasePrice, salePrice: Math.round(purchasePrice * (1.3 + rnd() * 0.4)), photo: '', note: '',
    };
  });
  doc.customers = Array.from({ length: n.customers }, (_, i) => ({
    id: `C-${i + 1}`, name: `${pick(NAMES)} ${i + 1}`, phone: `017${pad(int(0, 99999999), 8)}`, address: pick(PLACES), note: '',
  }));
  doc.suppliers = Array.from({ length: n.suppliers }, (_, i) => ({
    id: `SP-${i + 1}`, name: `সাপ্লায়ার ${i + 1}`, phone: `018${pad(int(0, 99999999), 8)}`, address: pick(PLACES), type: pick(PRODUCT_CATEGORIES), note: '',
  }));
  doc.employees = Array.from({ length: n.employees }, (_, i) => ({
    id: `E-${i + 1}`, code: `EMP-${pad(i + 1, 3)}`, name: `${pick(NAMES)} ${i + 1}`, role: pick(EMPLOYEE_ROLES),
    phone: `019${pad(i, 8)}`, salary: int(10, 30) * 1000, joinDate: dayOf(), status: 'চালু', note: '',
  }));
  doc.purchases = Array.from({ length: n.purchases }, (_, i) => {
    const p = pick(doc.products);
    const s = pick(doc.suppliers);
    const qty = int(5, 60);
    const total = qty * p.purchasePrice;
    return {
      id: `PU-${i + 1}`, invoice: `GMP-${pad(i + 1, 4)}`, date: dayOf(), productId: p.id, product: p.name, supplierId: s.id,
      supplier: s.name, qty, unit: p.unit, rate: p.purchasePrice, total, paid: rnd() < 0.7 ? total : int(0, total), note: '',
    };
  });
  doc.sales = Array.from({ length: n.sales }, (_, i) => {
    const walkIn = rnd() < 0.4;
    const c = walkIn ? null : pick(doc.customers);
    const items = Array.from({ length: rnd() < 0.8 ? 1 : int(2, 4) }, () => {
      const p = pick(doc.products);
      return { productId: p.id, name: p.name, size: p.size, color: p.color, qty: int(1, 4), rate: p.salePrice };
    });
    const subtotal = items.reduce((a, it) => a + it.qty * it.rate, 0);
    const discount = rnd() < 0.3 ? int(0, Math.floor(subtotal / 10)) : 0;
    const total = subtotal - discount;
    const r = rnd();
    return {
      id: `S-${i + 1}`, invoice: `GMS-${pad(i + 1, 4)}`, date: i % 500 === 0 ? day : dayOf(), time: `${pad(int(9, 21), 2)}:${pad(int(0, 59), 2)}`,
      customerId: c ? c.id : '', customer: c ? c.name : 'ক্যাশ/ওয়াক-ইন', items, subtotal, discount, vat: 0, total,
      paid: walkIn || rnd() < 0.8 ? total : int(0, total), status: r < 0.03 ? 'বাতিল' : r < 0.08 ? 'হোল্ড' : 'সম্পন্ন', note: '',
    };
  });
  doc.returns = Array.from({ length: n.returns }, (_, i) => {
    const p = pick(doc.products);
    return {
      id: `R-${i + 1}`, date: dayOf(), type: rnd() < 0.7 ? 'customer' : 'supplier', invoice: `GMS-${pad(int(1, n.sales), 4)}`,
      productId: p.id, product: p.name, qty: int(1, 3), unit: p.unit, amount: p.salePrice, reason: 'সাইজ পরিবর্তন', note: '',
    };
  });
  doc.payments = Array.from({ length: n.payments }, (_, i) => {
    const customer = rnd() < 0.6;
    const party = customer ? pick(doc.customers) : pick(doc.suppliers);
    return {
      id: `PAY-${i + 1}`, date: dayOf(), type: customer ? 'customer' : 'supplier', partyId: party.id, party: party.name,
      amount: int(1, 200) * 50, method: pick(PAYMENT_METHODS), note: '',
    };
  });
  doc.expenses = Array.from({ length: n.expenses }, (_, i) => ({
    id: `X-${i + 1}`, date: dayOf(), category: pick(EXPENSE_CATEGORIES), title: 'খরচ', amount: int(1, 500) * 20, note: '',
  }));
  return doc;
}
