// Browser adapter: the state document lives in IndexedDB, database "RavikGarmentsShopDB"
// version 1, object store "app" (no key path), under the key "state". Every read and save opens
// its own connection.
import { utf8Length } from './host.js';

export const DB_NAME = 'RavikGarmentsShopDB';
export const DB_VERSION = 1;
export const STORE = 'app';
export const KEY = 'state';

/** Opens the database (creating the store on first open); fails with "IndexedDB unavailable" without IndexedDB. */
export function openDB() {
  return new Promise((resolve, reject) => {
    const idb = globalThis.indexedDB;
    if (!idb) {
      reject(new Error('IndexedDB unavailable'));
      return;
    }
    let req;
    try {
      req = idb.open(DB_NAME, DB_VERSION);
    } catch (e) {
      reject(e);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('IndexedDB open failed'));
  });
}

/** The stored document, or null when there is none or anything fails. Never fails. */
export async function webLoad() {
  let db;
  try {
    db = await openDB();
    return await new Promise((resolve) => {
      const req = db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY);
      req.onsuccess = () => resolve(req.result ?? null);
      req.onerror = () => resolve(null);
    });
  } catch {
    return null;
  } finally {
    // Each read and save has a connection of its own; closing it once done keeps them from
    // piling up over a long day at the counter.
    if (db) db.close();
  }
}

/**
 * Stores value under "state" in a read-write transaction; yields true when the transaction
 * completes. Fails with the open error, the transaction's error, or, when the database aborts
 * the transaction (a full storage quota), with the abort's error, so a save always ends.
 */
export async function webSave(value) {
  const db = await openDB();
  try {
    return await new Promise((resolve, reject) => {
      // put throws at once for a value that cannot be cloned; the transaction then ends unused.
      const tx = db.transaction(STORE, 'readwrite');
      tx.objectStore(STORE).put(value, KEY);
      tx.oncomplete = () => resolve(true);
      tx.onerror = (event) => reject(tx.error || (event && event.target && event.target.error) || new Error('IndexedDB write failed'));
      tx.onabort = () => reject(tx.error || new DOMException('IndexedDB transaction aborted', 'AbortError'));
    });
  } finally {
    db.close();
  }
}

export const idbAdapter = {
  label: 'Browser Local Database',
  read: () => webLoad(),
  async write(doc) {
    // The size is the document's JSON text, the same measure as in desktop mode and as a backup.
    const bytes = utf8Length(JSON.stringify(doc));
    await webSave(doc);
    return { bytes };
  },
};
