// The store in browser mode: IndexedDB with one record per key, migrated once from the single
// document of version 1, and saves that write only the changed records in one transaction.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBObjectStore, IDBDatabase, IDBKeyRange } from 'fake-indexeddb';
import { installDom } from './core-env.js';
import { state, setState, seed } from '../src/state.js';

const w = installDom('https://shop.example/app.html');
const storage = await import('../src/storage/index.js');
const idb = await import('../src/storage/idb.js');
const store = await import('../src/store.js');
after(() => store.unlisten());

const plain = (v) => JSON.parse(JSON.stringify(v));

// Opens the database as version 1 did and stores doc under "app"/"state".
function storeVersion1(doc) {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('RavikGarmentsShopDB', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('app');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const tx = db.transaction('app', 'readwrite');
      tx.objectStore('app').put(doc, 'state');
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  });
}

// Counts the write transactions and the puts and deletes made while fn runs, by store.
async function counting(fn) {
  const seen = { transactions: 0, writes: {} };
  const { put, delete: del } = IDBObjectStore.prototype;
  const { transaction } = IDBDatabase.prototype;
  const count = (name) => { seen.writes[name] = (seen.writes[name] || 0) + 1; };
  IDBObjectStore.prototype.put = function counted(...a) { count(this.name); return put.apply(this, a); };
  IDBObjectStore.prototype.delete = function counted(...a) { count(this.name); return del.apply(this, a); };
  IDBDatabase.prototype.transaction = function counted(names, mode, ...rest) {
    if (mode === 'readwrite') seen.transactions++;
    return transaction.call(this, names, mode, ...rest);
  };
  try {
    await fn();
  } finally {
    Object.assign(IDBObjectStore.prototype, { put, delete: del });
    IDBDatabase.prototype.transaction = transaction;
  }
  return seen;
}

globalThis.IDBKeyRange = IDBKeyRange;
beforeEach(() => {
  // A fresh page: the demo shop in memory, an empty database.
  setState(seed());
  globalThis.indexedDB = new IDBFactory();
  w.alerts.length = 0;
});

test('browser mode label', () => {
  assert.equal(storage.IS_DESKTOP, false);
  assert.equal(storage.MODE_LABEL, 'Browser Local Database');
});

test('a version 1 document is migrated once into one record per key, in the same order', async () => {
  const doc = seed();
  doc.extra = { kept: [1, 2] };
  doc.sales.push({ id: 'S-1', invoice: 'same id again' }, { invoice: 'no id' });
  await storeVersion1(doc);
  await store.load();
  assert.deepEqual(plain(state), plain(doc));
  const db = await idb.openDB();
  assert.equal(db.version, idb.DB_VERSION);
  assert.deepEqual([...db.objectStoreNames].sort(), ['app', 'digests', 'figures', 'members', 'records']);
  const tx = db.transaction(['app', 'records'], 'readonly');
  const count = await new Promise((r) => { const q = tx.objectStore('records').count(); q.onsuccess = () => r(q.result); });
  const old = await new Promise((r) => { const q = tx.objectStore('app').get('state'); q.onsuccess = () => r(q.result); });
  db.close();
  assert.equal(count, doc.products.length + doc.suppliers.length + doc.customers.length + doc.purchases.length
    + doc.sales.length + doc.returns.length + doc.payments.length + doc.employees.length + doc.expenses.length);
  assert.equal(old, undefined, 'the single document is gone once migrated');
  // A second open migrates nothing again.
  assert.deepEqual(plain((await idb.readDocument()).doc), plain(doc));
  // The migrated records are searched too, a repeated id and a record without one included.
  const found = await store.storedQuery('sales', { text: 'id again' });
  assert.deepEqual(found.records, [{ id: 'S-1', invoice: 'same id again' }]);
  assert.deepEqual((await store.storedQuery('sales', { text: 'no id' })).records, [{ invoice: 'no id' }]);
});

test('a save writes only the changed records, in one transaction, and reads back in order', async () => {
  await storeVersion1(seed());
  await store.load();
  const seen = await counting(async () => {
    store.put('sales', { id: 'S-new', items: [], total: 10, paid: 10 });
    store.put('sales', { ...state.sales.find((s) => s.id === 'S-2'), note: 'edited' });
    store.remove('expenses', 'X-1');
    state.settings.tagline = 'নতুন';
    store.setMember('settings');
    await store.commit();
  });
  assert.equal(seen.transactions, 1);
  assert.deepEqual(seen.writes, { records: 3, digests: 3, members: 1, app: 1 });
  assert.equal(storage.storageMode, 'Browser Local Database');
  const { doc } = await idb.readDocument();
  assert.deepEqual(doc, plain(state));
  assert.deepEqual(doc.sales.map((s) => s.id), ['S-new', 'S-1', 'S-2']);
  assert.equal(doc.sales[2].note, 'edited', 'an edited record keeps its place');
  assert.deepEqual(doc.expenses.map((x) => x.id), ['X-2']);

  // New records saved one after another stay newest first.
  for (const id of ['S-a', 'S-b']) {
    store.put('sales', { id });
    await store.commit();
  }
  assert.deepEqual((await idb.readDocument()).doc.sales.map((s) => s.id), ['S-b', 'S-a', 'S-new', 'S-1', 'S-2']);
});

test('a first start stores the demo shop whole with its first save; a restore replaces it whole', async () => {
  await store.load();
  assert.deepEqual(plain(state), seed());
  assert.equal((await idb.readDocument()).doc, null, 'nothing written at start');
  store.put('expenses', { id: 'X-9', amount: 5 });
  await store.commit();
  assert.deepEqual((await idb.readDocument()).doc, plain(state));

  const backup = { settings: { businessName: 'ফেরত' }, sales: [{ id: 'S-r', total: 1 }] };
  const file = new w.File([JSON.stringify(backup)], 'b.json', { type: 'application/json' });
  assert.equal(await store.restoreFile(file), true);
  const { doc } = await idb.readDocument();
  assert.equal(doc.settings.businessName, 'ফেরত');
  assert.deepEqual(doc.sales, [{ id: 'S-r', total: 1 }]);
  assert.deepEqual(doc.products, []);
  assert.equal(await storage.backupText(), JSON.stringify(state, null, 2), 'pictures stay inline in this mode');
});

test('failures: no IndexedDB, a write the database aborts (full quota); nothing half stored', async () => {
  await storeVersion1(seed());
  await store.load();
  const saved = await idb.readDocument();
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function quotaFull(...args) {
    const req = put.apply(this, args);
    if (this.name === 'app') this.transaction._abort('QuotaExceededError');
    return req;
  };
  try {
    store.put('sales', { id: 'S-x' });
    store.put('sales', { id: 'S-y' });
    await assert.rejects(store.commit(), { name: 'QuotaExceededError' });
  } finally {
    IDBObjectStore.prototype.put = put;
  }
  assert.match(w.alerts.at(-1), /স্টোরেজ পূর্ণ/);
  assert.deepEqual(await idb.readDocument(), saved, 'nothing of the aborted batch was stored');
  assert.equal(store.saveStatus().saved, false);

  const factory = globalThis.indexedDB;
  delete globalThis.indexedDB;
  assert.equal(await storage.webLoad(), null);
  await assert.rejects(idb.openDB(), { message: 'IndexedDB unavailable' });
  await assert.rejects(store.commit(), { message: 'IndexedDB unavailable' });
  assert.match(w.alerts.at(-1), /IndexedDB unavailable/);
  globalThis.indexedDB = factory;

  await store.commit();
  assert.equal(store.saveStatus().saved, true);
  assert.deepEqual((await idb.readDocument()).doc.sales.map((s) => s.id).slice(0, 2), ['S-y', 'S-x']);
});

test('a start hears the stored revision before the records are read, as in desktop mode', async () => {
  const heard = [];
  const early = (rev) => { heard.push([rev, state.settings.businessName]); };
  // Nothing stored: nothing to draw early.
  await store.load({ early });
  assert.deepEqual(heard, []);

  state.settings.businessName = 'রেখে দেওয়া দোকান';
  store.setMember('settings');
  await store.commit();
  store.put('expenses', { id: 'X-9', amount: 5 });
  await store.commit();
  setState(seed());
  // Told the revision while the demo is still in memory, and the records wait for it to settle;
  // a failing early drawing never stops the load.
  let settled = false;
  await store.load({ early: async (rev) => { early(rev); await new Promise((r) => setTimeout(r, 5)); settled = true; throw new Error('drawn badly'); } });
  assert.equal(settled, true);
  assert.deepEqual(heard, [[2, seed().settings.businessName]]);
  assert.equal(store.revision(), 2);
  assert.equal(state.settings.businessName, 'রেখে দেওয়া দোকান');
  assert.ok(state.expenses.some((x) => x.id === 'X-9'));
});

test('a start whose read fails is not taken for an empty store: the stored shop is never written over', async () => {
  const mine = { ...seed(), settings: { ...seed().settings, businessName: 'আমার দোকান' } };
  await storeVersion1(mine);
  await store.load();
  const saved = await idb.readDocument();
  const { getAll } = IDBObjectStore.prototype;
  IDBObjectStore.prototype.getAll = function failing() { throw new DOMException('read failed', 'UnknownError'); };
  const { openCursor } = IDBObjectStore.prototype;
  IDBObjectStore.prototype.openCursor = function failing() { throw new DOMException('read failed', 'UnknownError'); };
  try {
    await assert.rejects(store.load());
  } finally {
    Object.assign(IDBObjectStore.prototype, { getAll, openCursor });
  }
  assert.deepEqual(await idb.readDocument(), saved, 'the stored shop is as it was');
  assert.equal((await idb.readDocument()).doc.settings.businessName, 'আমার দোকান');
});
