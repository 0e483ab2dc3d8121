// The query contract (query-contract.js) answered by the page's evaluator over the records in
// memory, and by IndexedDB through the query's stored form; the host answers the same table in
// e2e/query-contract.test.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { installDom } from './core-env.js';
import { setState, state } from '../src/state.js';
import { contractShop, CONTRACT } from './query-contract.js';
import { storeVersion } from './old-database.js';

installDom('https://shop.example/app.html');
globalThis.IDBKeyRange = IDBKeyRange;
const store = await import('../src/store.js');
await import('../src/ledger.js'); // the figures a list filters by (a sale's due)
const idb = await import('../src/storage/idb.js');
const { storedForm } = await import('../src/query.js');

const ids = (answer) => answer.records.map((r) => r.id);
const label = ([list, q]) => `${list} ${JSON.stringify(q)}`;

// Every row of the contract asked of `ask(list, q)`, each answer checked whole.
async function holdsContract(ask, doc) {
  for (const row of CONTRACT) {
    const [list, q, want, count = want.length] = row;
    const got = await ask(list, q);
    assert.deepEqual(ids(got), want, label(row));
    assert.equal(got.count, count, label(row));
    assert.equal(got.total, doc[list].length, label(row));
  }
}

test('the page answers every query of the contract from memory', async () => {
  setState(contractShop());
  await holdsContract((list, q) => store.query(list, q), state);
});

// Marks the stored digests as made under another shape: every question then reads the records.
async function staleDigests() {
  const db = await idb.openDB();
  const tx = db.transaction('app', 'readwrite');
  const app = tx.objectStore('app');
  await new Promise((resolve) => { app.get('meta').onsuccess = (e) => { app.put({ ...e.target.result, digests: 'other' }, 'meta').onsuccess = resolve; }; });
  db.close();
}

test('IndexedDB answers every query of the contract, from its digests and from the records alone', async () => {
  globalThis.indexedDB = new IDBFactory();
  const doc = contractShop();
  await idb.webSave(doc);
  setState(doc);
  const ask = (list, q) => idb.idbAdapter.query(list, storedForm(list, q, doc));
  await holdsContract(ask, doc);
  await staleDigests();
  await holdsContract(ask, doc);
  // The store's own entry: the question turned into its stored form with the page's products.
  const got = await store.storedQuery('purchases', { filters: { category: 'শার্ট' } });
  assert.deepEqual(ids(got), ['U2']);
});

test('IndexedDB answers records saved later in the stored order a page reads', async () => {
  globalThis.indexedDB = new IDBFactory();
  const doc = contractShop();
  await idb.webSave(doc);
  const late = { ...doc.sales[0], id: 'S13', invoice: 'INV-111', customer: 'নতুন', date: '2025-03-05', time: '11:00' };
  await idb.writeChanges({ put: [{ list: 'sales', record: late }], remove: [{ list: 'sales', id: 'S02' }] });
  const got = await idb.idbAdapter.query('sales', storedForm('sales', { filters: { from: '2025-03-05' } }, doc));
  // The new bill stands first among its ties, as in the page's list; the removed one is gone.
  assert.deepEqual(ids(got), ['S13', 'S01', 'S03']);
  assert.equal(got.total, 12);
  // The digests follow the batch: the new bill is found by its words, the removed one by none.
  const ask = (q) => idb.idbAdapter.query('sales', storedForm('sales', q, doc));
  assert.deepEqual(ids(await ask({ text: 'নতুন' })), ['S13']);
  assert.deepEqual(ids(await ask({ text: 'INV-109' })), []);
  assert.deepEqual(ids(await ask({ limit: 3 })), ['S13', 'S01', 'S03']);
  // A replaced record is found by its new words only, and keeps its place.
  await idb.writeChanges({ put: [{ list: 'sales', record: { ...doc.sales[2], customer: 'জামাল' } }] });
  assert.deepEqual(ids(await ask({ text: 'জামাল' })), ['S03']);
  assert.deepEqual(ids(await ask({ text: 'walk-in' })), []);
  assert.deepEqual(ids(await ask({ limit: 3 })), ['S13', 'S01', 'S03']);
});

test('a version 2 or 3 database gains the date indexes and the digests, and keeps every record', async () => {
  for (const version of [2, 3]) {
    globalThis.indexedDB = new IDBFactory();
    const doc = contractShop();
    await storeVersion(version, doc);
    const range = storedForm('sales', { filters: { from: '2025-02-28', to: '2025-03-04' } }, doc);
    assert.deepEqual(ids(await idb.idbAdapter.query('sales', range)), ['S04', 'S05', 'S06', 'S07', 'S08']);
    const { doc: read, revision } = await idb.readDocument();
    assert.equal(revision, 7);
    for (const list of ['sales', 'purchases', 'payments', 'expenses']) assert.deepEqual(read[list], doc[list]);
    const db = await idb.openDB();
    assert.deepEqual([...db.transaction('records').objectStore('records').indexNames], [idb.DATE_INDEX, idb.UNDATED_INDEX]);
    const meta = await new Promise((resolve) => { db.transaction('app').objectStore('app').get('meta').onsuccess = (e) => resolve(e.target.result); });
    assert.equal(meta.digests, idb.DIGEST_SHAPE, `version ${version}`);
    db.close();
    // The questions are answered from the digests the upgrade made.
    setState(doc);
    await holdsContract((list, q) => idb.idbAdapter.query(list, storedForm(list, q, doc)), doc);
  }
});

test('a list the page holds, and a filter on figures, have no stored form', () => {
  for (const [list, q] of [['products', {}], ['customers', {}], ['dues', {}], ['suppliers', { filters: { due: true } }]]) {
    assert.throws(() => storedForm(list, q, {}), /holds the list/);
  }
});
