// The page holding only its recent records: what it drops, and the old records asked of the
// store (the stand-in host answering /api/query) with the page's own changes laid over them.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { oldShop, dayOf } from './old-shop.js';

installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const { today } = await import('../src/ui/index.js');
const store = await import('../src/store.js');
const doc = await import('../src/state.js');
after(() => store.unlisten());

const TODAY = today();
const FROM = dayOf(TODAY, 90);
const shop = oldShop(TODAY);
const ids = (records) => records.map((r) => r.id);
const queries = () => host.requests.filter((r) => r.path === '/api/query').length;

beforeEach(async () => {
  host = fakeHost(structuredClone(shop));
  await store.load();
  store.holdFrom(FROM);
  host.requests.length = 0;
});

test('holdFrom drops the older dated records and keeps the rest', () => {
  assert.equal(store.heldFrom(), FROM);
  for (const list of store.DATED) {
    const want = shop[list].filter((r) => r.date >= FROM);
    assert.deepEqual(ids(doc.state[list]), ids(want), list);
  }
  assert.equal(doc.state.customers.length, shop.customers.length);
  assert.equal(store.holds('sales', FROM), true);
  assert.equal(store.holds('sales', dayOf(TODAY, 91)), false);
  assert.equal(store.holds('sales', null), false);
  assert.equal(store.holds('customers', null), true);
});

test('a new document is held whole again', async () => {
  await store.load();
  assert.equal(store.heldFrom(), null);
  assert.equal(store.holds('sales', null), true);
  assert.equal(doc.state.sales.length, shop.sales.length);
});

test('recordsWhere: from memory inside the held window, else the store in stored order', async () => {
  const cases = [
    // [list, ask, from memory]
    ['sales', { from: FROM }, true],
    ['sales', { from: dayOf(TODAY, 30), to: dayOf(TODAY, 10) }, true],
    ['sales', {}, false],
    ['sales', { from: dayOf(TODAY, 500), to: dayOf(TODAY, 400) }, false],
    ['sales', { where: { customerId: 'C-3' } }, false],
    ['sales', { where: { customerId: ['C-3', 'C-1'] }, to: dayOf(TODAY, 300) }, false],
    ['returns', { where: { saleId: 'OS-10' } }, false],
    ['customers', { where: { id: 'C-3' } }, true],
  ];
  for (const [list, ask, memory] of cases) {
    const before = queries();
    const p = store.recordsWhere(list, ask);
    const wantRecs = shop[list].filter((r) => (ask.from ? r.date >= ask.from : true) && (ask.to ? r.date <= ask.to : true)
      && Object.entries(ask.where || {}).every(([k, v]) => [].concat(v).includes(r[k])));
    assert.deepEqual(ids(await p), ids(wantRecs), JSON.stringify([list, ask]));
    assert.equal(queries() > before, !memory, JSON.stringify([list, ask]));
  }
});

test('a long answer is read a page at a time until complete', async () => {
  const big = structuredClone(shop);
  big.sales = Array.from({ length: 22500 }, (_, i) => ({ id: `B-${i}`, invoice: `B-${i}`, date: '2020-01-01', items: [], total: 1, paid: 1 }));
  host = fakeHost(big);
  await store.load();
  store.holdFrom(FROM);
  host.requests.length = 0;
  const got = await store.recordsWhere('sales', { to: '2020-12-31' });
  assert.deepEqual(ids(got), ids(big.sales));
  assert.equal(queries(), 3);
});

test('the page\'s own changes are laid over the stored answer', async () => {
  const old = await store.recordById('sales', 'OS-5');
  assert.equal(old.invoice, 'GMS-0005');
  assert.equal(doc.state.sales.some((r) => r.id === 'OS-5'), false, 'a fetched record is not held');
  // Edited (pending), another removed (pending), a third removed and saved.
  store.put('sales', { ...old, note: 'বদলানো' });
  store.remove('sales', 'OS-6');
  const asked = { to: dayOf(TODAY, 700) };
  const got = await store.recordsWhere('sales', asked);
  assert.equal(got.find((r) => r.id === 'OS-5').note, 'বদলানো');
  assert.equal(got.filter((r) => r.id === 'OS-5').length, 1);
  assert.equal(got.some((r) => r.id === 'OS-6'), false);
  assert.equal(await store.recordById('sales', 'OS-6'), null);
  // A list's stored page shows the same.
  const page = (await store.storedQuery('sales', { text: 'GMS-000', limit: 10 })).records;
  assert.deepEqual(store.laidOver('sales', page).filter((r) => ['OS-5', 'OS-6'].includes(r.id)).map((r) => [r.id, r.note]), [['OS-5', 'বদলানো']]);
  await store.commit();
  store.remove('sales', 'OS-7');
  await store.commit();
  assert.equal(host.batches().at(-1).remove[0].id, 'OS-7');
  const after2 = await store.recordsWhere('sales', asked);
  assert.equal(after2.some((r) => r.id === 'OS-7'), false);
  assert.equal(after2.find((r) => r.id === 'OS-5').note, 'বদলানো');
  assert.equal(await store.recordById('sales', 'nothing'), null);
});

test('the stand-in host reads the shop from a date', async () => {
  const res = await host.fetch(`/api/state?since=${FROM}&dated=sales,returns`);
  assert.equal(res.headers.get('X-Shop-Since'), FROM);
  const doc = await res.json();
  assert.deepEqual(ids(doc.sales), ids(shop.sales.filter((r) => r.date >= FROM)));
  assert.equal(doc.payments.length, shop.payments.length);
  assert.equal((await host.fetch('/api/state?since=2026-1-1&dated=sales')).status, 400);
});
