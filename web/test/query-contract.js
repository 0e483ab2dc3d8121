// One table of queries and their answers, worked out by hand on a small shop: the page's own
// evaluator (memory), IndexedDB and the host's database each answer every row, and each must
// give exactly these records in exactly this order (web/test/query-contract.test.js for memory
// and IndexedDB, e2e/query-contract.test.js for the host).
//
// The shop holds the same text in both spellings (য় ড় ো as one character or as two), numbers
// in Bengali and Latin digits, ties in the date order (kept in the stored order), a bill without
// a date, one without a time, a split payment and sales stored without a method (cash).
import { seed } from '../src/state.js';

const YA = '\u09df';            // য় as one character
const YA2 = '\u09af\u09bc';     // য় as য and a nukta
const RA = '\u09dc';            // ড় as one character
const RA2 = '\u09a1\u09bc';     // ড় as two
const O = '\u09cb';             // ো as one character
const O2 = '\u09c7\u09be';      // ো as two

const item = (name, size, color) => ({ productId: 'P1', name, size, color, qty: 1, rate: 100 });
const sale = (id, invoice, date, time, customer, items, extra = {}) => {
  const s = { id, invoice, date, time, customer, customerId: '', items, status: 'সম্পন্ন', total: 500, paid: 500, note: '', ...extra };
  if (time === undefined) delete s.time;
  return s;
};

export function contractShop() {
  const doc = seed();
  doc.products = [
    { id: 'P1', code: 'GM-001', name: 'শাড়ি', category: `শা${RA}ি`, size: 'ফ্রি', color: 'লাল' },
    { id: 'P2', code: 'GM-002', name: 'শাড়ি', category: `শা${RA2}ি`, size: 'ফ্রি', color: 'নীল' },
    { id: 'P3', code: 'GM-003', name: 'শার্ট', category: 'শার্ট', size: 'M', color: 'নীল' },
  ];
  doc.sales = [
    sale('S01', 'INV-110', '2025-03-05', '11:00', `রি${YA}া`, [item('শার্ট', 'M', 'নীল')], { method: 'ক্যাশ' }),
    sale('S02', 'INV-109', '2025-03-05', '11:00', `রি${YA2}া`, [item('জিন্স প্যান্ট', '32', 'কালো')], { method: 'বিকাশ', total: 1200, paid: 1000, note: 'বাকি ২০০' }),
    sale('S03', 'INV-10', '2025-03-05', '09:30', 'Walk-in', [item('Jeans Pant', 'L', 'Blue')], { status: 'হোল্ড', total: 800, paid: 0 }),
    sale('S04', 'INV-১০৮', '2025-03-04', '18:00', 'করিম', [item('পাঞ্জাবি', 'XL', 'সাদা'), item('শার্ট', 'L', 'কালো')], {
      method: 'ক্যাশ', methods: [{ method: 'ক্যাশ', amount: 500 }, { method: 'বিকাশ', amount: 700 }], total: 1200, paid: 1200 }),
    sale('S05', 'INV-107', '2025-03-04', '18:00', 'করিম', [item(`শা${RA2}ি`, 'ফ্রি', 'লাল')], { method: 'নগদ', status: 'বাতিল' }),
    sale('S06', 'INV-106', '2025-03-04', '12:15', `রি${YA2}া`, [item('টি-শার্ট', 'S', 'নীল')], { method: '', methods: [{ method: 'বিকাশ', amount: 300 }] }),
    sale('S07', 'INV-105', '2025-02-28', '10:00', 'Rahim Uddin', [item('Shirt', 'XL', 'White')], { method: 'কার্ড', total: 900, paid: 400 }),
    sale('S08', 'INV-104', '2025-02-28', undefined, 'RAHIM', [], { total: 0, paid: 0, note: 'ফোন ০১৭১১' }),
    sale('S09', 'INV-103', '', '08:00', 'করিম', [item('শার্ট', '40', 'মেরুন')], { total: '700', paid: '200' }),
    sale('S10', 'INV-102', '2025-01-15', '10:00', 'সালমা', [item(`সাল${O2}${YA}ার-কামিজ`, 'ফ্রি', 'সবুজ')], { method: 'ব্যাংক' }),
    sale('S11', 'INV-101', '2025-01-15', '10:00', `স${O}হেল`, [item('কুর্তি', 'M', 'হলুদ')], { method: 'ক্যাশ', status: 'হোল্ড' }),
    sale('S12', 'INV-1010', '2024-12-31', '20:00', `স${O2}হেল`, [item('কুর্তি', 'L', 'হলুদ')], { method: 'ক্যাশ', paid: 0, note: 'INV-101 এর বদলি' }),
  ];
  doc.purchases = [
    { id: 'U1', invoice: 'PUR-1', date: '2025-03-01', time: '10:00', productId: 'P1', product: 'শাড়ি', supplier: 'রহমান ট্রেডার্স', note: '' },
    { id: 'U2', invoice: 'PUR-2', date: '2025-03-02', time: '10:00', productId: 'P3', product: 'শার্ট', supplier: 'করিম ক্লথ', note: '' },
    { id: 'U3', invoice: 'PUR-3', date: '2025-02-01', time: '10:00', productId: 'P2', product: 'শাড়ি', supplier: 'করিম ক্লথ', note: '' },
    { id: 'U4', invoice: 'PUR-4', date: '2025-03-03', time: '10:00', productId: 'P9', product: 'পুরনো মাল', supplier: 'রহমান ট্রেডার্স', note: '' },
  ];
  doc.payments = [
    { id: 'Y1', type: 'customer', party: 'করিম', method: 'বিকাশ', amount: 500, date: '2025-03-01', time: '10:00', note: '' },
    { id: 'Y2', type: 'supplier', party: 'রহমান ট্রেডার্স', amount: 1000, date: '2025-03-02', note: 'পুরনো হিসাব' },
    { id: 'Y3', type: 'customer', party: `রি${YA}া`, method: 'ক্যাশ', amount: 200, date: '2025-03-02', time: '09:00', note: '' },
  ];
  doc.expenses = [
    { id: 'E1', title: `দোকান ভা${RA}া`, category: `দোকান ভা${RA}া`, amount: 8000, date: '2025-03-01', time: '10:00', note: 'মার্চ' },
    { id: 'E2', title: 'বিদ্যুৎ বিল', category: 'বিদ্যুৎ', amount: 1500, date: '2025-02-01', time: '10:00', note: '' },
  ];
  return doc;
}

const NEWEST = ['S01', 'S02', 'S03', 'S04', 'S05', 'S06', 'S07', 'S08', 'S10', 'S11', 'S12', 'S09'];

// [list, query, the ids answered in order, count when it is not the ids' number]
export const CONTRACT = [
  // The whole list, newest first: ties in stored order, no time below a time, no date last.
  ['sales', {}, NEWEST],
  ['sales', { offset: 0, limit: 5 }, NEWEST.slice(0, 5), 12],
  ['sales', { offset: 10, limit: 5 }, ['S12', 'S09'], 12],
  ['sales', { offset: 11, limit: 1 }, ['S09'], 12],
  ['sales', { offset: 12, limit: 5 }, [], 12],
  ['sales', { offset: 40, limit: 5 }, [], 12],
  ['sales', { offset: 3, limit: 0 }, [], 12],
  // Both spellings found by either, digits in either script, case and spaces aside.
  ['sales', { text: `রি${YA}া` }, ['S01', 'S02', 'S06']],
  ['sales', { text: `রি${YA2}া` }, ['S01', 'S02', 'S06']],
  ['sales', { text: `শা${RA}ি` }, ['S05']],
  ['sales', { text: `সাল${O}${YA2}ার` }, ['S10']],
  ['sales', { text: `স${O2}হেল` }, ['S11', 'S12']],
  ['sales', { text: '১০৮' }, ['S04']],
  ['sales', { text: '200' }, ['S02']],
  ['sales', { text: '০১৭' }, ['S08']],
  ['sales', { text: 'JEANS' }, ['S03']],
  ['sales', { text: 'rahim' }, ['S07', 'S08']],
  ['sales', { text: '  শার্ট   নীল ' }, ['S01', 'S06']],
  ['sales', { text: 'ার্ট' }, ['S01', 'S04', 'S06', 'S09']],
  ['sales', { text: 'নীল শার্ট কালো' }, []],
  ['sales', { text: 'zzz' }, []],
  // A bill number typed in full answers alone; after the filters, so a filtered-out exact hit
  // leaves the other bills that hold the text.
  ['sales', { text: 'INV-101' }, ['S11']],
  ['sales', { text: 'inv-10' }, ['S03']],
  ['sales', { text: 'INV-১০৮' }, ['S04']],
  ['sales', { text: 'inv-10', filters: { status: 'সম্পন্ন' } }, ['S02', 'S04', 'S06', 'S07', 'S08', 'S10', 'S12', 'S09']],
  ['sales', { text: 'inv-10', limit: 2, offset: 1, filters: { status: 'সম্পন্ন' } }, ['S04', 'S06'], 8],
  // Filters: a date range (a bill without a date is in no range), status, method, due.
  ['sales', { filters: { from: '2025-02-28', to: '2025-03-04' } }, ['S04', 'S05', 'S06', 'S07', 'S08']],
  ['sales', { filters: { from: '2025-03-05', to: '2025-03-01' } }, []],
  ['sales', { filters: { to: '2025-01-15' } }, ['S10', 'S11', 'S12']],
  ['sales', { filters: { from: '2025-03-04', to: '' } }, ['S01', 'S02', 'S03', 'S04', 'S05', 'S06']],
  ['sales', { text: 'করিম', filters: { from: '2025-03-04' } }, ['S04', 'S05']],
  ['sales', { filters: { status: 'হোল্ড' } }, ['S03', 'S11']],
  ['sales', { filters: { status: 'বাতিল' } }, ['S05']],
  ['sales', { filters: { method: 'বিকাশ' } }, ['S02', 'S04']],
  ['sales', { filters: { method: 'ক্যাশ' } }, ['S01', 'S03', 'S04', 'S06', 'S08', 'S11', 'S12', 'S09']],
  ['sales', { filters: { due: true } }, ['S02', 'S03', 'S07', 'S12', 'S09']],
  ['sales', { filters: { due: true, from: '2025-03-01' } }, ['S02', 'S03']],
  // A purchase's category is its product's: either spelling, a product that is gone in none.
  ['purchases', {}, ['U4', 'U2', 'U1', 'U3']],
  ['purchases', { filters: { category: `শা${RA2}ি` } }, ['U1', 'U3']],
  ['purchases', { filters: { category: 'শার্ট' } }, ['U2']],
  ['purchases', { text: 'রহমান', filters: { from: '2025-03-02' } }, ['U4']],
  // A payment stored without a method was paid in cash.
  ['payments', { filters: { method: 'ক্যাশ' } }, ['Y3', 'Y2']],
  ['payments', { filters: { type: 'customer' } }, ['Y3', 'Y1']],
  ['payments', { text: `রি${YA2}া` }, ['Y3']],
  ['expenses', { filters: { category: `দোকান ভা${RA2}া` } }, ['E1']],
  ['expenses', { text: `ভা${RA2}া মার্চ` }, ['E1']],
];
