// Report periods, styles and stock adjustments on a small shop whose figures are worked out by
// hand below. "Today" is 2026-12-15, a Tuesday; the week starts on Saturday the 12th.
import { $, $$, content, click, rows, stats, onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { figures, productStock, periodFigures } from '../src/ledger.js';
import { periodRange, periodReport, salesSeries } from '../src/money/periods.js';
import { groupStyles, styleGrid, orderSizes, splitChoices } from '../src/stock/styles.js';
import { adjustQty } from '../src/stock/adjust.js';
import { renderReports, choosePeriod, linesCSV } from '../src/pages/reports.js';
import { renderStock, chooseStockMode } from '../src/pages/stock.js';
import { productForm, variantRecords, SHARED_BARCODE } from '../src/pages/products.js';

const DAY = '2026-12-15';

// Three variants of one shirt (M/নীল, L/নীল, M/সাদা) and a panjabi nobody bought.
const product = (id, name, size, color, openingStock, purchasePrice, minStock = 1, category = 'শার্ট') => ({
  id, code: `GM-${id}`, barcode: '', name, category, gender: 'পুরুষ', brand: '', fabric: '', size, color, unit: 'পিস',
  openingStock, minStock, purchasePrice, salePrice: purchasePrice * 1.5, photo: '', note: '',
});
const line = (p, qty, rate) => ({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate, cost: p.purchasePrice });
const sale = (id, date, items, paid, over = {}) => {
  const total = items.reduce((a, it) => a + it.qty * it.rate, 0);
  return { id, invoice: `GMS-${id}`, date, time: '10:00', customerId: '', customer: 'ক্যাশ/ওয়াক-ইন', items, subtotal: total, discount: 0, vat: 0, total, paid, status: 'সম্পন্ন', note: '', ...over };
};

function shop() {
  const doc = seed();
  const A = product('A', 'অক্সফোর্ড শার্ট', 'M', 'নীল', 10, 100);
  const B = product('B', 'অক্সফোর্ড শার্ট', 'L', 'নীল', 5, 200);
  const A2 = product('A2', 'অক্সফোর্ড শার্ট', 'M', 'সাদা', 3, 100, 5);
  const C = product('C', 'পাঞ্জাবি', '42', 'সাদা', 4, 500, 1, 'পাঞ্জাবি');
  doc.products = [A, B, A2, C];
  doc.sales = [
    sale('S1', '2026-12-15', [line(A, 2, 150)], 300),
    sale('S2', '2026-12-14', [line(B, 1, 300)], 100, { method: 'বিকাশ' }),
    sale('S5', '2026-12-03', [line(B, 5, 300)], 1500, { status: 'বাতিল' }),
    sale('S3', '2026-12-02', [line(A, 1, 150), line(B, 1, 300)], 450),
    sale('S4', '2026-11-10', [line(A, 3, 150)], 450),
  ];
  doc.returns = [{ id: 'R1', date: '2026-12-05', type: 'customer', saleId: 'S3', line: 0, invoice: 'GMS-S3', productId: 'A', product: A.name,
    qty: 1, unit: 'পিস', amount: 150, cost: 100, vat: 0, settle: 'money', method: 'ক্যাশ', reason: '', note: '' }];
  doc.expenses = [
    { id: 'X1', date: '2026-12-10', category: 'বিদ্যুৎ', title: 'বিল', amount: 500, note: '' },
    { id: 'X2', date: '2026-11-05', category: 'দোকান ভাড়া', title: 'ভাড়া', amount: 1000, note: '' },
  ];
  doc.payments = [{ id: 'PAY1', date: '2026-12-15', type: 'customer', partyId: 'C-2', party: 'করিম ফ্যাশন হাউস', amount: 200, method: 'নগদ', note: '' }];
  doc.purchases = [];
  doc.adjustments = [{ id: 'ADJ1', date: '2026-12-12', productId: 'B', product: B.name, code: B.code, size: 'L', color: 'নীল', unit: 'পিস',
    qty: -1, reason: 'নষ্ট', cost: 200, note: '' }];
  return doc;
}

beforeEach(() => setState(shop()));

test('the dates of each period on a Tuesday, and the period each is compared with', () => {
  const cases = [
    ['today', '2026-12-15', '2026-12-15', '2026-12-14', '2026-12-14'],
    ['yesterday', '2026-12-14', '2026-12-14', '2026-12-13', '2026-12-13'],
    ['week', '2026-12-12', '2026-12-15', '2026-12-05', '2026-12-08'],
    ['month', '2026-12-01', '2026-12-15', '2026-11-01', '2026-11-15'],
    ['lastMonth', '2026-11-01', '2026-11-30', '2026-10-01', '2026-10-31'],
    ['year', '2026-01-01', '2026-12-15', '2025-01-01', '2025-12-15'],
  ];
  for (const [id, from, to, bFrom, bTo] of cases) assert.deepEqual(periodRange(id, DAY), { from, to, before: { from: bFrom, to: bTo } }, id);
  // The 31st of a month is compared with the last day of a shorter one; January with December.
  assert.deepEqual(periodRange('month', '2026-03-31').before, { from: '2026-02-01', to: '2026-02-28' });
  assert.deepEqual(periodRange('lastMonth', '2026-01-20'), { from: '2025-12-01', to: '2025-12-31', before: { from: '2025-11-01', to: '2025-11-30' } });
  assert.deepEqual(periodRange('year', '2028-02-29').before, { from: '2027-01-01', to: '2027-02-28' });
  assert.deepEqual(periodRange('custom', DAY, { from: '2026-12-02', to: '2026-12-05' }),
    { from: '2026-12-02', to: '2026-12-05', before: { from: '2026-11-28', to: '2026-12-01' } });
  for (const bad of [{ from: '2026-12-05', to: '2026-12-02' }, { from: '2026-02-30', to: '2026-03-01' }, { from: '', to: DAY }]) {
    assert.equal(periodRange('custom', DAY, bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(periodRange('all', DAY), { from: '', to: '', before: null });
});

test('figures of today, this month and a custom range, by hand', () => {
  const pick = (f) => ({
    sales: f.salesTotal, returns: f.returnsTotal, net: f.netSales, cost: f.costOfGoods, expenses: f.expensesTotal,
    adjusted: f.adjustmentsCost, profit: f.profit, collected: f.collectedTotal, refunds: f.refundsTotal,
  });
  const cases = [
    // S1 only; before it S2 (৳300, ৳100 paid by bKash); the payment of ৳200 is collected today.
    ['today', {}, { sales: 300, returns: 0, net: 300, cost: 200, expenses: 0, adjusted: 0, profit: 100, collected: 500, refunds: 0 },
      { sales: 300, returns: 0, net: 300, cost: 200, expenses: 0, adjusted: 0, profit: 100, collected: 100, refunds: 0 }],
    // S1 + S2 + S3 (S5 cancelled), R1 back (৳150, cost ৳100), X1 ৳500, the damaged L shirt ৳200; before: S4 and X2.
    ['month', {}, { sales: 1050, returns: 150, net: 900, cost: 600, expenses: 500, adjusted: 200, profit: -400, collected: 900, refunds: 150 },
      { sales: 450, returns: 0, net: 450, cost: 300, expenses: 1000, adjusted: 0, profit: -850, collected: 450, refunds: 0 }],
    ['custom', { from: '2026-12-02', to: '2026-12-05' },
      { sales: 450, returns: 150, net: 300, cost: 200, expenses: 0, adjusted: 0, profit: 100, collected: 300, refunds: 150 },
      { sales: 0, returns: 0, net: 0, cost: 0, expenses: 0, adjusted: 0, profit: 0, collected: 0, refunds: 0 }],
  ];
  for (const [id, custom, now, before] of cases) {
    const rep = periodReport(state, periodRange(id, DAY, custom));
    assert.deepEqual(pick(rep.now), now, `${id} now`);
    assert.deepEqual(pick(rep.before), before, `${id} before`);
  }
  // Over every date a period counts what the whole shop counts.
  const whole = periodFigures(state, '0000-01-01', '9999-12-31');
  const all = figures(state);
  for (const k of ['salesTotal', 'returnsTotal', 'costOfGoods', 'expensesTotal', 'adjustmentsCost', 'profit', 'collectedTotal']) assert.equal(whole[k], all[k], k);
});

test('this month\'s charts: sales by day, best sellers by style and variant, categories, money by method', () => {
  const rep = periodReport(state, periodRange('month', DAY));
  assert.equal(rep.series.length, 15);
  assert.deepEqual(rep.series.filter((d) => d.total).map((d) => [d.key, d.total]), [['2026-12-02', 450], ['2026-12-14', 300], ['2026-12-15', 300]]);
  // A: 2 + 1 − 1 back; B: 1 + 1 (the cancelled 5 count nowhere).
  assert.deepEqual(rep.bestVariants.map((r) => [r.product.id, r.qty]), [['A', 2], ['B', 2]]);
  assert.deepEqual(rep.bestStyles.map((r) => [r.style.name, r.qty]), [['অক্সফোর্ড শার্ট', 4]]);
  assert.deepEqual(rep.categories, [{ category: 'শার্ট', qty: 4 }]);
  // Cash 300 + 450 − 150 paid back; bKash 100; Nagad 200 (the payment).
  assert.deepEqual(rep.methods, [{ method: 'ক্যাশ', amount: 600 }, { method: 'নগদ', amount: 200 }, { method: 'বিকাশ', amount: 100 }]);
  // A long range goes month by month, every month present.
  const months = salesSeries(new Map([['2026-01-05', { total: 10 }], ['2026-03-01', { total: 5 }], ['2026-03-31', { total: 1 }]]), '2026-01-01', '2026-04-10');
  assert.deepEqual(months.map((m) => [m.key, m.total]), [['2026-01', 10], ['2026-02', 0], ['2026-03', 6], ['2026-04', 0]]);
});

test('the report page follows the chosen period: figures beside the period before, this period\'s bills', () => {
  choosePeriod('month');
  renderReports(content(), DAY);
  const [total, returns, net, profit] = stats();
  assert.deepEqual([total.value, total.sub], ['৳ ১,০৫০', 'আগে ৳ ৪৫০ · ▲ ১৩৩%']);
  assert.deepEqual([returns.value, net.value, net.sub], ['৳ ১৫০', '৳ ৯০০', 'আগে ৳ ৪৫০ · ▲ ১০০%']);
  assert.deepEqual([profit.value, profit.color], ['৳ -৪০০', 'var(--red)']);
  const card = (title) => $$('#content .card').find((c) => c.querySelector('h3')?.textContent === title);
  assert.deepEqual(rows(card('টাকার হিসাব')).find((r) => r[0].startsWith('স্টক সমন্বয়')), ['স্টক সমন্বয় (নষ্ট/হারানো, Cost)', '৳ ২০০', '৳ ০']);
  assert.deepEqual(rows(card('বিক্রয় সারাংশ')).map((r) => r[0]), ['GMS-S1', 'GMS-S2', 'GMS-S5', 'GMS-S3']);
  assert.equal($('[data-period="month"]').getAttribute('aria-pressed'), 'true');
  // Another choice draws the page again; a custom range once both dates are in order.
  click($('[data-period="today"]'));
  assert.equal(stats()[0].value, '৳ ৩০০');
  click($('[data-period="custom"]'));
  const from = $('[name="periodFrom"]');
  const to = $('[name="periodTo"]');
  from.value = '2026-12-02';
  to.value = '2026-12-05';
  to.dispatchEvent(new Event('change', { bubbles: true }));
  assert.deepEqual([stats()[0].value, stats()[2].value], ['৳ ৪৫০', '৳ ৩০০']);
  assert.deepEqual(rows(card('বিক্রয় সারাংশ')).map((r) => r[0]), ['GMS-S5', 'GMS-S3']);
});

test('the bill lines CSV: one row per line with its method and unit cost', () => {
  const csv = linesCSV(state.sales.filter((s) => s.id === 'S3' || s.id === 'S2'));
  assert.equal(csv, '\uFEFF"Invoice","Date","Time","Customer","Code","Product","Category","Size","Color","Qty","Rate","Amount","Unit cost","Cost","Method","Status"\n'
    + '"GMS-S2","2026-12-14","10:00","ক্যাশ/ওয়াক-ইন","GM-B","অক্সফোর্ড শার্ট","শার্ট","L","নীল","1","300","300","200","200","বিকাশ","সম্পন্ন"\n'
    + '"GMS-S3","2026-12-02","10:00","ক্যাশ/ওয়াক-ইন","GM-A","অক্সফোর্ড শার্ট","শার্ট","M","নীল","1","150","150","100","100","ক্যাশ","সম্পন্ন"\n'
    + '"GMS-S3","2026-12-02","10:00","ক্যাশ/ওয়াক-ইন","GM-B","অক্সফোর্ড শার্ট","শার্ট","L","নীল","1","300","300","200","200","ক্যাশ","সম্পন্ন"');
});

test('a style\'s grid after a sale, a return and an adjustment', () => {
  // A: 10 − 2 − 1 − 3 + 1 = 5; B: 5 − 1 − 1 − 1 damaged = 2; A2: 3, at or below its minimum of 5.
  assert.deepEqual(['A', 'B', 'A2'].map((id) => [productStock(id), figures().stockOf(id)]), [[5, 5], [2, 2], [3, 3]]);
  const [shirt, panjabi] = groupStyles(state.products);
  assert.deepEqual([shirt.name, shirt.variants.length, panjabi.variants.length], ['অক্সফোর্ড শার্ট', 3, 1]);
  // A category written in either spelling of its letters is one style.
  const saree = (id, category) => ({ id, name: 'জামদানি', category, size: 'ফ্রি', color: id });
  assert.deepEqual(groupStyles([saree('R', 'শা\u09DCি'), saree('G', 'শা\u09A1\u09BCি')]).map((s) => s.variants.length), [2]);
  const g = styleGrid(shirt, figures().stockOf);
  assert.deepEqual([g.sizes, g.colors, g.total, g.lowCells], [['M', 'L'], ['নীল', 'সাদা'], 10, 1]);
  assert.deepEqual([g.cell('M', 'নীল').stock, g.cell('L', 'নীল').stock, g.cell('M', 'সাদা').stock, g.cell('L', 'সাদা')], [5, 2, 3, null]);
  assert.equal(g.cell('M', 'সাদা').low, true);

  chooseStockMode('styles');
  renderStock(content());
  assert.deepEqual(rows().map((r) => r.slice(0, 7)), [
    ['অক্সফোর্ড শার্ট', 'শার্ট', '৩', 'M, L', 'নীল, সাদা', '১০', 'Low Stock M/সাদা ৩'],
    ['পাঞ্জাবি', 'পাঞ্জাবি', '১', '42', 'সাদা', '৪', 'স্বাভাবিক'],
  ]);
  click($('[data-action="grid"]'));
  const grid = $('[data-style-grid] table');
  assert.deepEqual([...grid.rows].map((tr) => [...tr.cells].map((c) => c.textContent)), [
    ['কালার \\ সাইজ', 'M', 'L', 'মোট'],
    ['নীল', '৫', '২', '৭'],
    ['সাদা', '৩', '·', '৩'],
    ['মোট', '৮', '২', '১০'],
  ]);
  assert.deepEqual([...grid.querySelectorAll('.cell-low')].map((c) => c.textContent), ['৩']);
  // Another sale of L/নীল is in the grid at the next draw.
  state.sales.unshift(sale('S6', DAY, [line(state.products[1], 2, 300)], 600));
  renderStock(content());
  assert.equal($('[data-style-grid] tbody tr').cells[2].textContent, '০');
  // The low filter keeps the styles with a low cell.
  const low = $('[data-style-low]');
  low.checked = true;
  low.dispatchEvent(new Event('change'));
  assert.deepEqual($$('#content tr.style-row').map((r) => r.cells[0].textContent), ['অক্সফোর্ড শার্ট']);
  low.checked = false;
  low.dispatchEvent(new Event('change'));
});

test('sizes in shop order; the choices of a field', () => {
  assert.deepEqual(orderSizes(['XL', '40', 'ফ্রি', 'S', '38', 'M']), ['S', 'M', 'XL', '38', '40', 'ফ্রি']);
  assert.deepEqual(splitChoices(' M, L ,XL,, m '), ['M', 'L', 'XL']);
  assert.deepEqual(splitChoices('নীল'), ['নীল']);
});

test('an adjustment\'s quantity: a count from what was found, damage and loss always out', () => {
  const cases = [
    ['গণনা', 3, null, 10, 3], ['গণনা', -2, null, 10, -2], ['গণনা', 0, 7, 10, -3], ['গণনা', 5, 12, 10, 2],
    ['গণনা', 0, 10, 10, null], ['নষ্ট', 2, null, 10, -2], ['হারানো', -1, null, 10, -1], ['নষ্ট', 0, null, 10, null],
  ];
  for (const [reason, typed, counted, before, want] of cases) assert.equal(adjustQty(reason, typed, counted, before), want, `${reason} ${typed} ${counted}`);
});

test('variants made in one step: sizes × colours, each with its own id, code and the shop\'s next barcodes', () => {
  const base = { id: 'P-new', code: 'GM-010', barcode: '2000000000015', name: 'পোলো', category: 'টি-শার্ট', size: 'M, L, XL', color: 'সাদা, নীল', openingStock: 2 };
  let n = 0;
  const made = variantRecords(base, state.products, { newId: () => `P-v${++n}`, serial: 0 });
  assert.deepEqual(made.map((p) => [p.id, p.code, p.barcode, p.size, p.color, p.openingStock]), [
    ['P-new', 'GM-010', '2000000000015', 'M', 'সাদা', 2],
    ['P-v1', 'GM-011', '2000000000022', 'M', 'নীল', 2],
    ['P-v2', 'GM-012', '2000000000039', 'L', 'সাদা', 2],
    ['P-v3', 'GM-013', '2000000000046', 'L', 'নীল', 2],
    ['P-v4', 'GM-014', '2000000000053', 'XL', 'সাদা', 2],
    ['P-v5', 'GM-015', '2000000000060', 'XL', 'নীল', 2],
  ]);
  assert.equal(variantRecords({ ...base, barcode: '' }, state.products).every((p) => p.barcode === ''), true);
  assert.equal(variantRecords({ ...base, barcode: '8901234567890' }, state.products), null, 'a maker\'s barcode is not shared');
  assert.deepEqual(variantRecords({ ...base, size: 'M', color: 'সাদা' }, state.products).map((p) => p.id), ['P-new']);
});

test('the product form saves the variants of its sizes and colours as ordinary products; a new product\'s minimum is the shop\'s level', async () => {
  setState(seed());
  state.settings.lowStock = 3;
  let drawn = 0;
  onDraw(() => { drawn += 1; });
  productForm();
  const form = $('#modalForm');
  assert.equal(form.elements.minStock.value, '3');
  form.elements.name.value = 'পোলো';
  form.elements.size.value = 'M, L';
  form.elements.color.value = 'সাদা, নীল, কালো';
  assert.equal(await form.onsubmit(), true);
  assert.equal(drawn, 1);
  const made = state.products.slice(0, 6);
  assert.deepEqual(made.map((p) => [p.name, p.size, p.color, p.minStock]), [
    ['পোলো', 'M', 'সাদা', 3], ['পোলো', 'M', 'নীল', 3], ['পোলো', 'M', 'কালো', 3],
    ['পোলো', 'L', 'সাদা', 3], ['পোলো', 'L', 'নীল', 3], ['পোলো', 'L', 'কালো', 3],
  ]);
  assert.deepEqual(made.map((p) => p.code), ['GM-007', 'GM-008', 'GM-009', 'GM-010', 'GM-011', 'GM-012']);
  assert.equal(new Set(made.map((p) => p.id)).size, 6);
  assert.equal(new Set(made.map((p) => p.barcode)).size, 6);
  assert.equal(state.products.length, 12);
  // A maker's barcode cannot go on six variants: refused, nothing saved.
  productForm();
  form.elements.name.value = 'পোলো ২';
  form.elements.barcode.value = '8901234567890';
  form.elements.color.value = 'সাদা, নীল';
  assert.equal(await form.onsubmit(), false);
  assert.equal($('#modalForm [role="alert"]').textContent, SHARED_BARCODE);
  assert.equal(state.products.length, 12);
});

test('a document stored before adjustments existed opens with an empty list and the same stock', async () => {
  const { normalize, cleanRecords } = await import('../src/state.js');
  const old = shop();
  delete old.adjustments;
  setState(JSON.parse(JSON.stringify(old)));
  normalize();
  cleanRecords();
  assert.deepEqual(state.adjustments, []);
  // B without its damaged piece: 5 − 1 − 1.
  assert.deepEqual([figures().stockOf('B'), figures().adjustmentsCost], [3, 0]);
  chooseStockMode('adjustments');
  renderStock(content());
  assert.equal($$('#content [data-list="adjustments"] tbody tr[data-id]').length, 0);
});

test('a period asked again after a new sale counts it', async () => {
  const { put } = await import('../src/store.js');
  const { from, to } = periodRange('month', DAY);
  assert.equal(periodFigures(state, from, to).salesTotal, 1050);
  put('sales', sale('S7', '2026-12-10', [line(state.products[0], 1, 150)], 150));
  assert.equal(periodFigures(state, from, to).salesTotal, 1200);
  put('sales', { ...state.sales[0], status: 'বাতিল' });
  assert.equal(periodFigures(state, from, to).salesTotal, 1050);
});
