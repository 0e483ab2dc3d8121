// The report of a page started from the kept figures and the last 90 days: all-time, and the money
// by method of any period, counted of the kept figures without a record fetched; a period before
// the recent days counted of the older records fetched once and kept while they stay true; every
// figure, to the paisa, as a pass over every stored record gives it. Figures kept by an earlier
// version's rules (no money by method) are counted again.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, until } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { seed, state } from '../src/state.js';
import { dayOf } from './old-shop.js';

installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const store = await import('../src/store.js');
const ledger = await import('../src/ledger.js');
const { today } = await import('../src/ui/format.js');
const { periodRange, periodReport, storedReport, heldReport, moneyByMethod } = await import('../src/money/periods.js');
const { generateShop } = await import('../../bench/figures/generate.js');
after(() => store.unlisten());


const TODAY = today();
const OLD = dayOf(TODAY, 400);
const RECENT = dayOf(TODAY, 10);
const ALL = periodRange('all', TODAY);
const sale = (id, date, items, total, paid, method, extra = {}) => ({
  id, invoice: `GMS-${id}`, date, customerId: 'C-1', customer: 'রহিম', status: 'সম্পন্ন', vat: 0, items, total, paid, method, ...extra,
});

// Worked by hand below: two bills of last year (one by bKash with 300 due), a cancelled one, a
// bKash payment of 300 and a shirt paid back in cash; a recent cash bill with 100 due.
function shop() {
  const doc = seed();
  for (const list of store.DATED) doc[list] = [];
  doc.products = [
    { id: 'P-1', name: 'শার্ট', category: 'শার্ট', openingStock: 50, purchasePrice: 60 },
    { id: 'P-2', name: 'প্যান্ট', category: 'প্যান্ট', openingStock: 20, purchasePrice: 200 },
  ];
  doc.customers = [{ id: 'C-1', name: 'রহিম', openingBalance: 0 }];
  doc.sales = [
    sale('S-NEW', RECENT, [{ productId: 'P-1', qty: 1, rate: 500, cost: 60 }], 500, 400, 'ক্যাশ'),
    sale('S-OLD', OLD, [{ productId: 'P-1', qty: 2, rate: 500, cost: 60 }], 1000, 700, 'বিকাশ'),
    sale('S-OLD2', dayOf(TODAY, 399), [{ productId: 'P-2', qty: 1, rate: 800 }], 800, 800, 'ক্যাশ'),
    sale('S-CAN', OLD, [{ productId: 'P-1', qty: 1, rate: 500, cost: 60 }], 500, 500, 'ক্যাশ', { status: 'বাতিল' }),
  ];
  doc.payments = [{ id: 'PAY-OLD', date: dayOf(TODAY, 398), type: 'customer', partyId: 'C-1', party: 'রহিম', amount: 300, method: 'বিকাশ', note: '' }];
  doc.returns = [{
    id: 'R-OLD', date: dayOf(TODAY, 397), type: 'customer', productId: 'P-1', qty: 1, amount: 500, cost: 60, vat: 0,
    partyId: 'C-1', party: 'রহিম', settle: 'money', method: 'ক্যাশ',
  }];
  doc.expenses = [
    { id: 'X-OLD', date: OLD, category: 'বিদ্যুৎ', title: 'বিল', amount: 150, note: '' },
    { id: 'X-NEW', date: RECENT, category: 'বিদ্যুৎ', title: 'বিল', amount: 50, note: '' },
  ];
  return doc;
}

// A page started whole once (it counts and keeps the figures), then started again from 90 days.
async function heldStart(doc) {
  host = fakeHost(doc);
  await store.load();
  await until(() => host.figuresAt === host.revision, 'the figures kept after the first start');
  await store.load();
  assert.equal(store.heldFrom(), dayOf(TODAY, 90));
}

// A report as plain data, every amount to the paisa (the days in date order).
const plain = (rep) => JSON.parse(JSON.stringify(rep, (k, v) => (v instanceof Map ? [...v].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
  : typeof v === 'number' ? Math.round(v * 100) / 100 : v)));
// The report a pass over every stored record gives.
const fromRecords = (range) => plain(periodReport(host.document(), range));
const asked = (fn) => async () => {
  const before = host.requests.length;
  const value = await fn();
  return { value, queries: host.requests.slice(before).filter((r) => r.path === '/api/query').length };
};
const report = (range) => asked(async () => plain(await storedReport(range)))();
// The money by method of a period as the page draws it, and the questions it asked of the store.
const methods = (range) => asked(() => plain(moneyByMethod(state, range)))();
const LAST_YEAR = periodRange('custom', TODAY, { from: dayOf(TODAY, 400), to: dayOf(TODAY, 390) });

beforeEach(() => heldStart(shop()));

test('all time from the kept figures: as worked by hand and as the records give it, nothing asked of the store', async () => {
  assert.deepEqual(state.sales.map((s) => s.id), ['S-NEW'], 'the older bills were never read');
  const first = await report(ALL);
  assert.equal(first.queries, 0);
  const rep = plain(first.value);
  assert.deepEqual(rep, fromRecords(ALL));
  assert.deepEqual(plain(heldReport(ALL)), rep, 'drawn at once');
  const f = rep.now;
  // Bills 1,000 + 800 + 500 (the cancelled one nowhere), a return of 500; paid with bills
  // 700 + 800 + 400 and 300 collected, 500 paid back; cost 2 × 60 + 60 - 60 with a cost of their
  // own and the pant at its price 200; expenses 150 + 50.
  assert.deepEqual([f.salesTotal, f.returnsTotal, f.netSales, f.paidWithSales, f.dueCollected, f.refundsTotal, f.collectedTotal,
    f.costOfGoods, f.expensesTotal, f.profit], [2300, 500, 1800, 1900, 300, 500, 1700, 320, 200, 1280]);
  // bKash: the bill's 700 and the payment's 300; cash: 800 + 400 less the 500 paid back.
  assert.deepEqual(rep.methods, [{ method: 'বিকাশ', amount: 1000 }, { method: 'ক্যাশ', amount: 700 }]);
  assert.deepEqual(rep.bestVariants.map((v) => [v.product.id, v.qty]), [['P-1', 2], ['P-2', 1]]);
  assert.equal(rep.series[0].key, OLD.slice(0, 7));
  assert.equal(rep.series.at(-1).key, TODAY.slice(0, 7));
  assert.equal(rep.series.reduce((t, d) => t + d.total, 0), 2300);

  // A period of last year: bKash 700 + 300, cash 800 - 500, of the kept days alone.
  const lastYear = await methods(LAST_YEAR);
  assert.deepEqual(lastYear, { value: [{ method: 'বিকাশ', amount: 1000 }, { method: 'ক্যাশ', amount: 300 }], queries: 0 });
  assert.deepEqual((await methods(periodRange('month', TODAY))).value, [{ method: 'ক্যাশ', amount: 400 }]);
  assert.deepEqual(plain(await storedReport(LAST_YEAR)), fromRecords(LAST_YEAR));
});

test('the kept figures follow every change: a sale at the counter, an older record changed here or elsewhere, none of it fetched for all-time', async () => {
  await report(LAST_YEAR);
  store.put('sales', sale('S-3', TODAY, [{ productId: 'P-1', qty: 1, rate: 250, cost: 60 }], 250, 250, 'নগদ'));
  await store.commit();
  for (const range of [ALL, LAST_YEAR]) {
    const { value, queries } = await report(range);
    assert.equal(queries, 0, 'the older records kept');
    assert.deepEqual(plain(value), fromRecords(range));
  }
  assert.deepEqual(plain(heldReport(ALL)).methods.find((m) => m.method === 'নগদ'), { method: 'নগদ', amount: 250 });

  // The old payment edited here: 300 -> 350.
  const payment = await store.recordById('payments', 'PAY-OLD');
  store.put('payments', { ...payment, amount: 350 });
  await store.commit();
  assert.equal(plain(heldReport(ALL)).methods[0].amount, 1050);
  assert.equal((await methods(LAST_YEAR)).value[0].amount, 1050);
  const again = await report(LAST_YEAR);
  assert.ok(again.queries > 0, 'the period\'s older records read again');
  assert.deepEqual(plain(again.value), fromRecords(LAST_YEAR));
  assert.equal(plain(again.value).now.dueCollected, 350);

  // The old bKash bill edited in another window, with the figures it changes: paid 1,000.
  const old = host.document().sales.find((s) => s.id === 'S-OLD');
  const after = { ...old, paid: 1000 };
  host.commitElsewhere({ base: host.revision, put: [{ list: 'sales', record: after }], remove: [], figures: ledger.figureDeltas([{ list: 'sales', before: old, after }]) });
  store.noticeRevision(host.revision);
  await until(() => store.revision() === host.revision, 'caught up');
  assert.deepEqual(await report(ALL), { value: plain(heldReport(ALL)), queries: 0 });
  for (const range of [ALL, LAST_YEAR]) assert.deepEqual(plain(await storedReport(range)), fromRecords(range));
  assert.equal(plain(heldReport(ALL)).methods[0].amount, 1350);
});

// The kept figures as an earlier version counted them: no money by method, no mark of the rules.
const earlierRows = () => host.figureRows().filter(([key]) => !['m', 'md', 'v'].includes(JSON.parse(key)[0]));

test('figures kept by the earlier rules are counted again: at the start, and when another window writes them', async () => {
  const bkash = (rep) => plain(rep).methods.find((m) => m.method === 'বিকাশ').amount;
  host.commitElsewhere({ base: host.revision, put: [], remove: [], figuresReset: earlierRows() });
  await store.load();
  assert.equal(store.heldFrom(), null, 'read whole');
  assert.equal(bkash(heldReport(ALL)), 1000);
  await until(() => host.figuresAt === host.revision && host.figureRows().some(([key]) => key === ledger.RULES_KEY), 'counted again and kept');
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);
  await store.load();
  assert.equal(store.heldFrom(), dayOf(TODAY, 90), 'the next start reads the kept figures');
  assert.deepEqual(await report(ALL), { value: plain(heldReport(ALL)), queries: 0 });
  assert.equal(bkash(heldReport(ALL)), 1000);

  // Another window (of the earlier version) writes its count: this page reads the shop whole.
  host.commitElsewhere({ base: host.revision, put: [], remove: [], figuresReset: earlierRows() });
  store.noticeRevision(host.revision);
  await until(() => store.heldFrom() === null, 'read whole');
  assert.deepEqual(plain(heldReport(ALL)), fromRecords(ALL));
});

test('a generated shop of two years: every period, as the records give it', async () => {
  await heldStart(generateShop({ scale: 0.02, day: TODAY }));
  const periods = [ALL, periodRange('year', TODAY), periodRange('lastMonth', TODAY),
    periodRange('custom', TODAY, { from: dayOf(TODAY, 500), to: dayOf(TODAY, 200) })];
  for (const range of periods) {
    const what = range.from || 'all';
    assert.deepEqual(await methods(range), { value: fromRecords(range).methods, queries: 0 }, what);
    assert.deepEqual(plain(await storedReport(range)), fromRecords(range), what);
  }
});
