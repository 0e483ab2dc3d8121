// A shop of a given age, as its state document would hold it: the demo settings, `products`
// product records each with a photo from `photos` (cycled), and `billsPerDay` one-item sales on
// every day of `years` years, with ids, numbers and copied names as the sale form makes them.
import { seed, PRODUCT_CATEGORIES, GENDERS, SALE_STATUSES, WALK_IN } from '../../web/src/state.js';

const NAMES = ['পুরুষদের ফুলহাতা শার্ট', 'পুরুষদের টি-শার্ট', 'পাঞ্জাবি', 'থ্রি-পিস', 'শাড়ি', 'বাচ্চাদের সেট', 'জিন্স প্যান্ট', 'কুর্তি'];
const COLORS = ['নীল', 'কালো', 'সাদা', 'মেরুন', 'সবুজ', 'হলুদ', 'লাল', 'ধূসর'];
const SIZES = ['S', 'M', 'L', 'XL', 'XXL', '38', '40', '42', 'ফ্রি'];

// Deterministic, so every run measures the same documents.
function random(seedValue) {
  let s = seedValue >>> 0;
  return () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 8) / 16777216;
}

function id(prefix, time, rnd) {
  return `${prefix}-${time.toString(36)}-${Math.floor(rnd() * 36 ** 5).toString(36).padStart(5, '0')}`;
}

// `start`: the first day's time (ms, UTC midnight); the shop runs `years` from it.
export function makeShop({ years, billsPerDay = 50, products = 200, photos = [''], start = Date.UTC(2026, 0, 1) }) {
  const rnd = random(years * 7919 + products);
  const doc = seed();
  doc.products = Array.from({ length: products }, (_, i) => ({
    id: id('P', start - (products - i) * 60000, rnd),
    code: `GM-${String(i + 1).padStart(3, '0')}`,
    barcode: String(100001 + i),
    name: NAMES[i % NAMES.length],
    category: PRODUCT_CATEGORIES[i % PRODUCT_CATEGORIES.length],
    gender: GENDERS[i % GENDERS.length],
    brand: 'Ravik Fashion',
    fabric: 'কটন',
    size: SIZES[i % SIZES.length],
    color: COLORS[i % COLORS.length],
    unit: 'পিস',
    openingStock: 40,
    minStock: 5,
    purchasePrice: 400 + (i % 20) * 50,
    salePrice: 650 + (i % 20) * 70,
    photo: photos[i % photos.length],
    note: '',
  }));
  const days = Math.round(years * 365);
  const sales = [];
  for (let d = 0; d < days; d++) {
    const date = new Date(start + d * 86400000).toISOString().slice(0, 10);
    for (let b = 0; b < billsPerDay; b++) {
      const p = doc.products[Math.floor(rnd() * products)];
      const qty = 1 + Math.floor(rnd() * 3);
      const subtotal = qty * p.salePrice;
      const discount = rnd() < 0.3 ? 50 : 0;
      const minutes = 600 + Math.floor((b * 600) / billsPerDay);
      sales.push({
        id: id('S', start + d * 86400000 + minutes * 60000, rnd),
        invoice: `GMS-${String(sales.length + 1).padStart(4, '0')}`,
        date,
        time: `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`,
        customerId: '',
        customer: WALK_IN,
        items: [{ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate: p.salePrice }],
        subtotal,
        discount,
        vat: 0,
        total: subtotal - discount,
        paid: subtotal - discount,
        status: SALE_STATUSES[0],
        note: '',
      });
    }
  }
  doc.sales = sales.reverse(); // newest first, as the sale form puts them
  return doc;
}

// UTF-8 size of the document's compact JSON text, worked out without building the text, so it
// can be told for documents too large to serialise. Photos are ASCII data URLs without escapes.
export function documentBytes(doc) {
  const photos = doc.products.reduce((n, p) => n + p.photo.length, 0);
  const bare = { ...doc, products: doc.products.map((p) => ({ ...p, photo: '' })) };
  return Buffer.byteLength(JSON.stringify(bare)) + photos;
}

/**
 * Gives two of every three bills a second item and one of three a third, from other products,
 * so the shop has 1-3 items a bill; totals and paid follow.
 */
export function addBillItems(doc) {
  doc.sales.forEach((sale, i) => {
    for (let extra = 0; extra < i % 3; extra++) {
      const p = doc.products[(i * 7 + extra * 131) % doc.products.length];
      const qty = 1 + ((i + extra) % 3);
      sale.items.push({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate: p.salePrice });
      sale.subtotal += qty * p.salePrice;
    }
    sale.total = sale.subtotal - sale.discount;
    sale.paid = sale.total;
  });
}

/**
 * A shop in daily use for `years` years: 50 bills a day with 1-3 items, 3,000 products, 1,800
 * customers, 60 suppliers, a payment every second day and an expense every third. `shape(doc)`,
 * when given, reshapes the products before the bills' items copy their names.
 */
export function busyShop(years, { shape } = {}) {
  const doc = makeShop({ years, products: 3000, billsPerDay: 50 });
  if (shape) shape(doc);
  addBillItems(doc);
  doc.customers = Array.from({ length: 1800 }, (_, i) => ({
    id: `C-${i}`, name: `ক্রেতা ${i}`, phone: `017${String(i).padStart(8, '0')}`, address: 'সিলেট', note: '',
  }));
  doc.suppliers = Array.from({ length: 60 }, (_, i) => ({ id: `SP-${i}`, name: `সাপ্লায়ার ${i}`, phone: `018${String(i).padStart(8, '0')}`, address: 'ঢাকা', type: '', note: '' }));
  const days = Math.round(years * 365);
  const day = (d) => new Date(Date.UTC(2026, 0, 1) + d * 86400000).toISOString().slice(0, 10);
  doc.payments = Array.from({ length: Math.floor(days / 2) }, (_, i) => ({
    id: `PAY-${i}`, date: day(days - 1 - i * 2), type: i % 3 ? 'customer' : 'supplier', partyId: i % 3 ? `C-${i % 1800}` : `SP-${i % 60}`,
    party: i % 3 ? `ক্রেতা ${i % 1800}` : `সাপ্লায়ার ${i % 60}`, amount: 500, method: 'ক্যাশ', note: '',
  }));
  doc.expenses = Array.from({ length: Math.floor(days / 3) }, (_, i) => ({
    id: `X-${i}`, date: day(days - 1 - i * 3), category: 'বিদ্যুৎ', title: 'বিল', amount: 1200, note: '',
  }));
  return doc;
}
