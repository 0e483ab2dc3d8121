// The figures kept with the shop in browser mode: IndexedDB's figures store, brought up to date
// in each batch's transaction, read with the document, behind after a whole replacement, reset
// on the current revision only; databases of earlier versions open with every record and figure.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { installDom, settle } from './core-env.js';
import { state, setState, seed } from '../src/state.js';
import { storeVersion } from './old-database.js';

installDom('https://shop.example/app.html');
const idb = await import('../src/storage/idb.js');
const { ConflictError } = await import('../src/storage/host.js');
const store = await import('../src/store.js');
const ledger = await import('../src/ledger.js');
after(() => store.unlisten());

globalThis.IDBKeyRange = IDBKeyRange;
beforeEach(() => {
  setState(seed());
  globalThis.indexedDB = new IDBFactory();
});

const plain = (v) => JSON.parse(JSON.stringify(v));
const k = (kind, field, id = null) => JSON.stringify([kind, field, id]);
async function until(cond, what) {
  for (let i = 0; i < 400 && !(await cond()); i++) await settle();
  assert.ok(await cond(), what);
}
const fresh = async () => {
  const f = await idb.readFigures();
  return f.at === f.revision;
};

test('a database of version 4 opens with every record; its figures, behind, are counted and kept at start', async () => {
  const doc = seed();
  await storeVersion(4, doc, { revision: 3 });
  await store.load();
  assert.deepEqual(plain(state), plain(doc));
  await until(fresh, 'the figures kept after the start');
  const f = await idb.readFigures();
  assert.equal(f.revision, 4, 'the reset made a revision');
  assert.deepEqual(ledger.recountFigures(state, f.rows).differ, []);
  assert.ok(f.rows.length > 10);

  // The next start reads them with the document and seeds the figures from them.
  const read = await idb.readDocument();
  assert.deepEqual(read.figures, { at: 4, rows: f.rows });
  await store.load();
  assert.equal(ledger.figures().customerDueOf('C-2'), 1500);
  await settle();
  assert.equal((await idb.readFigures()).revision, 4, 'no recount after a start that found them kept');
});

test('a database of version 6 keeps its figures (one row each): read with the document, seeded, and brought up to date', async () => {
  const doc = seed();
  const { rows } = ledger.recountFigures(doc);
  await storeVersion(6, doc, { revision: 5, figures: [...rows].reverse() });
  const read = await idb.readDocument();
  assert.deepEqual(read.figures, { at: 5, rows: [...rows].sort((a, b) => (a[0] < b[0] ? -1 : 1)) });
  await store.load();
  const due = ledger.figures().customerDueOf('C-2');
  assert.equal(due, 1500);
  store.put('payments', { id: 'PAY-9', date: '2026-01-02', type: 'customer', partyId: 'C-2', amount: 400, method: 'ক্যাশ' });
  await store.commit();
  const after = await idb.readFigures();
  assert.equal(after.at, after.revision, 'the batch added its deltas');
  assert.deepEqual(ledger.recountFigures(state, after.rows).differ, []);
  assert.equal(new Map(after.rows).get(k('c', 'paid', 'C-2')) - (new Map(rows).get(k('c', 'paid', 'C-2')) || 0), 4000000);
});

test('batches add their deltas in their own transaction; a batch without figures and a whole replacement leave them behind; a reset must be made on the current revision', async () => {
  await store.load();
  store.put('expenses', { id: 'X-9', amount: 5 });
  await store.commit();                                     // the first save: the demo shop whole
  await until(fresh, 'reset after the first save');
  let { revision, rows } = await idb.readFigures();
  const expenses = () => new Map(rows).get(k('t', 'expenses'));
  assert.equal(expenses(), 138050000);

  store.put('expenses', { id: 'X-10', amount: 2.5 });
  await store.commit();
  ({ revision, rows } = await idb.readFigures());
  assert.equal(expenses(), 138075000);
  assert.equal(await fresh(), true);

  // Shapes that are not [key, integer], and a sum out of range: nothing of the batch is stored.
  for (const bad of [{ figures: [[k('t', 'expenses'), 0.5]] }, { figures: [['x']] }, { figuresReset: [[k('t', 'sales'), 2 ** 53 - 1]], figures: [[k('t', 'sales'), 1]] }]) {
    await assert.rejects(idb.writeChanges({ base: revision, put: [{ list: 'expenses', record: { id: 'X-bad' } }], ...bad }));
  }
  assert.equal((await idb.readDocument()).doc.expenses.some((x) => x.id === 'X-bad'), false);
  assert.equal((await idb.readFigures()).revision, revision);

  await assert.rejects(idb.writeChanges({ base: revision - 1, put: [], remove: [], figuresReset: [] }),
    (err) => err instanceof ConflictError && !err.reload && err.revision === revision);
  await idb.writeChanges({ base: revision, put: [], remove: [], figuresReset: [['a', 1]], figures: [['a', 2], ['b', -1]] });
  let f = await idb.readFigures();
  assert.deepEqual([f.revision, f.at, f.rows], [revision + 1, revision + 1, [['a', 3], ['b', -1]]]);

  await idb.writeChanges({ base: f.revision, put: [{ list: 'expenses', record: { id: 'X-old' } }], remove: [] });
  await idb.writeChanges({ base: f.revision + 1, put: [], remove: [], figures: [['a', 5]] });
  f = await idb.readFigures();
  assert.deepEqual([f.revision, f.at, f.rows], [revision + 3, revision + 1, [['a', 3], ['b', -1]]], 'behind since the batch without figures');
  assert.deepEqual((await idb.readDocument()).figures, { at: null, rows: [] });

  await idb.webSave(seed());
  f = await idb.readFigures();
  assert.notEqual(f.at, f.revision, 'behind after a whole replacement');
});

test("a page holding recent records adds another window's batch deltas to its figures; a batch without them makes it read whole", async () => {
  const doc = seed();
  const old = { id: 'S-OLD', invoice: 'GMS-9001', date: '2020-01-05', customerId: 'C-2', status: 'সম্পন্ন', vat: 0,
    items: [{ productId: doc.products[0].id, qty: 1, rate: 800, cost: 500 }], total: 800, paid: 300 };
  doc.sales = [...doc.sales, old];
  await storeVersion(4, doc, { revision: 3 });
  await store.load();
  await until(fresh, 'the figures kept after the start');
  store.holdFrom('2021-01-01');
  const due = ledger.figures().customerDueOf('C-2');
  store.listen();
  const channel = new BroadcastChannel(store.CHANNEL_NAME);
  after(() => channel.close());
  // Another window takes 100 more on the old bill, which this page does not hold.
  const edited = { ...old, paid: 400 };
  const batch = { base: store.revision(), put: [{ list: 'sales', record: edited }], remove: [],
    figures: ledger.figureDeltas([{ list: 'sales', before: old, after: edited }]) };
  let revision = await idb.writeChanges(batch);
  channel.postMessage({ revision, whole: false, batch });
  await until(() => store.revision() === revision, 'the batch drawn in');
  assert.equal(ledger.figures().customerDueOf('C-2'), due - 100);
  assert.equal(state.sales.some((s) => s.id === 'S-OLD'), false, 'the old bill stays in the store');
  assert.notEqual(store.heldFrom(), null);

  // An older page's batch carries no figures: read whole, counted again.
  const older = { base: revision, put: [{ list: 'sales', record: { ...edited, paid: 800 } }], remove: [] };
  revision = await idb.writeChanges(older);
  channel.postMessage({ revision, whole: false, batch: older });
  await until(() => store.heldFrom() === null, 'read whole');
  assert.equal(ledger.figures().customerDueOf('C-2'), due - 500);
});

test('figures kept by the earlier rules (no money by method, no mark of the rules) are counted again at start', async () => {
  await store.load();
  store.put('payments', { id: 'PAY-9', date: '2026-01-02', type: 'customer', partyId: 'C-2', amount: 400, method: 'বিকাশ' });
  await store.commit();
  await until(fresh, 'the figures kept after the first save');
  const { revision, rows } = await idb.readFigures();
  const earlier = rows.filter(([key]) => !['m', 'md', 'v'].includes(JSON.parse(key)[0]));
  await idb.writeChanges({ base: revision, put: [], remove: [], figuresReset: earlier });

  await store.load();
  await until(async () => (await idb.readFigures()).revision > revision + 1 && fresh(), 'counted again and kept');
  const after = await idb.readFigures();
  assert.deepEqual(ledger.recountFigures(state, after.rows).differ, []);
  assert.equal(new Map(after.rows).get(ledger.RULES_KEY), ledger.FIGURE_RULES * 10000);
  const { moneyByMethod } = await import('../src/money/periods.js');
  const all = { from: '', to: '' };
  assert.deepEqual(moneyByMethod(state, all), moneyByMethod({ ...state }, all), 'the kept money by method, as a pass gives it');
  assert.ok(moneyByMethod(state, all).some((m) => m.method === 'বিকাশ' && m.amount >= 400));
});
