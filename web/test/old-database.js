// A browser-mode database as an earlier version left it, for the upgrade tests: the stores and
// indexes of that version (2: "app", "records", "members"; 3: the "date" index; 4: the "digests"
// store, left empty, as a version-4 page that never asked a question leaves it; 5: the "figures"
// store, with `figures` [[key, value]] complete at `revision`), and doc stored one record per key
// (a repeated id suffixed, a record without an id by its position), at `revision`.
import { ARRAYS } from '../src/state.js';

export function storeVersion(version, doc, { revision = 7, figures = null } = {}) {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open('RavikGarmentsShopDB', version);
    req.onupgradeneeded = () => {
      const db = req.result;
      for (const name of ['app', 'records', 'members']) db.createObjectStore(name);
      if (version >= 3) req.transaction.objectStore('records').createIndex('date', 'record.date');
      if (version >= 4) db.createObjectStore('digests');
      if (version >= 5) db.createObjectStore('figures');
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const tx = db.transaction(['app', 'records', 'members', ...(figures ? ['figures'] : [])], 'readwrite');
      for (const [key, value] of figures || []) tx.objectStore('figures').put(value, key);
      for (const [key, value] of Object.entries(doc)) {
        if (!ARRAYS.includes(key) || !Array.isArray(value)) {
          tx.objectStore('members').put(value, key);
          continue;
        }
        const seen = new Map();
        value.forEach((record, pos) => {
          const n = seen.get(record.id) || 0;
          seen.set(record.id, n + 1);
          const id = typeof record.id !== 'string' ? `\u0001${pos}` : n ? `${record.id}\u0000${n}` : record.id;
          tx.objectStore('records').put({ pos, record }, [key, id]);
        });
      }
      tx.objectStore('app').put({ keys: Object.keys(doc), revision, ...(figures ? { figures_at: revision } : {}) }, 'meta');
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  });
}
