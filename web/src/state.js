// The state document: its shape, the fixed value sets stored in it, the demo shop, and the repair
// that every loaded, restored or saved document goes through.
//
// `state` is the one document in memory. Other modules read it through this live binding and
// change its records in place; only setState() replaces the whole document (load, restore, demo
// reset).
import { sameText } from './ui/search.js';

/** The record lists, in the order in which everything that walks every list walks them
 *  (`closings`: the closed days of the day-end view; `adjustments`: stock corrected after a count,
 *  or goods damaged or lost). A document stored before a list existed gets it empty. */
export const ARRAYS = ['products', 'suppliers', 'customers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses', 'closings', 'adjustments'];

// Fixed value sets: stored as data, the forms offer them in this order. A stored value is
// compared with them under canonical equivalence (sameText): records written with য় or ড় as
// two characters (য/ড and a nukta) are the same values as these, which write them as one.
export const SALE_STATUSES = ['সম্পন্ন', 'হোল্ড', 'বাতিল'];
/** The one sale status that is left out of every figure. */
export const CANCELLED = 'বাতিল';
export const EMPLOYEE_STATUSES = ['চালু', 'ছুটিতে', 'বন্ধ'];
export const RETURN_TYPES = ['customer', 'supplier'];
export const PAYMENT_TYPES = ['customer', 'supplier'];
export const PAYMENT_METHODS = ['ক্যাশ', 'ব্যাংক', 'বিকাশ', 'নগদ', 'রকেট', 'কার্ড'];
export const PRODUCT_CATEGORIES = ['শার্ট', 'টি-শার্ট', 'প্যান্ট', 'পাঞ্জাবি', 'শাড়ি', 'থ্রি-পিস', 'সালোয়ার-কামিজ', 'কুর্তি', 'বোরকা', 'কিডস', 'ইনারওয়্যার', 'অন্যান্য'];
export const GENDERS = ['পুরুষ', 'নারী', 'শিশু', 'ইউনিসেক্স'];
export const UNITS = ['পিস', 'সেট', 'জোড়া', 'ডজন'];
export const EMPLOYEE_ROLES = ['ম্যানেজার', 'ক্যাশিয়ার', 'সেলসম্যান', 'স্টোর কিপার', 'হেলপার', 'অন্যান্য'];
/** Why stock was adjusted: a count found a different stock, goods were damaged, goods were lost. */
export const ADJUST_REASONS = ['গণনা', 'নষ্ট', 'হারানো'];
export const EXPENSE_CATEGORIES = ['দোকান ভাড়া', 'বিদ্যুৎ', 'বেতন', 'পরিবহন', 'প্যাকেট/প্যাকেজিং', 'মেরামত', 'মার্কেটিং', 'অন্যান্য'];

/** The member of a value set that v is in either spelling, else v itself: the one label under
 *  which the figures group records of the same value. */
export function setSpelling(set, v) {
  for (const m of set) if (sameText(m, v)) return m;
  return v;
}

/** The unit copied into a purchase or return that has no product. */
export const DEFAULT_UNIT = 'পিস';
/** The customer name copied into a walk-in sale. */
export const WALK_IN = 'ক্যাশ/ওয়াক-ইন';

/** The default logo file of the asset bundle, in force while the settings hold no logo. */
export const DEFAULT_LOGO = 'brand-logo.webp';

function demoSettings() {
  return {
    businessName: 'Ravik Garments Shop',
    tagline: 'গার্মেন্টস • পোশাক • POS • স্টক • হিসাব',
    address: 'জিন্দাবাজার, সিলেট',
    owner: 'মোঃ রাকিবুল হাসান',
    phone: '01711000000',
    whatsapp: '01711000000',
    email: '',
    website: 'https://raviksoft.com/garments-shop',
    tradeLicense: '',
    vatNo: '',
    invoiceNote: 'আমাদের গার্মেন্টস দোকান থেকে কেনাকাটার জন্য ধন্যবাদ।',
    logo: '',
    lowStock: 5,
    vatPercent: 0,
  };
}

function product(id, code, barcode, name, category, gender, brand, fabric, size, color, unit,
  openingStock, minStock, purchasePrice, salePrice) {
  return { id, code, barcode, name, category, gender, brand, fabric, size, color, unit,
    openingStock, minStock, purchasePrice, salePrice, photo: '', note: '' };
}

/** A new demo document, built afresh at each call so that the caller may change it freely. */
export function seed() {
  const products = [
    product('P-1', 'GM-001', '100001', 'পুরুষদের ফুলহাতা শার্ট', 'শার্ট', 'পুরুষ', 'Ravik Fashion', 'কটন', 'L', 'নীল', 'পিস', 18, 5, 720, 1050),
    product('P-2', 'GM-002', '100002', 'পুরুষদের টি-শার্ট', 'টি-শার্ট', 'পুরুষ', 'Ravik Fashion', 'জার্সি কটন', 'XL', 'কালো', 'পিস', 25, 6, 380, 620),
    product('P-3', 'GM-003', '100003', 'পাঞ্জাবি', 'পাঞ্জাবি', 'পুরুষ', 'Classic Wear', 'সুতির', '42', 'সাদা', 'পিস', 14, 4, 980, 1450),
    product('P-4', 'GM-004', '100004', 'থ্রি-পিস', 'থ্রি-পিস', 'নারী', 'Nari Collection', 'লন', 'ফ্রি', 'মেরুন', 'সেট', 16, 4, 1250, 1850),
    product('P-5', 'GM-005', '100005', 'শাড়ি', 'শাড়ি', 'নারী', 'Rongdhonu', 'সিল্ক', 'ফ্রি', 'সবুজ', 'পিস', 12, 3, 1650, 2350),
    product('P-6', 'GM-006', '100006', 'বাচ্চাদের সেট', 'কিডস', 'শিশু', 'Kids Zone', 'কটন', '6-7Y', 'হলুদ', 'সেট', 20, 5, 520, 820),
  ];
  const suppliers = [
    { id: 'SP-1', name: 'ঢাকা গার্মেন্টস হোলসেল', phone: '01800000001', address: 'ইসলামপুর, ঢাকা', type: 'শার্ট/টি-শার্ট', note: '' },
    { id: 'SP-2', name: 'নারায়ণগঞ্জ ফ্যাশন সাপ্লাই', phone: '01800000002', address: 'নারায়ণগঞ্জ', type: 'থ্রি-পিস/শাড়ি', note: '' },
  ];
  const customers = [
    { id: 'C-1', name: 'আব্দুর রহিম', phone: '01700000001', address: 'হবিগঞ্জ', note: 'নিয়মিত ক্রেতা' },
    { id: 'C-2', name: 'করিম ফ্যাশন হাউস', phone: '01700000002', address: 'সিলেট', note: 'পাইকারি ক্রেতা' },
  ];
  const [p1, p2, , p4] = products;
  const [sp1, sp2] = suppliers;
  const [c1, c2] = customers;
  const item = (p, qty, rate) => ({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate, cost: p.purchasePrice });
  return {
    version: 1,
    settings: demoSettings(),
    products,
    suppliers,
    customers,
    purchases: [
      { id: 'PU-1', invoice: 'GMP-0001', date: '2026-09-24', productId: p1.id, product: p1.name, supplierId: sp1.id, supplier: sp1.name,
        qty: 20, unit: p1.unit, rate: 720, total: 14400, paid: 10000, note: 'L সাইজ নীল' },
      { id: 'PU-2', invoice: 'GMP-0002', date: '2026-09-25', productId: p4.id, product: p4.name, supplierId: sp2.id, supplier: sp2.name,
        qty: 12, unit: p4.unit, rate: 1250, total: 15000, paid: 12000, note: 'মেরুন' },
    ],
    sales: [
      { id: 'S-1', invoice: 'GMS-0001', date: '2026-09-26', time: '12:20', customerId: c1.id, customer: c1.name,
        items: [item(p1, 2, 1050), item(p2, 1, 620)], subtotal: 2720, discount: 120, vat: 0, total: 2600, paid: 2600,
        status: 'সম্পন্ন', note: '' },
      { id: 'S-2', invoice: 'GMS-0002', date: '2026-09-26', time: '15:10', customerId: c2.id, customer: c2.name,
        items: [item(p4, 4, 1850)], subtotal: 7400, discount: 400, vat: 0, total: 7000, paid: 5000,
        status: 'সম্পন্ন', note: 'পাইকারি' },
    ],
    returns: [
      { id: 'R-1', date: '2026-09-26', type: 'customer', invoice: 'GMS-0001', productId: p2.id, product: p2.name,
        qty: 1, unit: p2.unit, amount: 620, reason: 'সাইজ পরিবর্তন', note: '' },
    ],
    payments: [
      { id: 'PAY-1', date: '2026-09-26', type: 'customer', partyId: c2.id, party: c2.name, amount: 500, method: 'ক্যাশ', note: 'বাকি আদায়' },
    ],
    employees: [
      { id: 'E-1', code: 'EMP-001', name: 'সাকিব হোসেন', role: 'সেলসম্যান', phone: '01900000001', salary: 16000, joinDate: '2025-06-01', status: 'চালু', note: '' },
      { id: 'E-2', code: 'EMP-002', name: 'নুসরাত জাহান', role: 'ক্যাশিয়ার', phone: '01900000002', salary: 18000, joinDate: '2025-11-12', status: 'চালু', note: '' },
    ],
    expenses: [
      { id: 'X-1', date: '2026-09-25', category: 'দোকান ভাড়া', title: 'মাসিক ভাড়া', amount: 12000, note: '' },
      { id: 'X-2', date: '2026-09-25', category: 'বিদ্যুৎ', title: 'বিদ্যুৎ বিল', amount: 1800, note: '' },
    ],
    closings: [],
    adjustments: [],
  };
}

/** The document in memory. Replace it only through setState(). */
export let state = seed();

/** Makes doc the document in memory (load, restore, demo reset); callers normalize afterwards. */
export function setState(doc) {
  state = doc;
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * Repairs `state` in place: a document that is not an object becomes the demo document; version
 * becomes 1; settings become the demo settings overwritten by every present key (a shallow merge);
 * every list of ARRAYS that is not an array becomes empty. Nothing else is looked at: other keys
 * and the records inside the lists stay as they are.
 */
export function normalize() {
  state = normalizeDoc(state);
  return state;
}

/** The repair of normalize() made on doc (in place; another document when doc is not an object). */
export function normalizeDoc(doc) {
  const demo = seed();
  if (!isPlainObject(doc)) return demo;
  doc.version = 1;
  // A settings value that is not an object (a list, a text) cannot be merged key by key; it is
  // treated like a missing one.
  const present = isPlainObject(doc.settings) ? doc.settings : {};
  doc.settings = { ...demo.settings, ...present };
  for (const k of ARRAYS) {
    if (!Array.isArray(doc[k])) doc[k] = [];
  }
  return doc;
}

/** True for a list element that is a record (an object); anything else is dropped on load. */
export function isRecord(r) {
  return r !== null && typeof r === 'object' && !Array.isArray(r);
}

/**
 * Cleans the records of doc once, where it comes into memory (load, restore, another window's
 * document): every list of ARRAYS keeps only its records, and a sale's items list only its item
 * records. Nothing else changes, so every page and figure may take each element as a record.
 * Such elements could only come from a hand-made document; they counted nowhere and showed
 * nowhere before either. Returns doc.
 */
export function cleanRecords(doc = state) {
  if (!isPlainObject(doc)) return doc;
  for (const k of ARRAYS) {
    const list = doc[k];
    if (!Array.isArray(list)) continue;
    if (!list.every(isRecord)) doc[k] = list.filter(isRecord);
  }
  for (const s of doc.sales || []) cleanRecord('sales', s);
  return doc;
}

/** Cleans one record of `list` as cleanRecords does (a sale keeps only its item records); returns it. */
export function cleanRecord(list, r) {
  if (list === 'sales' && Array.isArray(r.items) && !r.items.every(isRecord)) r.items = r.items.filter(isRecord);
  return r;
}

/** A new record id: prefix, "-", the time in ms in base 36, "-", five random base-36 characters. */
export function uid(prefix) {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 7)}`;
}

// The number after prefix- in value (Bengali digits read too), or -1 when value is not of that
// form. Read character by character: it runs over every sale of the shop when a bill opens.
function numberAfter(prefix, value) {
  if (typeof value !== 'string' || value.length <= prefix.length + 1 || !value.startsWith(prefix)
    || value.charCodeAt(prefix.length) !== 45) return -1;
  let n = 0;
  let end = value.length;
  while (end > prefix.length + 1 && value.charCodeAt(end - 1) <= 32) end--;
  if (end === prefix.length + 1) return -1;
  for (let i = prefix.length + 1; i < end; i++) {
    const c = value.charCodeAt(i);
    let d;
    if (c >= 48 && c <= 57) d = c - 48;
    else if (c >= 0x09E6 && c <= 0x09EF) d = c - 0x09E6;
    else return -1;
    n = n * 10 + d;
  }
  return n;
}

// One above the highest number that a record's `key` carries after prefix-, filled to width.
function nextNumber(prefix, list, key, width) {
  let top = 0;
  for (const r of Array.isArray(list) ? list : []) {
    if (r !== null && typeof r === 'object') {
      const n = numberAfter(prefix, r[key]);
      if (n > top) top = n;
    }
  }
  return `${prefix}-${String(top + 1).padStart(width, '0')}`;
}

/**
 * The proposed document number: prefix, "-", and one above the highest number in use with that
 * prefix in the records' `invoice` (at least four digits), so a number still carried by a record
 * is never proposed again, whatever was deleted.
 */
export function nextInvoice(prefix, list) {
  return nextNumber(prefix, list, 'invoice', 4);
}

/** A product or employee code proposal: prefix, "-", one above the highest `code` in use, three digits at least. */
export function nextCode(prefix, list) {
  return nextNumber(prefix, list, 'code', 3);
}

/**
 * True when a record of list other than those whose ids are in `except` carries the document
 * number `invoice` (compared without surrounding spaces). An empty number is never "in use".
 */
export function invoiceInUse(list, invoice, except = []) {
  const want = String(invoice ?? '').trim();
  if (!want) return false;
  const skip = new Set(except);
  // Runs over every sale of the shop at each save: a stored text is trimmed only when it can match.
  const same = (v) => (typeof v === 'string'
    ? v === want || (v.length > want.length && v.includes(want) && v.trim() === want)
    : v !== null && v !== undefined && String(v).trim() === want);
  for (const r of Array.isArray(list) ? list : []) {
    if (r !== null && typeof r === 'object' && same(r.invoice) && !skip.has(r.id)) return true;
  }
  return false;
}

/** The papers of the printed bill (settings.paper): A4, or a thermal roll 80 or 58 mm wide. */
export const PAPERS = [['A4', 'A4'], ['80mm', 'থার্মাল রোল ৮০ মিমি'], ['58mm', 'থার্মাল রোল ৫৮ মিমি']];
/** The paper of the settings: A4 for none or an unknown value. */
export const paperOf = (settings) => (PAPERS.some(([v]) => v === (settings && settings.paper)) ? settings.paper : 'A4');

/** The payment methods of a sale, in the order the counter offers them. */
export const SALE_METHODS = ['ক্যাশ', 'বিকাশ', 'নগদ', 'রকেট', 'ব্যাংক', 'কার্ড'];
/** The method of a sale that names none (every sale stored before methods were recorded). */
export const DEFAULT_METHOD = 'ক্যাশ';

/**
 * How a sale was paid: [{ method, amount }] with one part per method. A split sale lists its
 * stored parts; any other sale one part, its `method` (ক্যাশ when it has none) with `paid`.
 */
export function saleMethods(s) {
  const sale = s !== null && typeof s === 'object' ? s : {};
  const parts = Array.isArray(sale.methods)
    ? sale.methods.filter((m) => m !== null && typeof m === 'object' && m.method) : [];
  if (parts.length > 1) return parts.map((m) => ({ method: String(m.method), amount: Number(m.amount) || 0 }));
  return [{ method: sale.method ? String(sale.method) : DEFAULT_METHOD, amount: Number(sale.paid) || 0 }];
}

/** The methods of a sale as one text: "বিকাশ", or "ক্যাশ + বিকাশ" for a split payment. */
export function saleMethodText(s) {
  return saleMethods(s).map((m) => m.method).join(' + ');
}

/** The logo in force: the stored logo when it is not empty, otherwise the bundle's default. */
export function resolvedLogo() {
  const logo = state && state.settings ? state.settings.logo : '';
  return logo || DEFAULT_LOGO;
}

/** False for a party marked inactive: one with records or a balance that the owner wanted gone,
 *  kept for its figures and lists but no longer offered by the pickers. */
export const isActive = (party) => !(party && party.inactive);

/** The parties a picker offers: the active ones, and the one of id `keep` (the party of the
 *  record being edited, so that an edit never changes its party unseen). */
export function pickable(list, keep = '') {
  return (Array.isArray(list) ? list : []).filter((p) => isRecord(p) && (isActive(p) || (keep !== '' && p.id === keep)));
}
