// A page that starts from the kept figures and the last 90 days of dated records: its figures
// stay those of the whole shop through its own sales and edits of old bills, and through another
// window's changes (whose figures the host tells); figures left behind elsewhere make it read whole.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, until } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { state, seed } from '../src/state.js';
import { dayOf } from './old-shop.js';

installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const store = await import('../src/store.js');
const ledger = await import('../src/ledger.js');
const { today } = await import('../src/ui/format.js');
after(() => store.unlisten());


const TODAY = today();
const OLD = dayOf(TODAY, 400);
const RECENT = dayOf(TODAY, 10);
const sale = (id, date, total, paid) => ({
  id, invoice: `GMS-${id}`, date, customerId: 'C-1', status: 'সম্পন্ন', vat: 0,
  items: [{ productId: 'P-1', qty: 1, rate: total, cost: 60 }], total, paid,
});

// The shop: a bill of last year with 300 due, a recent one with 100 due; the customer owed 20 before.
function shop() {
  const doc = seed();
  for (const list of store.DATED) doc[list] = [];
  doc.products = [{ id: 'P-1', name: 'শার্ট', openingStock: 50, purchasePrice: 60 }];
  doc.customers = [{ id: 'C-1', name: 'রহিম', openingBalance: 20 }];
  doc.sales = [sale('S-NEW', RECENT, 500, 400), sale('S-OLD', OLD, 1000, 700)];
  return doc;
}

// The figures the page shows, and those a pass over the host's whole shop gives.
const shown = (doc) => {
  const f = ledger.figures(doc, TODAY);
  return { due: f.customerDueOf('C-1'), stock: f.stockOf('P-1'), sales: f.salesTotal, profit: f.profit, collected: f.collected };
};
const whole = () => shown(host.document());
const recounted = () => ledger.recountFigures(host.document(), host.figureRows()).differ;

// A page started whole once (it counts and keeps the figures), then started again: from 90 days.
beforeEach(async () => {
  host = fakeHost(shop());
  await store.load();
  await until(() => host.figuresAt === host.revision, 'the figures kept after the first start');
  const asked = host.requests.length;
  await store.load();
  assert.deepEqual(host.requests.slice(asked).map((r) => r.path), [
    '/api/figures', `/api/state?since=${dayOf(TODAY, 90)}&dated=${store.DATED.join(',')}`,
  ]);
  assert.equal(store.heldFrom(), dayOf(TODAY, 90));
  assert.deepEqual(state.sales.map((s) => s.id), ['S-NEW'], 'the old bill was never read');
});

test('seeded from the kept figures: a sale, an old bill fetched and edited, then deleted, each as the whole shop counts it', async () => {
  // By hand: owed 20 + 100 + 300, stock 50 - 2.
  assert.deepEqual(shown(state), whole());
  assert.equal(shown(state).due, 420);
  assert.equal(shown(state).stock, 48);

  store.put('sales', sale('S-3', TODAY, 250, 200));
  await store.commit();
  assert.equal(shown(state).due, 470);
  assert.deepEqual(shown(state), whole());

  const old = await store.recordById('sales', 'S-OLD');
  store.put('sales', { ...old, paid: 1000 });
  assert.equal(shown(state).due, 170, 'its stored due taken back before the save');
  await store.commit();
  assert.deepEqual(shown(state), whole());
  assert.deepEqual(recounted(), []);

  const edited = await store.recordById('sales', 'S-OLD');
  store.remove('sales', edited.id);
  await store.commit();
  assert.deepEqual(shown(state), whole());
  assert.equal(shown(state).stock, 48);
  assert.deepEqual(recounted(), []);
  assert.equal(host.document().sales.some((s) => s.id === 'S-OLD'), false);
});

// Another window's batch, with the figures it changes, as a page that keeps them sends it.
function elsewhere(list, before, after, withFigures = true) {
  const batch = { base: host.revision, put: after ? [{ list, record: after }] : [], remove: after ? [] : [{ list, id: before.id }] };
  if (withFigures) batch.figures = ledger.figureDeltas([{ list, before, after }]);
  host.commitElsewhere(batch);
}

test("another window's edit of an old bill: the host's figures, with this page's own unsaved change over them", async () => {
  const old = host.document().sales.find((s) => s.id === 'S-OLD');
  elsewhere('sales', old, { ...old, paid: 900 });
  // This page's edit of its recent bill, not yet saved: the same customer's due.
  store.put('sales', { ...state.sales[0], paid: 450 });
  store.noticeRevision(host.revision);
  await until(() => store.revision() === host.revision, 'caught up');
  assert.equal(store.heldFrom(), dayOf(TODAY, 90), 'still held from the date');
  assert.equal(state.sales.some((s) => s.id === 'S-OLD'), false, 'the old bill stays in the store');
  // By hand: owed 20 + 50 (the recent bill here) + 100 (the old bill now).
  assert.equal(shown(state).due, 170);
  await store.commit();
  assert.deepEqual(shown(state), whole());
  assert.deepEqual(recounted(), []);
});

test('figures left behind by another window (a batch without them): the page reads the shop whole and counts them again', async () => {
  const old = host.document().sales.find((s) => s.id === 'S-OLD');
  elsewhere('sales', old, { ...old, paid: 1000 }, false);
  const asked = host.requests.length;
  store.noticeRevision(host.revision);
  await until(() => store.heldFrom() === null, 'read whole');
  assert.ok(host.requests.slice(asked).some((r) => r.path === '/api/state'), 'the whole document read');
  assert.ok(state.sales.some((s) => s.id === 'S-OLD'));
  assert.deepEqual(shown(state), whole());
  assert.equal(shown(state).due, 120);
  await until(() => host.figuresAt === host.revision, 'the figures reset');
  assert.deepEqual(recounted(), []);
});

test('an old bill changed, then removed, without being fetched first: its stored version is read before the save', async () => {
  const old = host.document().sales.find((s) => s.id === 'S-OLD');
  store.put('sales', { ...old, paid: 1000 });
  await store.commit();
  assert.deepEqual(shown(state), whole());
  assert.equal(shown(state).due, 120);
  // Dropped from memory again (a new start would not hold it), then removed unseen.
  store.holdFrom(dayOf(TODAY, 90));
  assert.equal(state.sales.some((s) => s.id === 'S-OLD'), false);
  store.remove('sales', 'S-OLD');
  await store.commit();
  assert.equal(host.document().sales.some((s) => s.id === 'S-OLD'), false);
  assert.deepEqual(shown(state), whole());
  assert.deepEqual(recounted(), []);
});
