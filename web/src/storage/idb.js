// Browser adapter: the shop lives in IndexedDB, database "RavikGarmentsShopDB", one record per
// key, so a save writes only the records that changed, in one transaction.
//
// Version 2 layout:
//   "records"  key [list, id] -> { pos, record }   the records of the nine lists; a list reads in
//                                                   ascending pos (new records get a smaller pos)
//   "members"  key name -> value                   settings, version and every other member
//   "app"      key "meta" -> { keys, revision }     the document's key order and its revision
// Version 1 kept the whole document under "app"/"state"; the upgrade moves it into the layout
// above in the upgrade's own transaction (all or nothing) and drops the old value.
// Version 3 adds the index "date" of "records" on the records' `date` (the dated lists' range
// filter), made by the upgrade from the rows already stored.
// Version 4 adds "digests": key [list, n] -> Map(id -> { id, p, t, x, k }), for each record of a
// list the page can ask a question of: its key's id, its pos, its folded search text, its folded
// exact texts (a bill number) and its sort keys, under the list's declaration in query.js. The
// digests of a list are spread over BLOCKS rows by a hash of the id (a repeated id's rows in one),
// since a browser reads a few large values far faster than many small ones. A question reads the
// list's digests, and only the records it answers with (or, with filters, the candidates). Every
// write keeps them in the same transaction; "app"/"meta" holds the shape they were made under
// (`digests`), and a question asked of another shape reads the records as before.
// Version 5 adds "figures": key text -> integer, the ledger's accumulators kept with the shop
// (storage/figures.js), and `figures_at` in "app"/"meta": the revision as of which they are
// complete. A batch carrying `figures` adds its deltas when they are complete at the revision
// before it; `figuresReset` replaces them all, made on the current revision only; a batch without
// `figures`, and a whole replacement, leave them behind (the page counts them again and resets).
// The upgrade keeps every row and leaves the figures behind.
// Version 6 adds the index "undated" of "records" on the rows' `undated`: the list's name, set on
// the row of a record whose `date` is not a text (none, or of another type) and on no other, so a
// read from a date finds those records of a list without reading the list. The upgrade marks the
// rows already stored.
// Version 7 keeps the figures in FIGURE_BLOCKS rows (key the block's number, value a Map of key
// text -> integer; a key's block a hash of it): a start reads a few rows where it read one per
// figure (tens of thousands: seconds on a phone). A batch reads and writes the blocks its keys fall
// in. The upgrade gathers the rows of version 5 and 6 into their blocks.
// Pictures stay inline in this mode.
import { ARRAYS } from '../state.js';
import { LISTS, storedForm } from '../query.js';
import { utf8Length, ConflictError } from './host.js';
import { figureRowsFault, applyFigureRows } from './figures.js';
import { answerRows, compareRows, exactTexts, matches, searchText, sortKeys } from './answer.js';

export const DB_NAME = 'RavikGarmentsShopDB';
export const DB_VERSION = 7;
export const DATE_INDEX = 'date';
export const UNDATED_INDEX = 'undated';
export const STORE = 'app';
export const KEY = 'state';
export const RECORDS = 'records';
export const MEMBERS = 'members';
export const META = 'meta';
export const DIGESTS = 'digests';
export const FIGURES = 'figures';

// Each stored list's search, exact and sort paths, as the page asks its questions.
const LAYOUT = new Map();
for (const name of Object.keys(LISTS)) {
  let form;
  try {
    form = storedForm(name);
  } catch {
    continue; // a list the page holds has no stored form
  }
  if (!LAYOUT.has(form.list)) LAYOUT.set(form.list, { search: form.search, exact: form.exact, sort: form.sort });
}
export const DIGEST_SHAPE = JSON.stringify([...LAYOUT]);

const shapeOf = (q) => JSON.stringify({ search: q.search, exact: q.exact, sort: q.sort });
const SHAPES = new Map([...LAYOUT].map(([list, layout]) => [list, shapeOf(layout)]));

// The digest of a record stored under key [list, id] at pos, or null for a list without one.
function digestOf(list, id, pos, record) {
  const layout = LAYOUT.get(list);
  if (!layout) return null;
  return { id, p: pos, t: searchText(record, layout.search), x: exactTexts(record, layout.exact), k: sortKeys(record, layout) };
}

export const BLOCKS = 64;
export const FIGURE_BLOCKS = 64;

// The block of the figures that holds a key.
const figureBlock = (key) => blockOf(key) % FIGURE_BLOCKS;

// The digest row of a record's key: a hash of its id (the part before a repeated id's suffix).
function blockOf(id) {
  const text = String(id).split('\u0000')[0];
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return (h >>> 0) % BLOCKS;
}

// Puts the digests of rows [{ key, value }] (of an empty or cleared store) as their blocks.
function putDigests(digests, rows) {
  const blocks = new Map();
  for (const { key, value } of rows) {
    const digest = digestOf(key[0], key[1], value.pos, value.record);
    if (!digest) continue;
    const at = `${key[0]}\u0000${blockOf(key[1])}`;
    if (!blocks.has(at)) blocks.set(at, { key: [key[0], blockOf(key[1])], digests: new Map() });
    blocks.get(at).digests.set(key[1], digest);
  }
  for (const block of blocks.values()) digests.put(block.digests, block.key);
}

// The stored row of a record of list at pos: marked with the list's name when its date is not a text.
function rowOf(list, pos, record) {
  return record && typeof record === 'object' && typeof record.date === 'string' ? { pos, record } : { pos, record, undated: list };
}

const isList = (key, value) => ARRAYS.includes(key) && Array.isArray(value);

// Keys of the records of a document: [list, id] for the first record of a text id, a suffixed
// key for a repeated id and a positional one for a record without a text id, so every record
// keeps its own row and a put of an id always meets the first record of that id.
function documentRows(doc) {
  const rows = [];
  for (const [key, value] of Object.entries(doc)) {
    if (!isList(key, value)) continue;
    const seen = new Map();
    value.forEach((record, pos) => {
      const id = record && record.id;
      let k;
      if (typeof id === 'string') {
        const n = seen.get(id) || 0;
        seen.set(id, n + 1);
        k = n === 0 ? id : `${id}\u0000${n}`;
      } else {
        k = `\u0001${pos}`;
      }
      rows.push({ key: [key, k], value: rowOf(key, pos, record) });
    });
  }
  return rows;
}

// Writes doc whole into the open stores of tx (which are empty or cleared).
function writeDocument(tx, doc, revision) {
  const records = tx.objectStore(RECORDS);
  const digests = tx.objectStore(DIGESTS);
  const members = tx.objectStore(MEMBERS);
  const rows = documentRows(doc);
  for (const row of rows) records.put(row.value, row.key);
  putDigests(digests, rows);
  for (const [key, value] of Object.entries(doc)) if (!isList(key, value)) members.put(value, key);
  tx.objectStore(STORE).put({ keys: Object.keys(doc), revision, digests: DIGEST_SHAPE, figures_at: 0 }, META);
}

/** Opens the database (creating or upgrading its stores); fails with "IndexedDB unavailable" without IndexedDB. */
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
    req.onupgradeneeded = (event) => {
      const db = req.result;
      const tx = req.transaction;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
      if (!db.objectStoreNames.contains(RECORDS)) db.createObjectStore(RECORDS);
      const rows = tx.objectStore(RECORDS);
      if (!rows.indexNames.contains(DATE_INDEX)) rows.createIndex(DATE_INDEX, 'record.date');
      if (!rows.indexNames.contains(UNDATED_INDEX)) rows.createIndex(UNDATED_INDEX, 'undated');
      if (!db.objectStoreNames.contains(MEMBERS)) db.createObjectStore(MEMBERS);
      if (!db.objectStoreNames.contains(DIGESTS)) db.createObjectStore(DIGESTS);
      if (!db.objectStoreNames.contains(FIGURES)) db.createObjectStore(FIGURES);
      if (event.oldVersion >= 1 && event.oldVersion < 4) digestStoredRows(tx);
      if (event.oldVersion >= 1 && event.oldVersion < 6) markUndatedRows(tx);
      if (event.oldVersion >= 5 && event.oldVersion < 7) blockFigureRows(tx);
      if (event.oldVersion >= 1 && event.oldVersion < 2) {
        const app = tx.objectStore(STORE);
        const get = app.get(KEY);
        get.onsuccess = () => {
          const doc = get.result;
          if (doc && typeof doc === 'object' && !Array.isArray(doc)) {
            writeDocument(tx, doc, 1);
          }
          app.delete(KEY);
        };
      }
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('IndexedDB open failed'));
    req.onblocked = () => reject(new Error('IndexedDB upgrade blocked by another window'));
  });
}

// The digests of the rows an earlier version stored, made in the upgrade's transaction.
function digestStoredRows(tx) {
  const records = tx.objectStore(RECORDS);
  const digests = tx.objectStore(DIGESTS);
  const keys = records.getAllKeys();
  const rows = records.getAll();
  rows.onsuccess = () => {
    putDigests(digests, keys.result.map((key, i) => ({ key, value: rows.result[i] })));
    const app = tx.objectStore(STORE);
    const get = app.get(META);
    get.onsuccess = () => {
      if (get.result) app.put({ ...get.result, digests: DIGEST_SHAPE }, META);
    };
  };
}

// Marks the stored rows of records without a text date, in the upgrade's transaction: every row
// read at once (one read beats a cursor's steps), only the marked ones written.
function markUndatedRows(tx) {
  const records = tx.objectStore(RECORDS);
  const keys = records.getAllKeys();
  const rows = records.getAll();
  rows.onsuccess = () => {
    keys.result.forEach((key, i) => {
      const row = rows.result[i];
      const marked = rowOf(key[0], row.pos, row.record);
      if (marked.undated !== undefined && row.undated !== marked.undated) records.put(marked, key);
    });
  };
}

// Gathers the figure rows an earlier version stored (one per key) into their blocks, in the
// upgrade's transaction.
function blockFigureRows(tx) {
  const store = tx.objectStore(FIGURES);
  const keys = store.getAllKeys();
  const values = store.getAll();
  values.onsuccess = () => {
    const blocks = new Map();
    keys.result.forEach((key, i) => {
      if (typeof key !== 'string') return;
      const n = figureBlock(key);
      if (!blocks.has(n)) blocks.set(n, new Map());
      blocks.get(n).set(key, values.result[i]);
    });
    store.clear();
    for (const [n, block] of blocks) store.put(block, n);
  };
}

const done = (tx) => new Promise((resolve, reject) => {
  tx.oncomplete = () => resolve(true);
  tx.onerror = (event) => reject(tx.error || (event && event.target && event.target.error) || new Error('IndexedDB write failed'));
  tx.onabort = () => reject(tx.error || new DOMException('IndexedDB transaction aborted', 'AbortError'));
});

const result = (req) => new Promise((resolve, reject) => {
  req.onsuccess = () => resolve(req.result);
  req.onerror = () => reject(req.error);
});

async function withDB(fn) {
  const db = await openDB();
  try {
    return await fn(db);
  } finally {
    // Each read and save has a connection of its own; closing it once done keeps them from
    // piling up over a long day at the counter, and lets a later version upgrade.
    db.close();
  }
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The stored document and its revision ({ doc: null, revision: 0 } when there is none), with the
 * kept figures read in the same transaction, and `since` (the date read from, or null).
 * onRevision(revision), when given, is called (and awaited) with the stored revision as soon as
 * it is read, while the records are still being read (as the host adapter does once the reply's
 * head is in): a start view is drawn meanwhile. Every read is of one transaction, so the revision
 * is the one of the records read.
 * With `since` (YYYY-MM-DD) the lists named in `dated` hold only their records whose `date` is a
 * text on or after it (through the "date" index) and those whose date is not a text (through the
 * "undated" index), each list in its stored order. Every other list and member is read whole.
 */
export function readDocument({ onRevision, since = null, dated = [] } = {}) {
  if (since !== null && !(typeof since === 'string' && DAY.test(since))) {
    return Promise.reject(new Error(`since is not a date (YYYY-MM-DD): ${since}`));
  }
  const from = since && dated.length ? since : null;
  return withDB(async (db) => {
    const tx = db.transaction([STORE, RECORDS, MEMBERS, FIGURES], 'readonly');
    // Every read asked at once: the records are read while the start view is drawn.
    const first = result(tx.objectStore(STORE).get(META));
    const reads = Promise.all([
      result(tx.objectStore(MEMBERS).getAllKeys()),
      result(tx.objectStore(MEMBERS).getAll()),
      from ? readListsFrom(tx.objectStore(RECORDS), from, new Set(dated)) : readLists(tx.objectStore(RECORDS)),
      figureRowsIn(tx),
    ]);
    reads.catch(() => {});
    const meta = await first;
    if (!meta) {
      await reads;
      return { doc: null, revision: 0, figures: null, since: from };
    }
    if (onRevision) {
      try {
        await onRevision(Number(meta.revision) || 0);
      } catch {
        // What is drawn early never stops the shop from loading.
      }
    }
    const [memberKeys, memberValues, lists, figureRows] = await reads;
    const members = new Map(memberKeys.map((k, i) => [k, memberValues[i]]));
    const doc = {};
    const keys = [...meta.keys];
    for (const k of [...members.keys(), ...lists.keys()]) if (!keys.includes(k)) keys.push(k);
    for (const k of keys) {
      if (lists.has(k)) {
        doc[k] = lists.get(k).map((r) => r.record);
      } else if (members.has(k)) {
        doc[k] = members.get(k);
      } else if (ARRAYS.includes(k)) {
        doc[k] = [];
      }
    }
    return { doc, revision: Number(meta.revision) || 0, figures: figuresOf(meta, figureRows), since: from };
  });
}

// The rows of the records store in range, each list's rows ({ pos, record } with its key's id)
// gathered into `lists` in key order.
async function gather(store, range, lists, take = () => true) {
  const [keys, rows] = await Promise.all([result(store.getAllKeys(range)), result(store.getAll(range))]);
  keys.forEach(([list, id], i) => {
    if (!take(list, rows[i])) return;
    if (!lists.has(list)) lists.set(list, []);
    lists.get(list).push({ id, pos: rows[i].pos, record: rows[i].record });
  });
  return lists;
}

// A list's rows in its stored order: ascending pos, a tie in the order of the keys' ids.
const byPos = (a, b) => a.pos - b.pos || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// Every list whole, each in its stored order.
async function readLists(store) {
  const lists = await gather(store, undefined, new Map());
  for (const rows of lists.values()) rows.sort(byPos);
  return lists;
}

// The lists in `dated` from the date `from` (their records whose date is a text on or after it,
// through the date index, and those whose date is not a text, through the undated index), every
// other list whole (the key ranges between the dated ones).
async function readListsFrom(store, from, dated) {
  const names = [...dated].sort();
  const ranges = names.map((name, i) => (i === 0
    ? IDBKeyRange.upperBound([name], true)
    : IDBKeyRange.bound([names[i - 1], []], [name], true, true)));
  ranges.push(IDBKeyRange.lowerBound([names[names.length - 1], []], true));
  const lists = new Map();
  const parts = ranges.map((range) => gather(store, range, new Map()));
  // Texts from `from` on ([] is above every text); a date of another type is not a day.
  const range = IDBKeyRange.bound(from, [], false, true);
  parts.push(gather(store.index(DATE_INDEX), range, new Map(), (list, row) => dated.has(list) && typeof row.record.date === 'string'));
  for (const name of names) parts.push(gather(store.index(UNDATED_INDEX), IDBKeyRange.only(name), new Map()));
  for (const part of await Promise.all(parts)) {
    for (const [list, rows] of part) {
      if (!lists.has(list)) lists.set(list, rows);
      else for (const row of rows) lists.get(list).push(row);
    }
  }
  for (const rows of lists.values()) rows.sort(byPos);
  return lists;
}

// The kept figures' rows of a read transaction: [[key, value]] in key order.
async function figureRowsIn(tx) {
  const rows = [];
  for (const block of await result(tx.objectStore(FIGURES).getAll())) {
    if (block instanceof Map) for (const row of block) rows.push(row);
  }
  return rows.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

// The kept figures of a read: { at, rows } (the rows when they are complete at the revision of
// `meta`; else at null and no rows).
function figuresOf(meta, rows) {
  const revision = Number(meta.revision) || 0;
  return meta.figures_at === revision ? { at: revision, rows } : { at: null, rows: [] };
}

/** The kept figures alone: { revision, at (the revision they are complete at), rows: [[key, value]] }. */
export function readFigures() {
  return withDB(async (db) => {
    const tx = db.transaction([STORE, FIGURES], 'readonly');
    const [meta, rows] = await Promise.all([result(tx.objectStore(STORE).get(META)), figureRowsIn(tx)]);
    return { revision: Number((meta || {}).revision) || 0, at: Number((meta || {}).figures_at) || 0, rows };
  });
}

/** The stored document, or null when there is none or anything fails. Never fails. */
export async function webLoad() {
  try {
    return (await readDocument()).doc;
  } catch {
    return null;
  }
}

/** Replaces the stored document whole with value in one transaction; yields true when it completes. */
export async function webSave(value) {
  await replaceDocument(value);
  return true;
}

async function replaceDocument(doc) {
  return withDB(async (db) => {
    const tx = db.transaction([STORE, RECORDS, MEMBERS, DIGESTS, FIGURES], 'readwrite');
    const ended = done(tx);
    const meta = await result(tx.objectStore(STORE).get(META));
    const revision = (meta ? Number(meta.revision) || 0 : 0) + 1;
    tx.objectStore(RECORDS).clear();
    tx.objectStore(DIGESTS).clear();
    tx.objectStore(FIGURES).clear();
    tx.objectStore(MEMBERS).clear();
    writeDocument(tx, doc, revision);
    await ended;
    return revision;
  });
}

// Positions of new records: below every earlier one, so a list reads newest first, as its
// unshift made it; a batch sends new records oldest first.
let seq = 0;
function frontPos() {
  seq = (seq + 1) % 1024;
  return -(Date.now() * 1024 + seq);
}

/**
 * Applies one batch { put, remove, members, figures, figuresReset } in one transaction: a put
 * keeps the position of the record it replaces, a new record goes to the front of its list; a
 * remove drops every record of that id; the kept figures as the header of this file says. Yields the new
 * revision. Fails, with nothing applied, on figures of a bad shape, and with a ConflictError on a
 * reset made on another revision than the current.
 */
export function writeChanges(batch) {
  for (const name of ['figures', 'figuresReset']) {
    const fault = batch[name] === undefined ? null : figureRowsFault(batch[name], name);
    if (fault) return Promise.reject(new Error(fault));
  }
  return withDB(async (db) => {
    const tx = db.transaction([STORE, RECORDS, MEMBERS, DIGESTS, FIGURES], 'readwrite');
    const ended = done(tx);
    ended.catch(() => {});
    try {
      return await applyBatch(tx, batch, ended);
    } catch (err) {
      // Nothing of a failed batch may stay: the transaction is dropped whole.
      try { tx.abort(); } catch { /* already ended */ }
      throw err;
    }
  });
}

async function applyBatch(tx, batch, ended) {
  {
    const records = tx.objectStore(RECORDS);
    const digests = tx.objectStore(DIGESTS);
    const app = tx.objectStore(STORE);
    // A first save into an empty database: its digests are made here, under this shape.
    const meta = (await result(app.get(META))) || { keys: ['version', 'settings', ...ARRAYS], revision: 0, digests: DIGEST_SHAPE };
    const before = Number(meta.revision) || 0;
    if (batch.figuresReset !== undefined && batch.base !== before) {
      throw new ConflictError({ revision: before, conflicts: [], reload: false });
    }
    // The digest blocks the batch touches, each read once; changed in the batch's order.
    const blocks = new Map();
    const block = (list, id) => {
      const at = `${list}\u0000${blockOf(id)}`;
      if (!blocks.has(at)) {
        const key = [list, blockOf(id)];
        blocks.set(at, result(digests.get(key)).then((found) => ({ key, digests: found instanceof Map ? found : new Map() })));
      }
      return blocks.get(at);
    };
    const changes = [];
    for (const { list, id } of batch.remove || []) {
      records.delete(IDBKeyRange.bound([list, id], [list, `${id}\u0000\uffff`]));
      if (LAYOUT.has(list)) {
        changes.push(block(list, id).then((b) => {
          for (const k of [...b.digests.keys()]) if (k === id || String(k).startsWith(`${id}\u0000`)) b.digests.delete(k);
        }));
      }
    }
    // Requests run in the order they are made: each put reads the row it replaces first.
    await Promise.all((batch.put || []).map(({ list, record }) => {
      const key = [list, record.id];
      return result(records.get(key)).then((old) => {
        const value = rowOf(list, old ? old.pos : frontPos(), record);
        records.put(value, key);
        const digest = digestOf(list, record.id, value.pos, record);
        if (digest) changes.push(block(list, record.id).then((b) => { b.digests.set(record.id, digest); }));
      });
    }));
    await Promise.all(changes);
    for (const b of await Promise.all(blocks.values())) digests.put(b.digests, b.key);
    const members = batch.members || {};
    for (const [key, value] of Object.entries(members)) {
      tx.objectStore(MEMBERS).put(value, key);
      if (!meta.keys.includes(key)) meta.keys.push(key);
    }
    meta.revision = before + 1;
    if (batch.figuresReset !== undefined || (batch.figures !== undefined && meta.figures_at === before)) {
      await writeFigures(tx.objectStore(FIGURES), batch.figuresReset, batch.figures);
      meta.figures_at = meta.revision;
    }
    app.put(meta, META);
    await ended;
    return meta.revision;
  }
}

// A batch's figures written into the open figures store: all replaced by `reset` when given, then
// each delta added to its key's value (read once).
async function writeFigures(store, reset, deltas = []) {
  const rows = new Map();
  const blocks = new Map();
  if (reset) store.clear();
  else {
    // The blocks the deltas' keys fall in, each read once.
    const numbers = [...new Set(deltas.map(([key]) => figureBlock(key)))];
    const read = await Promise.all(numbers.map((n) => result(store.get(n))));
    numbers.forEach((n, i) => blocks.set(n, read[i] instanceof Map ? read[i] : new Map()));
    for (const [key] of deltas) {
      const value = blocks.get(figureBlock(key)).get(key);
      if (value !== undefined) rows.set(key, value);
    }
  }
  const fault = applyFigureRows(rows, reset, deltas);
  if (fault) throw new Error(fault);
  for (const [key, value] of rows) {
    const n = figureBlock(key);
    if (!blocks.has(n)) blocks.set(n, new Map());
    blocks.get(n).set(key, value);
  }
  for (const [n, block] of blocks) store.put(block, n);
}

// The one filter a dated list is read by through the index: the range of its `date`, when the
// query asks one (bounds as texts).
function dateRange(q) {
  let lower;
  let upper;
  for (const f of q.where) {
    if (f.path !== 'date') continue;
    if (f.op === 'gte' && (lower === undefined || f.value > lower)) lower = f.value;
    if (f.op === 'lte' && (upper === undefined || f.value < upper)) upper = f.value;
  }
  if (lower === undefined && upper === undefined) return null;
  if (lower !== undefined && upper !== undefined && lower > upper) return 'none';
  // Only texts answer a text range; a record's date that is not a text is not in it.
  return IDBKeyRange.bound(lower === undefined ? '' : lower, upper === undefined ? [] : upper, false, upper === undefined);
}

// A search, or a list read in its order, answered from the list's digests: the words tested on
// the folded texts, the candidates' records read for the filters (the whole list when they are
// many: one read beats thousands), the page's records read by key.
async function answerFromDigests(tx, q) {
  const records = tx.objectStore(RECORDS);
  const inList = IDBKeyRange.bound([q.list], [q.list, []]);
  const all = [];
  for (const block of await result(tx.objectStore(DIGESTS).getAll(inList))) for (const d of block.values()) all.push(d);
  let hits = q.words.length ? all.filter((d) => q.words.every((w) => d.t.includes(w))) : all;
  const read = new Map();
  const get = (ids) => Promise.all(ids.filter((id) => !read.has(id)).map((id) => result(records.get([q.list, id])).then((row) => {
    read.set(id, row ? row.record : undefined);
  })));
  if (q.where.length && hits.length) {
    if (hits.length > all.length / 8) {
      const [keys, rows] = await Promise.all([result(records.getAllKeys(inList)), result(records.getAll(inList))]);
      keys.forEach((key, i) => read.set(key[1], rows[i].record));
    } else {
      await get(hits.map((d) => d.id));
    }
    const filters = { ...q, words: [] };
    hits = hits.filter((d) => matches(read.get(d.id), filters));
  }
  if (q.words.length && q.exact.length) {
    const typed = q.words.join(' ');
    const exact = hits.filter((d) => d.x.includes(typed));
    if (exact.length) hits = exact;
  }
  const rows = hits.map((d) => ({ keys: d.k, pos: d.p, id: d.id }));
  rows.sort(compareRows(q));
  const to = q.limit === null ? rows.length : Math.min(rows.length, q.offset + q.limit);
  const page = rows.slice(q.offset, to).map((row) => row.id);
  await get(page);
  return { records: page.map((id) => read.get(id)), count: rows.length, total: all.length };
}

/**
 * Answers a query in its stored form (query.js `storedForm`): { records, count, total }. The
 * list's records are read by key (or, for a date range, through the date index) and tested one
 * by one; the search reads each record's fields as it goes (measured in bench/query).
 */
export function queryRecords(q) {
  return withDB(async (db) => {
    if (SHAPES.get(q.list) === shapeOf(q) && (q.words.length || !q.where.length) && db.objectStoreNames.contains(DIGESTS)) {
      const tx = db.transaction([STORE, RECORDS, DIGESTS], 'readonly');
      const meta = await result(tx.objectStore(STORE).get(META));
      if (meta && meta.digests === DIGEST_SHAPE) return answerFromDigests(tx, q);
    }
    const tx = db.transaction(RECORDS, 'readonly');
    const store = tx.objectStore(RECORDS);
    const inList = IDBKeyRange.bound([q.list], [q.list, []]);
    const range = dateRange(q);
    const total = result(store.count(inList));
    let rows;
    if (range === 'none') {
      rows = [];
    } else if (range && store.indexNames.contains(DATE_INDEX)) {
      const index = store.index(DATE_INDEX);
      const [keys, values] = await Promise.all([result(index.getAllKeys(range)), result(index.getAll(range))]);
      rows = [];
      keys.forEach(([list], i) => { if (list === q.list) rows.push(values[i]); });
    } else {
      rows = await result(store.getAll(inList));
    }
    const answer = answerRows(rows, q);
    answer.total = await total;
    return answer;
  });
}

export const idbAdapter = {
  label: 'Browser Local Database',
  desktop: false,
  read: (options) => readDocument(options),
  async write(batch) {
    const revision = await writeChanges(batch);
    return { revision, bytes: utf8Length(JSON.stringify(batch)) };
  },
  async replace(doc, base, { onProgress = null } = {}) {
    const revision = await replaceDocument(doc);
    if (onProgress) onProgress(1);
    return { revision, bytes: null };
  },
  figures: () => readFigures(),
  changesSince: null,
  storageInfo: null,
  inlinePictures: async (doc) => doc,
  query: (list, form) => queryRecords({ ...form, list }),
};
