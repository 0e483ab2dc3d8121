// Browser mode's backup folder: the folder handle the owner picked (File System Access API),
// kept in an IndexedDB database of its own ("RavikGarmentsShopBackup", store "folder", key
// "folder": { handle, name, day, at }), and the one write of a backup file into it. The shop's
// own database is not touched, so its layout and upgrades stay as they are.

export const FOLDER_DB = 'RavikGarmentsShopBackup';
const STORE = 'folder';
const KEY = 'folder';

function open(idb) {
  return new Promise((resolve, reject) => {
    if (!idb) { reject(new Error('IndexedDB unavailable')); return; }
    const req = idb.open(FOLDER_DB, 1);
    req.onupgradeneeded = () => { if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE); };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function request(idb, mode, act) {
  return open(idb).then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = act(tx.objectStore(STORE));
    tx.oncomplete = () => { db.close(); resolve(req.result); };
    tx.onabort = tx.onerror = () => { db.close(); reject(tx.error || req.error); };
  }));
}

/** The kept folder record in IndexedDB: get() -> record or null, set(record). */
export function idbFolders(idb = globalThis.indexedDB) {
  return {
    get: () => request(idb, 'readonly', (s) => s.get(KEY)).then((r) => r || null),
    set: (record) => request(idb, 'readwrite', (s) => s.put(record, KEY)),
  };
}

/**
 * Writes text as the file `name` in the folder handle (replacing one of that name). The browser
 * writes into a temporary file and puts it in place when the stream closes, so a failed write
 * leaves the earlier file whole.
 */
export async function writeFile(folder, name, text) {
  const file = await folder.getFileHandle(name, { create: true });
  const out = await file.createWritable();
  try {
    await out.write(text);
    await out.close();
  } catch (err) {
    try { await out.abort(); } catch { /* already closed */ }
    throw err;
  }
}
