// Lists: the store's query (search, filters, order, window) and the list component (rows in
// sight only, the count, search as you type, a redraw that keeps unchanged rows, print).
import { $, $$, content, click, window, settle, submit, setField, stats } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setState, seed, state } from '../src/state.js';
import { resetLists } from '../src/ui/index.js';
import { query, redraw } from '../src/store.js';
import { renderSales } from '../src/pages/sales.js';
import { renderCustomers } from '../src/pages/customers.js';
import { renderProducts } from '../src/pages/products.js';

const sale = (id, invoice, date, time, extra = {}) => ({
  id, invoice, date, time, customer: 'ক্যাশ/ওয়াক-ইন', customerId: '', items: [{ productId: 'P-1', name: 'শার্ট', size: 'L', color: 'নীল', qty: 1, rate: 100 }],
  total: 100, paid: 100, status: 'সম্পন্ন', ...extra,
});

// A small shop whose stored order is not the date order (a back-dated bill entered last).
function fixture() {
  const doc = seed();
  doc.products = [
    { id: 'P-1', code: 'GM-001', barcode: '100001', name: 'ফুলহাতা শার্ট', category: 'শার্ট', gender: 'পুরুষ', size: 'L', color: 'নীল', openingStock: 10, minStock: 2 },
    { id: 'P-2', code: 'GM-0011', barcode: '100011', name: 'Denim Pant', category: 'প্যান্ট', gender: 'পুরুষ', size: '32', color: 'কালো', openingStock: 1, minStock: 2 },
    { id: 'P-3', code: 'GM-012', barcode: '', name: 'থ্রি-পিস', category: 'থ্রি-পিস', gender: 'নারী', size: 'ফ্রি', color: 'মেরুন', openingStock: 5, minStock: 1 },
  ];
  doc.customers = [
    { id: 'C-1', name: 'আব্দুর রহিম', phone: '01711000001' },
    { id: 'C-2', name: 'Karim Fashion', phone: '01711000002' },
    { id: 'C-3', name: 'সালমা', phone: '01811000003' },
  ];
  doc.sales = [
    sale('S-old', 'GMS-0001', '2025-11-19', '09:00', { customerId: 'C-2', customer: 'Karim Fashion', total: 500, paid: 200 }),
    sale('S-4', 'GMS-0004', '2026-09-26', '18:30', { status: 'বাতিল' }),
    sale('S-3', 'GMS-0003', '2026-09-26', '10:05', { method: 'বিকাশ', status: 'হোল্ড' }),
    sale('S-2', 'GMS-0002', '2026-09-25', '12:00', { customerId: 'C-1', customer: 'আব্দুর রহিম', total: 300, paid: 0 }),
    sale('S-10', 'GMS-0010', '2026-09-26', '10:05'),
  ];
  doc.payments = [{ id: 'PAY-1', type: 'customer', partyId: 'C-1', amount: 300 }];
  setState(doc);
}

beforeEach(() => {
  resetLists();
  window.confirm = () => true;
  fixture();
});

const ids = (q, list = 'sales') => query(list, q).records.map((r) => r.id);

test('query: newest first by date and time, ties in stored order; search, exact numbers, filters, counts and windows', () => {
  const cases = [
    [{}, ['S-4', 'S-3', 'S-10', 'S-2', 'S-old']],
    [{ text: 'gms-0003' }, ['S-3']],
    [{ text: 'GMS-000' }, ['S-4', 'S-3', 'S-2', 'S-old'], 'a part of a number matches inside'],
    [{ text: 'জিএমএস' }, []],
    [{ text: '  GMS-০০১০ ' }, ['S-10'], 'Bengali digits, case and spaces aside; the number in full hits alone'],
    [{ text: 'রহিম শার্ট' }, ['S-2'], 'every word, in any field'],
    [{ text: 'karim' }, ['S-old']],
    [{ filters: { from: '2026-09-26', to: '2026-09-26' } }, ['S-4', 'S-3', 'S-10']],
    [{ filters: { from: '2026-01-01' } }, ['S-4', 'S-3', 'S-10', 'S-2']],
    [{ filters: { to: '2025-12-31' } }, ['S-old']],
    [{ filters: { status: 'হোল্ড' } }, ['S-3']],
    [{ filters: { method: 'বিকাশ' } }, ['S-3']],
    [{ filters: { method: 'ক্যাশ' } }, ['S-4', 'S-10', 'S-2', 'S-old'], 'a sale that names no method was paid in cash'],
    [{ filters: { due: true } }, ['S-2', 'S-old']],
    [{ filters: { due: false, status: '' } }, ['S-4', 'S-3', 'S-10', 'S-2', 'S-old'], 'an empty filter is no filter'],
    [{ text: 'gms', filters: { status: 'সম্পন্ন', due: true } }, ['S-2', 'S-old']],
  ];
  for (const [q, want, why] of cases) assert.deepEqual(ids(q), want, `${JSON.stringify(q)} ${why || ''}`);

  const page = query('sales', { filters: { status: 'সম্পন্ন' }, offset: 1, limit: 2 });
  assert.deepEqual([page.records.map((r) => r.id), page.count, page.total], [['S-2', 'S-old'], 3, 5]);
  assert.deepEqual(state.sales.map((s) => s.id), ['S-old', 'S-4', 'S-3', 'S-2', 'S-10'], 'the stored order is unchanged');
  assert.throws(() => query('nothing'), /unknown list/);
});

test('query: products by code, barcode, Bengali and Latin text, category and low stock; parties by phone and dues', async () => {
  const cases = [
    ['products', { text: 'GM-001' }, ['P-1'], 'a code in full hits alone, not GM-0011'],
    ['products', { text: '১০০০১১' }, ['P-2'], 'a barcode in Bengali digits'],
    ['products', { text: 'denim' }, ['P-2']],
    ['products', { text: 'মেরুন' }, ['P-3']],
    ['products', { text: 'gm-01' }, ['P-3']],
    ['products', { filters: { category: 'শার্ট' } }, ['P-1']],
    ['products', { filters: { gender: 'পুরুষ', low: true } }, ['P-2']],
    ['customers', { text: '০১৭১১০০০০০২' }, ['C-2'], 'a phone in Bengali digits, no one else'],
    ['customers', { text: '01711' }, ['C-1', 'C-2']],
    ['customers', { filters: { due: true } }, ['C-2'], 'C-1 paid what the bill left'],
    ['suppliers', { filters: { due: true } }, ['SP-1', 'SP-2']],
    ['payments', { filters: { method: 'ক্যাশ' } }, ['PAY-1'], 'a payment that names no method was paid in cash'],
    ['payments', { filters: { method: 'বিকাশ' } }, []],
  ];
  for (const [list, q, want, why] of cases) assert.deepEqual(ids(q, list), want, `${list} ${JSON.stringify(q)} ${why || ''}`);
  // A balance owed from before the records began is a due too.
  const { put } = await import('../src/store.js');
  put('customers', { ...state.customers[2], openingBalance: 200 });
  assert.deepEqual(ids({ filters: { due: true } }, 'customers'), ['C-2', 'C-3']);
});

test('query: an answer follows a put, a removal and a new document', async () => {
  assert.deepEqual(ids({ text: 'GMS-0003' }), ['S-3']);
  const { put, remove } = await import('../src/store.js');
  put('sales', sale('S-new', 'GMS-0003', '2026-09-27', '08:00'));
  assert.deepEqual(ids({ text: 'GMS-0003' }), ['S-new', 'S-3']);
  assert.equal(ids({})[0], 'S-new', 'newest by date');
  remove('sales', 'S-3');
  assert.deepEqual(ids({ text: 'GMS-0003' }), ['S-new']);
  // A bill edited in place: found by its new number and its new customer, not by the old ones.
  put('sales', sale('S-2', 'GMS-0777', '2026-09-25', '12:00', { customer: 'নতুন নাম' }));
  assert.deepEqual(ids({ text: 'GMS-0777' }), ['S-2']);
  assert.deepEqual(ids({ text: 'GMS-0002' }), []);
  assert.deepEqual(ids({ text: 'রহিম' }), []);
  assert.deepEqual(ids({ text: 'নতুন' }), ['S-2']);
  assert.deepEqual(ids({ text: 'karim' }), ['S-old'], 'the records around it are found as before');
  fixture();
  assert.deepEqual(ids({ text: 'GMS-0003' }), ['S-3']);
});

function manySales(n) {
  state.sales = Array.from({ length: n }, (_, i) => {
    const day = new Date(Date.UTC(2020, 0, 1) + Math.floor(i / 50) * 86400000).toISOString().slice(0, 10);
    return sale(`S-${i}`, `GMS-${String(i + 1).padStart(5, '0')}`, day, '10:00');
  }).reverse();
}

const dataRows = () => $$('#content tbody tr[data-id]');
const countText = () => $('#content .list-count').textContent;
const type = (el, text) => { el.value = text; el.dispatchEvent(new window.Event('input', { bubbles: true })); };

test('a long list draws the rows in sight, counts all of them, and finds any bill by its number as one types', () => {
  manySales(3000);
  onDraw(() => renderSales(content()));
  redraw();
  assert.ok(dataRows().length > 0 && dataRows().length < 200, `${dataRows().length} rows drawn`);
  assert.equal(dataRows()[0].dataset.id, 'S-2999');
  assert.equal(countText(), 'মোট ৩,০০০টি বিল');
  const after = $('#content tbody tr.list-spacer.after');
  assert.ok(parseFloat(after.style.height) > 2500 * 30, 'the space of the rows not drawn keeps the scroll bar true');

  const search = $('#content [data-list-search]');
  type(search, 'GMS-00007');
  assert.deepEqual(dataRows().map((r) => r.dataset.id), ['S-6']);
  assert.equal(countText(), '১টি বিল মিলেছে · মোট ৩,০০০');
  type(search, 'nothing like this');
  assert.equal(dataRows().length, 0);
  assert.equal($('#content tr.list-none').textContent, 'কিছু মেলেনি');
  type(search, '');
  const status = $('#content select[data-filter="status"]');
  status.value = 'বাতিল';
  status.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.equal(countText(), '০টি বিল মিলেছে · মোট ৩,০০০');
});

test('a save draws again only the rows that changed; the search field and its text stay', async () => {
  onDraw(() => renderCustomers(content()));
  redraw();
  const search = $('#content [data-list-search]');
  type(search, '01711');
  const [r1, r2] = dataRows();
  assert.deepEqual([r1.dataset.id, r2.dataset.id], ['C-1', 'C-2']);
  click(r2.querySelector('[data-action="edit"]'));
  setField('address', 'সিলেট');
  assert.equal(await submit(), true);
  await settle();
  assert.equal($('#content [data-list-search]'), search, 'the same search field');
  assert.equal(search.value, '01711');
  const [n1, n2] = dataRows();
  assert.equal(n1, r1, 'an unchanged row is the element it was');
  assert.notEqual(n2, r2);
  assert.equal(n2.cells[2].textContent, 'সিলেট');
  assert.deepEqual([...n2.cells].map((c) => c.dataset.label), ['নাম', 'ফোন', 'ঠিকানা', 'বাকি', 'অ্যাকশন']);
  assert.ok(n2.cells[4].classList.contains('row-actions'));
});

test('a bill\'s row is written again when that bill changes, even in place; the others stay', async () => {
  const { put } = await import('../src/store.js');
  onDraw(() => renderSales(content()));
  redraw();
  const row = (id) => $(`#content tbody tr[data-id="${id}"]`);
  const before = row('S-3');
  const other = row('S-10');
  const s2 = state.sales.find((s) => s.id === 'S-2');
  s2.total = 450;   // changed in place, then put as a form saves it
  put('sales', s2);
  put('sales', { ...state.sales.find((s) => s.id === 'S-3'), status: 'সম্পন্ন' });
  redraw();
  assert.equal(row('S-2').cells[6].textContent, '৳ ৪৫০');
  assert.equal(row('S-2').cells[8].textContent, '৳ ৪৫০', 'its due');
  assert.notEqual(row('S-3'), before);
  assert.equal(row('S-3').querySelector('.tag').textContent, 'সম্পন্ন');
  assert.equal(row('S-10'), other);
});

test('printing draws every record of the answer, then the rows in sight again', () => {
  manySales(1000);
  onDraw(() => renderSales(content()));
  redraw();
  redraw(); // a list drawn again has its full margin (a first draw a smaller one)
  const inSight = dataRows().length;
  window.dispatchEvent(new window.Event('beforeprint'));
  assert.equal(dataRows().length, 1000);
  window.dispatchEvent(new window.Event('afterprint'));
  assert.equal(dataRows().length, inSight);
});

test('products are cards with the same search and filters', () => {
  onDraw(() => renderProducts(content()));
  redraw();
  assert.equal($$('#content .stock-card').length, 3);
  const low = $('#content input[data-filter="low"]');
  low.checked = true;
  low.dispatchEvent(new window.Event('change', { bubbles: true }));
  assert.deepEqual($$('#content .stock-card').map((c) => c.querySelector('b').textContent), ['Denim Pant']);
  assert.equal(countText(), '১টি পণ্য মিলেছে · মোট ৩');
  assert.ok($('#content .stock-card .row-actions [data-action="delete"]'));
});

test('query: new bills put one by one join the newest-first order where their date and time sort', async () => {
  const { put } = await import('../src/store.js');
  assert.deepEqual(ids({}), ['S-4', 'S-3', 'S-10', 'S-2', 'S-old']);
  // Asked after each bill, as the list is drawn after each save.
  put('sales', sale('S-a', 'GMS-0011', '2026-09-26', '10:05'));
  assert.equal(ids({})[1], 'S-a', 'a tie with older bills stands before them');
  put('sales', sale('S-b', 'GMS-0012', '2024-01-01', '08:00'));
  assert.equal(ids({}).at(-1), 'S-b', 'back-dated');
  put('sales', sale('S-c', 'GMS-0013', '2026-09-27', '00:00'));
  ids({});
  put('sales', sale('S-d', 'GMS-0014', '2026-09-26', ''));
  assert.deepEqual(ids({}), ['S-c', 'S-4', 'S-a', 'S-3', 'S-10', 'S-d', 'S-2', 'S-old', 'S-b']);
});

test('query: the first rows of a list not yet sorted, and searches in many words, agree with the sorted answer', () => {
  // Dates and times that tie, repeat and go back, in a stored order that is no order.
  const days = ['2026-09-26', '2026-09-25', '2026-09-27', '2025-01-01'];
  const times = ['10:05', '', '18:30', '10:05', '09:00'];
  const bills = Array.from({ length: 300 }, (_, i) => sale(`S-${i}`, `GMS-${1000 + i}`, days[(i * 7) % 4], times[(i * 3) % 5],
    { customer: i % 2 ? 'আব্দুর রহিম' : 'Karim Fashion' }));
  const fresh = () => { fixture(); state.sales = bills.slice(); };
  fresh();
  const whole = ids({});
  for (const [offset, limit] of [[0, 6], [0, 40], [37, 25], [290, 20]]) {
    fresh(); // a new document: no order kept yet
    assert.deepEqual(ids({ offset, limit }), whole.slice(offset, offset + limit), `rows ${offset}+${limit}`);
  }
  fresh();
  assert.equal(query('sales', { limit: 0 }).count, 300);
  assert.deepEqual(ids({ text: 'রহিম gms-12' }), whole.filter((id) => Number(id.slice(2)) % 2 && id.slice(2).length === 3 && id.startsWith('S-2')),
    'every word in a bill, newest first');
  assert.deepEqual(ids({ text: 'GMS-1005 রহিম' }), ['S-5'], 'a number typed in full with another word');
});

test('query: new bills join a long list\'s kept order, read before and after the order is written out', async () => {
  const { put } = await import('../src/store.js');
  const { LISTS, sortedOrder } = await import('../src/query.js');
  const days = ['2026-09-26', '2026-09-25', '2026-09-27', '2025-01-01'];
  state.sales = Array.from({ length: 300 }, (_, i) => sale(`S-${i}`, `GMS-${1000 + i}`, days[(i * 7) % 4], ['10:05', '', '18:30'][i % 3]));
  const expected = () => sortedOrder(state.sales, LISTS.sales.sort.newest).map((i) => state.sales[i].id);
  const windows = () => [[0, 250], [0, 30], [120, 40], [280, 30]].map(([offset, limit]) => ids({ offset, limit }));
  const want = () => { const all = expected(); return [[0, 250], [0, 30], [120, 40], [280, 30]].map(([o, l]) => all.slice(o, o + l)); };
  assert.deepEqual(windows(), want(), 'the order made whole');
  // Two bills one after the other (the first not yet written out), then one more once it is.
  put('sales', sale('S-new1', 'GMS-2001', '2026-09-28', '08:00'));
  assert.deepEqual(windows(), want(), 'the newest bill');
  put('sales', sale('S-new2', 'GMS-2002', '2026-09-25', '18:30'));
  assert.deepEqual(windows(), want(), 'a back-dated bill tying with older ones stands before them');
  await new Promise((r) => setTimeout(r, 0));
  put('sales', sale('S-new3', 'GMS-2003', '2024-12-31', '23:59'));
  assert.deepEqual(windows(), want(), 'the oldest bill');
  assert.deepEqual(ids({ text: 'GMS-200' }), expected().filter((id) => id.startsWith('S-new')), 'a search reads the whole order');
});

test('the dues list and the closed days are lists: oldest due first, found by phone, drawn again after a change', async () => {
  const { renderDues } = await import('../src/pages/dues.js');
  const { renderDayEnd } = await import('../src/pages/dayend.js');
  const { put } = await import('../src/store.js');
  const names = () => dataRows().map((tr) => tr.cells[0].textContent);
  onDraw(() => renderDues(content()));
  redraw();
  // C-1's bill is paid by PAY-1; Karim owes 300 of the oldest bill.
  assert.deepEqual(names(), ['Karim Fashion']);
  assert.equal(stats()[0].sub, '১ জন ক্রেতা');
  put('sales', sale('S-due', 'GMS-0020', '2024-01-01', '10:00', { customerId: 'C-3', customer: 'সালমা', total: 900, paid: 100 }));
  redraw();
  assert.deepEqual(names(), ['সালমা', 'Karim Fashion'], 'an older due stands first');
  assert.equal(stats()[0].sub, '২ জন ক্রেতা');
  assert.deepEqual(dataRows()[0].cells[2].textContent, '৳ ৮০০');
  assert.equal(countText(), 'মোট ২টি ক্রেতা', 'the customers who owe, not every customer');
  type($('#content [data-list-search]'), '01811000003');
  assert.deepEqual(names(), ['সালমা']);
  assert.equal(countText(), '১টি ক্রেতা মিলেছে · মোট ২');

  state.closings = [
    { id: 'DC-1', date: '2026-09-24', opening: 0, expected: 100, counted: 100, difference: 0, note: '' },
    { id: 'DC-2', date: '2026-09-26', opening: 100, expected: 500, counted: 480, difference: -20, note: 'কম' },
    { id: 'DC-3', date: '2026-09-25', opening: 100, expected: 300, counted: 300, difference: 0, note: '' },
  ];
  resetLists();
  onDraw(() => renderDayEnd(content()));
  redraw();
  assert.deepEqual(names(), ['২৬ সেপ, ২০২৬', '২৫ সেপ, ২০২৬', '২৪ সেপ, ২০২৬'], 'the latest closed day first');
  click(dataRows()[1].querySelector('[data-action="show"]'));
  assert.equal($('#content [name="dayEndDate"]').value, '2026-09-25');
});

test('the search index after puts, edits and removals answers as a plain scan of the records would', async () => {
  const { answer, LISTS } = await import('../src/query.js');
  const { fold } = await import('../src/ui/search.js');
  const names = ['শার্ট', 'Denim Pant', 'থ্রি-পিস', 'কুর্তি লাল', 'Polo'];
  let seedNo = 7;
  const rand = (n) => { seedNo = (seedNo * 1103515245 + 12345) % 2147483648; return seedNo % n; };
  const bill = (i) => ({ ...sale(`S-${i}`, `GMS-${i}`, '2026-01-01', '10:00'), customer: names[rand(5)], items: [{ name: names[rand(5)], size: 'L', color: 'নীল' }] });
  let arr = Array.from({ length: 120 }, (_, i) => bill(i));
  let next = 120;
  // Every record holding the word; a bill number typed in full finds that bill alone.
  const scan = (word) => {
    const exact = arr.flatMap((r, i) => (fold(r.invoice) === fold(word) ? [i] : []));
    return exact.length ? exact : arr.flatMap((r, i) => (fold([r.invoice, r.customer, r.items[0].name, r.items[0].size, r.items[0].color].join(' ')).includes(fold(word)) ? [i] : []));
  };
  const words = ['শার্ট', 'pant', 'লাল', 'gms-1', 'gms-12', 'পিস'];
  for (let step = 0; step < 40; step++) {
    const op = rand(3);
    if (op === 0) arr.unshift(bill(next++)); // a new record at the front
    else if (op === 1) arr[rand(arr.length)] = bill(next++); // edited in place
    else { const gone = rand(arr.length); arr = arr.filter((_, i) => i !== gone); } // removed
    for (const w of words) {
      assert.deepEqual([...answer('sales-check', LISTS.sales, arr, { text: w }, {}, null, step)], scan(w), `step ${step}, ${w}`);
    }
  }
});

test('an order made a piece at a time is the order sorted at once', async () => {
  const { orderMaker, sortedOrder } = await import('../src/query.js');
  // Ties, repeats and back-dated records over more than one run of the sort.
  const days = ['2026-09-26', '2026-09-25', '2026-09-27', '2025-01-01', ''];
  const list = Array.from({ length: 9000 }, (_, i) => ({ date: days[(i * 7) % 5], time: String((i * 13) % 24).padStart(2, '0'), name: `n${(i * 31) % 97}` }));
  for (const keys of [[['date', 'desc'], ['time', 'desc']], [['name', 'asc']], [['date', 'asc'], ['time', 'desc']]]) {
    const maker = orderMaker(list, keys);
    let order = null;
    let steps = 0;
    while (!order) { order = maker.step(0); steps++; }
    assert.deepEqual(order, sortedOrder(list, keys), JSON.stringify(keys));
    if (keys[0][1] === keys.at(-1)[1]) assert.ok(steps > 3, 'made in several steps');
  }
  assert.deepEqual(orderMaker([], [['date', 'desc']]).step(), []);
});
