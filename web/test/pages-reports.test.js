// The dashboard, the report page and the sales CSV, drawn from the demo shop and small fixtures.
import { window, $, $$, content, click, rows, stats } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { today } from '../src/ui/index.js';
import { renderDashboard } from '../src/pages/dashboard.js';
import { renderReports, exportCSV, salesCSV, plainNumber, choosePeriod } from '../src/pages/reports.js';

beforeEach(() => {
  setState(seed());
  choosePeriod('all');
});

const HEADER = '"Invoice","Date","Time","Customer","Product","Size","Color","Qty","Rate","Total","Paid","Due","Status","Method","Items"';
const sale = (over) => ({
  id: 'S-x', invoice: 'GMS-0009', date: '2026-10-01', time: '10:00', customerId: '', customer: 'ক্যাশ/ওয়াক-ইন',
  items: [], subtotal: 0, discount: 0, vat: 0, total: 0, paid: 0, status: 'সম্পন্ন', note: '', ...over,
});

test('the demo sales CSV: BOM, quoted values, the first item, method (ক্যাশ when none) and item count, LF between rows and none after', () => {
  const c1 = state.customers[0].name;
  assert.equal(salesCSV(state.sales), `\uFEFF${HEADER}\n`
    + `"GMS-0001","2026-09-26","12:20","${c1}","পুরুষদের ফুলহাতা শার্ট","L","নীল","2","1050","2600","2600","0","সম্পন্ন","ক্যাশ","2"\n`
    + '"GMS-0002","2026-09-26","15:10","করিম ফ্যাশন হাউস","থ্রি-পিস","ফ্রি","মেরুন","4","1850","7000","5000","2000","সম্পন্ন","ক্যাশ","1"');
});

test('CSV rows of awkward sales', () => {
  const cases = [
    ['no sales: the header alone', [], ''],
    ['a quote and a comma in a name stay one field, the quote doubled',
      [sale({ customer: 'Rahim "Bhai", Sylhet', items: [{ name: 'a"b', size: '', color: '', qty: 1, rate: 0.5 }], total: 0.5, paid: 0.5 })],
      '\n"GMS-0009","2026-10-01","10:00","Rahim ""Bhai"", Sylhet","a""b","","","1","0.5","0.5","0.5","0","সম্পন্ন","ক্যাশ","1"'],
    ['a sale without items leaves the item columns empty; a cancelled sale is exported with its status',
      [sale({ items: undefined, total: 1000, paid: 1120, status: 'বাতিল' })],
      '\n"GMS-0009","2026-10-01","10:00","ক্যাশ/ওয়াক-ইন","","","","","","1000","1120","-120","বাতিল","ক্যাশ","0"'],
    ['missing and null values are empty; a missing paid counts 0 in the Due column',
      [sale({ time: null, customer: undefined, items: [{ name: 'x', qty: null }], total: 300, paid: undefined })],
      '\n"GMS-0009","2026-10-01","","","x","","","","","300","","0","সম্পন্ন","ক্যাশ","1"'],
    ['a bKash sale and a sale split over cash and Nagad name their methods',
      [sale({ method: 'বিকাশ', total: 5, paid: 5, items: [] }),
        sale({ method: 'ক্যাশ', methods: [{ method: 'ক্যাশ', amount: 2 }, { method: 'নগদ', amount: 3 }], total: 5, paid: 5, items: [] })],
      '\n"GMS-0009","2026-10-01","10:00","ক্যাশ/ওয়াক-ইন","","","","","","5","5","0","সম্পন্ন","বিকাশ","0"'
      + '\n"GMS-0009","2026-10-01","10:00","ক্যাশ/ওয়াক-ইন","","","","","","5","5","0","সম্পন্ন","ক্যাশ + নগদ","0"'],
  ];
  for (const [name, sales, tail] of cases) assert.equal(salesCSV(sales), `\uFEFF${HEADER}${tail}`, name);
});

test('numbers are written in plain decimal form without exponent or grouping', () => {
  const cases = [[2600, '2600'], [0.5, '0.5'], [-120, '-120'], [0, '0'], [-0, '0'], [12.345, '12.345'],
    [1e21, '1000000000000000000000'], [1.5e22, '15000000000000000000000'], [1e-7, '0.0000001'], [-2.5e-8, '-0.000000025']];
  for (const [n, want] of cases) assert.equal(plainNumber(n), want, String(n));
});

test('exportCSV downloads the bytes as garments-shop-sales.csv of type text/csv', async () => {
  let blob; let name; let revoked;
  const { createObjectURL, revokeObjectURL } = URL;
  const anchorClick = window.HTMLAnchorElement.prototype.click;
  URL.createObjectURL = (b) => { blob = b; return 'blob:test/1'; };
  URL.revokeObjectURL = (u) => { revoked = u; };
  window.HTMLAnchorElement.prototype.click = function () { name = this.download; assert.equal(this.href, 'blob:test/1'); };
  try {
    state.sales = [sale({ customer: 'ক', items: [{ name: 'শার্ট', qty: 1, rate: 5 }], total: 5, paid: 5 })];
    exportCSV();
  } finally {
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    window.HTMLAnchorElement.prototype.click = anchorClick;
  }
  assert.equal(name, 'garments-shop-sales.csv');
  assert.equal(revoked, 'blob:test/1');
  assert.equal(blob.type, 'text/csv');
  const bytes = Buffer.from(await blob.arrayBuffer());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.toString('utf8'), `\uFEFF${HEADER}\n"GMS-0009","2026-10-01","10:00","ক","শার্ট","","","1","5","5","5","0","সম্পন্ন","ক্যাশ","1"`);
});

test('report page with the demo shop, all-time: totals, money, balances, every sale', () => {
  renderReports(content());
  assert.deepEqual(stats().map((s) => [s.label, s.value, s.sub, s.color]), [
    ['মোট বিক্রয়', '৳ ৯,৬০০', 'বাতিল বাদে', 'var(--green)'],
    ['রিটার্ন', '৳ ৬২০', 'ক্রেতার ফেরত', 'var(--red)'],
    ['নিট বিক্রয়', '৳ ৮,৯৮০', 'বিক্রয় - রিটার্ন', 'var(--green)'],
    ['আনুমানিক লাভ', '৳ -১১,২৬০', 'নিট বিক্রয় - VAT - Cost - খরচ - সমন্বয়', 'var(--red)'],
  ]);
  const card = (title) => $$('#content .card').find((c) => c.querySelector('h3')?.textContent === title);
  const lines = (c) => [...c.querySelectorAll('.reportline')].map((l) => [l.children[0].textContent, l.children[1].textContent]);
  assert.deepEqual(rows(card('টাকার হিসাব')), [
    ['বিক্রয়ে আদায়', '৳ ৭,৬০০'], ['বাকি আদায়', '৳ ৫০০'], ['টাকা ফেরত', '৳ ৬২০'], ['মোট আদায় (ফেরত বাদে)', '৳ ৭,৪৮০'],
    ['VAT আদায় (আয় নয়)', '৳ ০'], ['পণ্যের Cost', '৳ ৬,৪৪০'], ['স্টক সমন্বয় (নষ্ট/হারানো, Cost)', '৳ ০'], ['অন্যান্য খরচ', '৳ ১৩,৮০০'],
    ['ক্রয় (সাপ্লায়ার ফেরত বাদে)', '৳ ২৯,৪০০'],
  ]);
  assert.deepEqual(lines(card('পাওনা ও দেনা (এখন)')), [
    ['ক্রেতা বাকি', '৳ ১,৫০০'], ['ক্রেতার অগ্রিম', '৳ ০'], ['সাপ্লায়ার বাকি', '৳ ৭,৪০০'], ['সাপ্লায়ারের কাছে অগ্রিম', '৳ ০'],
  ]);
  assert.deepEqual(lines(card('পেমেন্ট মাধ্যম (আদায়)')), [['ক্যাশ', '৳ ৭,৪৮০']]);
  assert.deepEqual(rows(card('বিক্রয় সারাংশ')).map((r) => [r[0], r[3], r[4], r[5]]),
    [['GMS-0002', '৳ ৭,০০০', '৳ ২,০০০', 'সম্পন্ন'], ['GMS-0001', '৳ ২,৬০০', '৳ ০', 'সম্পন্ন']]);
  assert.deepEqual([...$('#pageActions').querySelectorAll('button')].map((b) => [b.id, b.className, b.textContent]),
    [['csvBtn', 'secondary', 'CSV বিক্রয় রিপোর্ট'], ['linesCsvBtn', 'secondary', 'বিলের লাইন CSV'], ['reportPrintBtn', 'secondary', 'প্রিন্ট']]);
  let printed = 0;
  window.print = () => { printed += 1; };
  click($('#reportPrintBtn'));
  assert.equal(printed, 1);
});

test('report page: a cancelled sale is listed and counted nowhere; a non-negative profit is green; names are escaped', () => {
  state.expenses = [];
  state.sales.unshift(sale({ customer: '<b>x</b>', total: 50000, paid: 0, status: 'বাতিল', items: [{ productId: 'P-1', qty: 40, rate: 1250 }] }));
  renderReports(content());
  const [total, , net, profit] = stats();
  assert.equal(total.value, '৳ ৯,৬০০');
  assert.equal(net.value, '৳ ৮,৯৮০');
  assert.deepEqual([profit.value, profit.color], ['৳ ২,৫৪০', 'var(--green)']);
  assert.deepEqual(rows($$('#content .card').find((c) => c.querySelector('h3')?.textContent === 'বিক্রয় সারাংশ'))[0], ['GMS-0009', '০১ অক্টো, ২০২৬', '<b>x</b>', '৳ ৫০,০০০', '৳ ৫০,০০০', 'বাতিল']);
});

test('dashboard with the demo shop on a day without sales', () => {
  renderDashboard(content());
  assert.deepEqual(stats().map((s) => [s.label, s.value, s.sub, s.color]), [
    ['আজকের বিক্রয়', '৳ ০', '০টি বিল', 'var(--green)'],
    ['আজকের বাকি', '৳ ০', 'আদায়যোগ্য', 'var(--red)'],
    ['মোট স্টক', '১৩১', 'পিস/সেট', 'var(--purple)'],
    ['Low Stock', '০', 'পুনরায় ক্রয় প্রয়োজন', 'var(--gold)'],
  ]);
  const cards = $$('#content .card:not(.stat)');
  assert.equal(cards[0].querySelector('.empty').textContent, 'Low Stock নেই');
  assert.deepEqual(rows(cards[1]), [['GMS-0002', 'করিম ফ্যাশন হাউস', '৳ ৭,০০০', '৳ ২,০০০', 'সম্পন্ন'], ['GMS-0001', state.customers[0].name, '৳ ২,৬০০', '৳ ০', 'সম্পন্ন']]);
  assert.deepEqual([...cards[2].querySelectorAll('.reportline')].map((l) => l.textContent),
    ['শার্ট৩৬ স্টক', 'টি-শার্ট২৫ স্টক', 'পাঞ্জাবি১৪ স্টক', 'থ্রি-পিস২৪ স্টক', 'শাড়ি১২ স্টক', 'কিডস২০ স্টক']);
});

test('dashboard: today counts every bill but the cancelled; counts in Bengali digits; nine low products list eight; latest bills marked', () => {
  const d = today();
  state.sales.unshift(
    sale({ id: 'S-a', date: d, total: 1000, paid: 600 }),
    sale({ id: 'S-b', date: d, total: 12000, paid: 0, status: 'বাতিল' }),
    sale({ id: 'S-c', date: d, total: 500.5, paid: 500.5, status: 'হোল্ড' }),
    sale({ id: 'S-d', invoice: 'GMS-0004', date: '2026-01-01', total: 10 }),
    sale({ id: 'S-e', invoice: 'GMS-0003', date: '2026-01-01', total: 10 }),
  );
  const low = Array.from({ length: 9 }, (_, i) => ({
    id: `L-${i}`, name: `low<${i}>`, size: 'M', color: 'লাল', unit: 'পিস', category: 'কিডস', openingStock: i % 2, minStock: 1,
  }));
  state.products.push(...low, { id: 'OK', name: 'ok', category: 'কিডস', openingStock: 2, minStock: 1 });
  renderDashboard(content());
  const [todaySales, todayDue, , lowCard] = stats();
  assert.deepEqual([todaySales.value, todaySales.sub], ['৳ ১,৫০০.৫', '২টি বিল']);
  assert.equal(todayDue.value, '৳ ৪০০');
  assert.equal(lowCard.value, '৯');
  const notices = $$('#content .notice').map((n) => n.textContent);
  assert.equal(notices.length, 8);
  assert.equal(notices[0], '⚠️ low<0> · M · লাল — ০ পিস');
  assert.equal(notices[7], '⚠️ low<7> · M · লাল — ১ পিস');
  const latest = $$('#content .card:not(.stat)')[1];
  assert.deepEqual(rows(latest).map((r) => [r[0], r[4]]),
    [['GMS-0009', 'সম্পন্ন'], ['GMS-0009', 'বাতিল'], ['GMS-0009', 'হোল্ড'], ['GMS-0002', 'সম্পন্ন'], ['GMS-0001', 'সম্পন্ন'], ['GMS-0004', 'সম্পন্ন']],
    'the six latest by date, cancelled included and marked');
  assert.deepEqual([...latest.querySelectorAll('tbody tr')].map((tr) => tr.className), ['', 'sale-cancelled', 'sale-held', '', '', '']);
});
