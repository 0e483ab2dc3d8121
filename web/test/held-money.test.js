// The money views of a page that holds only the last 90 days of a two-year shop: every answer the
// same as with every record held (the report of a period of last year, a statement spanning the
// years, a past day's money and its closing, the sales CSV of all time, the backup file).
import { window, host, $, content, click, stats, settle } from './pages-dom.js';
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { dayOf } from './old-shop.js';
import { moneyShop, OLD_BACK } from './old-shop-money.js';

const { today } = await import('../src/ui/index.js');
const store = await import('../src/store.js');
const doc = await import('../src/state.js'); // doc.state: the live document
const { renderReports, choosePeriod, exportCSV } = await import('../src/pages/reports.js');
const { renderDayEnd } = await import('../src/pages/dayend.js');
const { renderDues } = await import('../src/pages/dues.js');
const { openStatement } = await import('../src/money/statement-view.js');
const { statement, partyStatement, duesList, currentDues, duesFacts, heldDuesList } = await import('../src/money/statement.js');
const { figures } = await import('../src/ledger.js');
const { generateShop } = await import('../../bench/figures/generate.js');
const { dayMoney, dayDocument } = await import('../src/money/daybook.js');
const { periodRange, storedReport } = await import('../src/money/periods.js');
const { backupFile, UNSAVED_BACKUP } = await import('../src/safekeeping.js');
const { backupText, inlineStoredPictures } = await import('../src/storage/index.js');
after(() => store.unlisten());

const TODAY = today();
const FROM = dayOf(TODAY, 90);
const OLD = dayOf(TODAY, OLD_BACK); // a sale, a customer payment, a bKash payment and a supplier's payment that day

const SHOP = moneyShop(TODAY);

// Every record held, then the page made to hold the last 90 days; `ask()` is run in each state.
async function heldAndNot(ask) {
  const whole = await ask();
  store.holdFrom(FROM);
  assert.equal(store.holds('sales', OLD), false);
  const asked = host.requests.length;
  const part = await ask();
  return { whole, part, fetched: host.requests.slice(asked).filter((r) => r.path === '/api/query').length };
}

beforeEach(async () => {
  host.load(structuredClone(SHOP));
  await store.load();
});

// The page's text without the lists (drawn by the list component, on its own schedule) and the
// present balances (the ledger's whole figures, not kept for a page holding recent records yet).
const pageText = () => {
  const c = content().cloneNode(true);
  for (const el of c.querySelectorAll('[data-report-sales], #dayEndClosed')) el.remove();
  for (const h of c.querySelectorAll('h3')) if (h.textContent === 'পাওনা ও দেনা (এখন)') h.parentNode.remove();
  return c.innerHTML;
};
const drawn = async (draw) => {
  await draw();
  await settle();
  return pageText();
};

test('a report period of last year: every figure, chart and line as with every record held, and as worked by hand', async () => {
  const dates = { from: dayOf(TODAY, 420), to: dayOf(TODAY, 391) };
  choosePeriod('custom', dates);
  // The page, and the report's figures behind its charts (best sellers by variant and by style,
  // categories, the series of days, money by method).
  const plain = (rep) => JSON.parse(JSON.stringify(rep, (k, v) => (v instanceof Map ? [...v] : v)));
  const { whole, part, fetched } = await heldAndNot(async () => ({
    page: await drawn(() => renderReports(content(), TODAY)),
    rep: plain(await storedReport(periodRange('custom', TODAY, dates))),
  }));
  assert.ok(fetched > 0, 'the old records were asked of the store');
  assert.equal(part.page, whole.page);
  assert.deepEqual(part.rep, whole.rep);
  assert.ok(whole.rep.bestStyles.length && whole.rep.series.length === 30);
  // Eleven bills of 2,720 (one paid 1,000, a cancelled one left out), a return of 620 paid back
  // and one of 620 on the balance, a payment of 100 a week and 700 by bKash, a supplier's bill of
  // 5,500, an electricity bill of 1,500, a shirt lost (720); cost 1,820 a bill less 380 a return.
  assert.deepEqual(stats().map((s) => s.value), ['৳ ২৯,৯২০', '৳ ১,২৪০', '৳ ২৮,৬৮০', '৳ ৭,২০০']);
  const money = [...content().querySelectorAll('.card table tbody tr')].slice(0, 9).map((tr) => tr.cells[1].textContent);
  assert.deepEqual(money, ['৳ ২৮,২০০', '৳ ১,২০০', '৳ ৬২০', '৳ ২৮,৭৮০', '৳ ০', '৳ ১৯,২৬০', '৳ ৭২০', '৳ ১,৫০০', '৳ ৫,৫০০']);
  // The period's bills come through the list component, from the store: eleven and the cancelled one.
  await new Promise((r) => setTimeout(r, 50));
  const bills = content().querySelector('[data-report-sales]').textContent;
  assert.match(bills, /১২টি বিল/);
  assert.match(bills, /GMS-9001/);
});

test('old records that cannot be fetched: the report and the statement say so in place', async () => {
  store.holdFrom(FROM);
  host.intercept = (req) => (req.path === '/api/query' ? new Response('disk', { status: 500 }) : undefined);
  try {
    choosePeriod('custom', { from: dayOf(TODAY, 420), to: dayOf(TODAY, 391) });
    await renderReports(content(), TODAY);
    assert.match($('[data-report-wait] [role="alert"]').textContent, /^পুরনো হিসাব আনা যায়নি: .*500/);
    await openStatement('customers', 'C-3', { content: content() });
    assert.match($('[data-statement-wait] [role="alert"]').textContent, /^পুরনো হিসাব আনা যায়নি/);
  } finally {
    host.intercept = null;
  }
});

test('all time while the older records cannot be fetched: every figure at once, the money by method as with every record held', async () => {
  choosePeriod('all');
  renderReports(content(), TODAY);
  const legend = () => $('#chartMethods').parentNode.querySelector('.chart-legend').textContent;
  const whole = legend();
  store.holdFrom(FROM);
  host.intercept = (req) => (req.path === '/api/query' ? new Response('disk', { status: 500 }) : undefined);
  try {
    renderReports(content(), TODAY);
    assert.equal(stats().length, 4, 'drawn before anything is awaited');
    assert.equal(legend(), whole);
    assert.equal(content().querySelector('[role="alert"]'), null);
  } finally {
    host.intercept = null;
  }
});

test('a period inside the held window and all-time', async () => {
  for (const id of ['month', 'all']) {
    choosePeriod(id);
    const { whole, part, fetched } = await heldAndNot(() => drawn(() => renderReports(content(), TODAY)));
    assert.equal(part, whole, id);
    if (id === 'all') assert.ok(fetched > 0);
    await store.load();
  }
  // Inside the held window the page is drawn before anything is awaited.
  choosePeriod('month');
  store.holdFrom(FROM);
  renderReports(content(), TODAY);
  assert.equal(stats().length, 4);
});

test('a statement spanning the two years: rows, order and running balance', async () => {
  for (const [kind, id] of [['customers', 'C-1'], ['customers', 'C-3'], ['suppliers', 'SP-1']]) {
    const { whole, part, fetched } = await heldAndNot(() => partyStatement(doc.state, kind, id));
    assert.ok(fetched > 0);
    assert.deepEqual(part, whole, `${kind} ${id}`);
    assert.ok(whole.rows.some((r) => r.date < FROM) && whole.rows.length > 5);
    await store.load();
  }
  const { whole, part } = await heldAndNot(() => drawn(() => openStatement('customers', 'C-3', { content: content() })));
  assert.equal(part, whole);
  // C-3: bills paid in full, one left 1,720 due, a return of 620 on the balance, 700 paid by bKash.
  assert.equal($('#statementBalance').textContent, 'বাকি ৳ ৪০০');
  assert.equal(statement(SHOP, 'customers', 'C-3').balance, 400);
});

test('the dues list: since when, the last payment and the order as with every record held', async () => {
  // Generated two years of 40 customers, some with an opening balance owed or paid ahead, some
  // returns put on the balance.
  const shop = generateShop({ scale: 0.02, day: TODAY });
  shop.customers.forEach((c, i) => { c.openingBalance = [0, 0, 3000, -2000, 0, 300000][i % 6]; });
  shop.returns.filter((r) => r.type === 'customer').forEach((r, i) => {
    const c = shop.customers[i % shop.customers.length];
    Object.assign(r, { partyId: c.id, party: c.name, settle: 'balance' });
  });
  // A customer whose dues are all of the last weeks, with a payment then: the held records tell all.
  shop.customers.push({ id: 'C-NEW', name: 'নতুন ক্রেতা', phone: '', address: '', note: '' });
  const recent = shop.sales.find((r) => r.customerId && r.date > dayOf(TODAY, 30));
  shop.sales.push({ ...recent, id: 'S-NEW', customerId: 'C-NEW', customer: 'নতুন ক্রেতা', paid: 0, status: 'সম্পন্ন' });
  shop.payments.push({ id: 'PAY-NEW', date: dayOf(TODAY, 5), type: 'customer', partyId: 'C-NEW', party: 'নতুন ক্রেতা', amount: 50, method: 'ক্যাশ', note: '' });
  // One whose payment covers its oldest bill to the taka: the next bill is the oldest due.
  shop.customers.push({ id: 'C-EXACT', name: 'হিসাবি ক্রেতা', phone: '', address: '', note: '' });
  for (const [id, back, due] of [['S-E1', 500, 1000], ['S-E2', 400, 500], ['S-E3', 10, 300]]) {
    shop.sales.push({ ...recent, id, date: dayOf(TODAY, back), customerId: 'C-EXACT', customer: 'হিসাবি ক্রেতা', total: 2000, paid: 2000 - due, status: 'সম্পন্ন' });
  }
  shop.payments.push({ id: 'PAY-EXACT', date: dayOf(TODAY, 200), type: 'customer', partyId: 'C-EXACT', party: 'হিসাবি ক্রেতা', amount: 1000, method: 'ক্যাশ', note: '' });
  host.load(shop);
  await store.load();
  // The dues as every record gives them (the kept figures of a page holding recent records are not this test's).
  const f = figures(doc.state, TODAY);
  const dues = new Map(shop.customers.map((c) => [c.id, f.customerDueOf(c.id)]));
  const dueOf = (id) => dues.get(id);
  const whole = duesList(doc.state, TODAY, dueOf);
  assert.ok(whole.length > 10 && whole.some((d) => d.since && d.since < FROM) && whole.some((d) => d.since === ''));
  assert.equal(whole.find((d) => d.customer.id === 'C-EXACT').since, dayOf(TODAY, 400));
  store.holdFrom(FROM);
  const first = heldDuesList(doc.state, TODAY, dueOf, FROM);
  assert.ok(first.missing.length > 0 && first.missing.length < whole.length, 'the held bills answer some customers, not all');
  assert.equal(await duesFacts(doc.state, TODAY, dueOf), false);
  const part = currentDues(doc.state, TODAY, dueOf);
  assert.deepEqual(part.missing, []);
  assert.deepEqual(part.list, whole);
  // An older bill paid in full on the page: the facts are asked again, and the answer follows.
  const old = shop.sales.find((r) => r.customerId && r.date < FROM && r.total > r.paid && r.status !== 'বাতিল');
  const paid = { ...old, paid: old.total };
  store.put('sales', paid);
  dues.set(old.customerId, dues.get(old.customerId) - (old.total - old.paid));
  assert.equal(await duesFacts(doc.state, TODAY, dueOf), false);
  const now = { ...shop, sales: shop.sales.map((r) => (r.id === old.id ? paid : r)) };
  assert.deepEqual(currentDues(doc.state, TODAY, dueOf).list, duesList(now, TODAY, dueOf));
  // The page: a note while the older facts are asked, then the list.
  store.put('sales', { ...paid, note: 'আবার' });
  const drawing = renderDues(content());
  assert.match(content().textContent, /পুরনো হিসাব আনা হচ্ছে/);
  await drawing;
  assert.ok($('#duesList table'));
});

test('a past day: its money, the page and the day closed on it', async () => {
  const { whole, part } = await heldAndNot(async () => {
    const m = dayMoney(await dayDocument(doc.state, OLD), OLD);
    return { in: m.in, out: m.out, methods: m.methods, expected: m.expectedCash };
  });
  assert.deepEqual(part, whole);
  assert.equal(whole.in.dues.get('বিকাশ'), 700);
  assert.equal(whole.out.supplierPayments.get('ক্যাশ'), 4000);
  await store.load();
  const show = async () => {
    renderDayEnd(content());
    const input = $('[name="dayEndDate"]');
    input.value = OLD;
    input.dispatchEvent(new window.Event('change'));
    await settle();
    return pageText();
  };
  const page = await heldAndNot(show);
  assert.equal(page.part, page.whole);
  // Closing that day keeps its money as the day's records have it.
  $('[name="counted"]').value = '1000';
  click($('[data-action="close-day"]'));
  await settle();
  await settle();
  const closing = doc.state.closings.find((c) => c.date === OLD);
  assert.deepEqual(closing.byMethod, [{ method: 'ক্যাশ', in: 2720 + 100 + 1000, out: 4000 }, { method: 'বিকাশ', in: 700, out: 0 }]);
});

test('the sales CSV of all time holds every sale', async () => {
  choosePeriod('all');
  let blob;
  const { createObjectURL, revokeObjectURL } = URL;
  URL.createObjectURL = (b) => { blob = b; return 'blob:test/1'; };
  URL.revokeObjectURL = () => {};
  const anchorClick = window.HTMLAnchorElement.prototype.click;
  window.HTMLAnchorElement.prototype.click = () => {};
  try {
    const csv = async () => {
      await exportCSV();
      const lines = (await blob.text()).split('\n').slice(1);
      const total = lines.reduce((s, l) => s + Number(JSON.parse(`[${l}]`)[9]), 0);
      return { rows: lines.length, total, sorted: lines.sort() };
    };
    const { whole, part } = await heldAndNot(csv);
    assert.equal(part.rows, SHOP.sales.length);
    assert.equal(part.total, SHOP.sales.reduce((s, x) => s + x.total, 0));
    assert.deepEqual(part.sorted, whole.sorted);
  } finally {
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    window.HTMLAnchorElement.prototype.click = anchorClick;
  }
});

const idsOf = (d) => Object.fromEntries(Object.entries(d).filter(([, v]) => Array.isArray(v)).map(([k, v]) => [k, v.map((r) => r.id).sort()]));

test('the backup file: from memory while every record is held, else the shop as stored with every record', async () => {
  assert.equal(await backupFile(), await backupText(), 'byte for byte as before');
  // A product's photo kept in the host's picture store comes inline.
  const hex = 'cd'.repeat(32);
  host.pictures.set(hex, { type: 'image/png', bytes: Buffer.from('png') });
  // Another window's change while the figures are kept (a page that holds part of the records
  // takes its figures from the host; figures left behind would make it read the shop whole).
  for (let i = 0; host.figuresAt !== host.revision && i < 200; i++) await new Promise((r) => setTimeout(r, 10));
  host.commitElsewhere({ put: [{ list: 'products', record: { ...SHOP.products[0], photo: `/api/pictures/${hex}` } }], remove: [], members: {}, figures: [] });
  store.holdFrom(FROM);
  // A change not yet saved is saved first, then it is in the file.
  store.put('customers', { ...doc.state.customers[0], note: 'আজকের নোট' });
  const file = await backupFile();
  assert.equal(store.hasUnsavedChanges(), false);
  const stored = JSON.parse(await file.text());
  assert.deepEqual(idsOf(stored), idsOf(SHOP));
  assert.equal(stored.customers[0].note, 'আজকের নোট');
  assert.equal(stored.products[0].photo, `data:image/png;base64,${Buffer.from('png').toString('base64')}`);
  // A change that cannot be saved: no file.
  host.intercept = (req) => (req.path === '/api/changes' ? new Response('disk', { status: 500 }) : undefined);
  window.alert = () => {};
  try {
    store.put('customers', { ...doc.state.customers[0], note: 'আবার' });
    await assert.rejects(backupFile(), { message: UNSAVED_BACKUP });
  } finally {
    host.intercept = null;
  }
});

test('stored pictures are inlined into the stored bytes; look-alike texts stay as they are', async () => {
  const hex = 'ab'.repeat(32);
  const addr = `/api/pictures/${hex}`;
  const cases = [
    // [stored text, backup text]
    [`{"products":[{"id":"P-1","photo":"${addr}"}]}`, '{"products":[{"id":"P-1","photo":"data:x"}]}'],
    [`{"settings": {"logo" : "${addr}"}, "a":[{"photo":"${addr}"}]}`, '{"settings": {"logo" : "data:x"}, "a":[{"photo":"data:x"}]}'],
    [`{"notes":[{"note":"${addr}"},{"note":"\\"photo\\":\\"${addr}\\""},{"xphoto":"${addr}"}]}`, null],
    [`{"p":[{"photo":"${addr}/../x"},{"photo":"/api/picturesx"},{"photo":"/"}],"q":"/"}`, null],
  ];
  const asked = [];
  for (const [stored, want] of cases) {
    const blob = await inlineStoredPictures(new TextEncoder().encode(stored), async (a) => { asked.push(a); return 'data:x'; });
    assert.equal(await blob.text(), want ?? stored);
  }
  assert.deepEqual([...new Set(asked)], [addr]);
  assert.equal(asked.length, 2, 'one read per address and file');
});
