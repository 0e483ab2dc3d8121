// The store: every change of the shop goes through here. A form puts or removes records and
// sets members (settings), then commits once; the commit saves what changed since the last
// acknowledged save and, once it is durable, tells the subscribers (the shell draws the page and
// the status panel again).
//
// Saves are serialised and coalesced: while one is under way, later commits wait and the next
// save carries every change made meanwhile. A save sends only the changed records, made on the
// revision the page last saw; when another window changed one of them first, the host refuses the
// batch, the page takes the newer records, tells the user and sends what is left. Other windows
// of the shop learn of each commit (a BroadcastChannel, and the revision the keep-alive reports)
// and draw the new records.
//
// A failed save keeps the change pending (the next save, or the next keep-alive, sends it) and is
// made visible: an alert naming the cause (once per cause), the save status (saveStatus() and the
// "gs:save-status" event on window) that the status panel shows until a save succeeds, and a
// warning when the page is left while changes are unsaved.
import { state, setState, normalize, normalizeDoc, cleanRecords, cleanRecord, isRecord, seed, ARRAYS } from './state.js';
import {
  adapter, MODE_LABEL, setStorageMode, describeSaveError, hasSettings, readText, BAD_BACKUP, ConflictError, measureSpan,
} from './storage/index.js';
import { scanBackup, splitLayout, shopSummary } from './storage/backup-scan.js';
import { toast } from './ui/toast.js';
import {
  LISTS, answer, sortedOrder, orderMaker, prepareIndex, topOrder, asksAll, sortsByValue, storedForm, recordsForm, recordMatches,
} from './query.js';

export const CHANNEL_NAME = 'ravik-garments-shop';
export const CONFLICT_MESSAGE = 'অন্য একটি উইন্ডো থেকে একই তথ্য আগেই বদলানো হয়েছে। সেই নতুন তথ্যই রাখা হলো; '
  + 'এই উইন্ডোর বাকি পরিবর্তনগুলো সংরক্ষণ করা হচ্ছে।';
export const RELOAD_MESSAGE = 'অন্য একটি উইন্ডো থেকে পুরো দোকানের তথ্য বদলানো (রিস্টোর/রিসেট) হয়েছে। নতুন তথ্য দেখাতে পাতাটি আবার লোড হচ্ছে।';

const keyOf = (list, id) => `${list}\u0000${id}`;
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

let base = 0;                 // revision of the shop as this page last saw it
const pending = new Map();    // key -> { list, id, record (null: removed), isNew, stored }, in the order made;
                              // stored: the records of that key as the storage holds them at `base`
const pendingMembers = new Set();
const repairs = new Set();    // members repaired on load: go out with the next save, not "unsaved"
let whole = null;             // { restore } when the whole shop is to be replaced
let storedNothing = false;    // the store held no shop: the first save writes the whole document
let inflight = null;          // what the save under way carries
let lastError = null;
let lastMessage = '';
let savedBytes = null;
let loaded = false;           // a revision heard of before the shop is read says nothing new
const subscribers = new Set();
const watchers = new Set();

// The store holds the page's shop at `outcome`'s revision: nothing in flight, no failure shown.
function stored(outcome) {
  base = outcome.revision;
  storedNothing = false;
  setStorageMode(MODE_LABEL);
  lastError = null;
  lastMessage = '';
  savedBytes = outcome.bytes;
  inflight = null;
}

// ---- subscribers ---------------------------------------------------------------------------------

/**
 * fn(event) runs after every durable commit ({ source: 'local', settings }), after the records of
 * another window were drawn in ({ source: 'remote', settings }), when a view asks to be drawn
 * again ({ source: 'view' }) and when the shop was stored at a new revision with nothing shown
 * changed ({ source: 'stored' }: the kept figures written); `settings` is true when the settings
 * may have changed. Returns the function that ends the subscription.
 */
export function subscribe(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

function notify(event) {
  for (const fn of [...subscribers]) fn(event);
}

/**
 * Runs fn when the window is idle, no save is under way and the last one ended `AFTER_SAVE_MS`
 * ago: work that can wait (a list's order made ahead, the start view kept, the disk's sizes
 * asked) never stands between a sale's reply and its frame, nor right behind that frame. At
 * the latest `timeout` ms from now, once nothing is being saved.
 */
export function whenQuiet(fn, timeout = 1000) {
  const idle = globalThis.requestIdleCallback;
  if (typeof idle !== 'function') {
    setTimeout(fn, 0);
    return;
  }
  const run = () => {
    if (inflight !== null || nextSave !== null || performance.now() - savedAt < AFTER_SAVE_MS) idle(run, { timeout });
    else fn();
  };
  idle(run, { timeout });
}
const AFTER_SAVE_MS = 150;
let savedAt = -Infinity;   // when the last save round ended (performance.now())

/** Asks the subscribers to draw the page again (a list grown by "আরও দেখুন"). */
export function redraw() {
  notify({ source: 'view', settings: false });
}

// ---- changes -------------------------------------------------------------------------------------

/**
 * fn(list, before, after) runs whenever a record of `list` changes in memory, before anything is
 * saved: `before` the records replaced or removed (an array), `after` the record put (null for a
 * removal). A whole new document (load, restore, another window's replacement) is not told here.
 */
export function watch(fn) {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

function changed(list, before, after) {
  versions.set(list, (versions.get(list) || 0) + 1);
  everything++;
  for (const fn of watchers) fn(list, before, after);
}

// ---- queries -------------------------------------------------------------------------------------

const versions = new Map();   // list -> how many changes it has seen (a kept order is of one version)
let everything = 0;           // changes of any list (a kept answer may read figures of other lists)
const orders = new Map();     // `${name}\u0000${sort}` -> { arr, length, version, order }
const answers = new Map();    // question -> { arr, length, version, positions }: the last few asked
const ANSWERS_KEPT = 8;
const tops = new Map();       // `${name}\u0000${sort}` -> { arr, length, version, top }: see topOf
const makers = new Map();     // `${name}\u0000${sort}` -> { arr, length, version, maker }: an order being made
const TOP_PICKED = 200;       // the first rows of a list picked without its whole order

const sortKeys = (decl, sortName) => (sortName && sortName !== 'stored' ? decl.sort && decl.sort[sortName] : null);

// The version an order is of: its list's, or every change when it reads values of other lists.
const orderVersion = (decl, keys) => (sortsByValue(keys) ? everything : versions.get(decl.from) || 0);

// Whether the order of arr under sortName is kept, or made from the kept one at once (one new
// record at the front since).
function orderKept(name, decl, sortName, arr) {
  const kept = orders.get(`${name}\u0000${sortName}`);
  const keys = sortKeys(decl, sortName);
  const version = orderVersion(decl, keys);
  return Boolean(kept && kept.arr === arr && ((kept.length === arr.length && kept.version === version)
    || (!sortsByValue(keys) && arr.length === kept.length + 1 && version === kept.version + 1 && kept.first === arr[1])));
}

// The first k positions of a list's order while the whole order is not made (kept until the
// list changes: the dashboard drawn again asks again for its latest bills).
function topOf(name, decl, sortName, arr, keys, k) {
  const key = `${name}\u0000${sortName}`;
  const version = orderVersion(decl, keys);
  const kept = tops.get(key);
  if (kept && kept.arr === arr && kept.length === arr.length && kept.version === version && kept.top.length >= k) return kept.top;
  const top = topOrder(arr, keys, k, state);
  tops.set(key, { arr, length: arr.length, version, top });
  return top;
}

function orderOf(name, decl, sortName, arr) {
  const kept = orderEntry(name, decl, sortName, arr);
  return kept && orderArray(kept);
}

// The kept order of arr under sortName, brought up to date; its `order` may still wait for a new
// bill to be put in (`pending`: read through orderAt, made whole when the window is quiet).
function orderEntry(name, decl, sortName, arr) {
  const keys = sortKeys(decl, sortName);
  if (!keys) return null;
  const k = `${name}\u0000${sortName}`;
  const version = orderVersion(decl, keys);
  const kept = orders.get(k);
  if (kept && kept.arr === arr && kept.length === arr.length && kept.version === version) return kept;
  // An order being made in idle moments is finished now.
  const making = makers.get(k);
  makers.delete(k);
  let entry;
  if (!sortsByValue(keys) && kept && kept.arr === arr && arr.length === kept.length + 1 && version === kept.version + 1 && kept.first === arr[1]) {
    // One new record put at the front since (a new bill): it joins the kept order where it
    // sorts, rather than years of records being sorted again after every sale. Where is found
    // at once; the order with it is written out when the window is quiet, so the sale's frame
    // reads its rows through the kept one.
    const base = orderArray(kept);
    entry = { arr, length: arr.length, version, order: null, pending: { base, at: insertAt(base, arr, keys) }, first: arr[0] };
    whenQuiet(() => { if (orders.get(k) === entry) orderArray(entry); });
  } else if (making && making.arr === arr && making.length === arr.length && making.version === version) {
    entry = { arr, length: arr.length, version, order: making.maker.step(), first: arr[0] };
  } else {
    entry = { arr, length: arr.length, version, order: sortedOrder(arr, keys, state), first: arr[0] };
  }
  orders.set(k, entry);
  return entry;
}

// A kept order's array, with its new record written in when one waits.
function orderArray(entry) {
  if (entry.pending) {
    entry.order = withFirst(entry.pending.base, entry.pending.at);
    entry.pending = null;
  }
  return entry.order;
}

// Position i of a kept order: the record's index in its list.
function orderAt(entry, i) {
  const p = entry.pending;
  if (!p) return entry.order[i];
  if (i < p.at) return p.base[i] + 1;
  return i === p.at ? 0 : p.base[i - 1] + 1;
}

// Goes on making the order of list `name` for about `budget` ms; true once it is made.
function prepareOrder(name, decl, sortName, arr, budget) {
  const keys = sortKeys(decl, sortName);
  if (!keys) return true;
  if (orderKept(name, decl, sortName, arr)) {
    orderOf(name, decl, sortName, arr);
    return true;
  }
  const k = `${name}\u0000${sortName}`;
  const version = orderVersion(decl, keys);
  let making = makers.get(k);
  if (!making || making.arr !== arr || making.length !== arr.length || making.version !== version) {
    making = { arr, length: arr.length, version, maker: orderMaker(arr, keys, state) };
    makers.set(k, making);
  }
  const order = making.maker.step(budget);
  if (!order) return false;
  makers.delete(k);
  orders.set(k, { arr, length: arr.length, version, order, first: arr[0] });
  return true;
}

// Where record 0 of arr (new) stands in the order of arr without it.
function insertAt(order, arr, keys) {
  const cmp = (a, b) => {
    for (const [field, dir] of keys) {
      const x = String(arr[a]?.[field] ?? '');
      const y = String(arr[b]?.[field] ?? '');
      if (x !== y) return (x < y ? -1 : 1) * (dir === 'desc' ? -1 : 1);
    }
    return a - b;
  };
  let lo = 0;
  let hi = order.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cmp(order[mid] + 1, 0) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The order of a list with a new record 0 at position `at`, from the order without it: one pass
// over years of positions, each one further on.
function withFirst(order, at) {
  const n = order.length;
  const out = new Array(n + 1);
  for (let j = 0; j < at; j++) out[j] = order[j] + 1;
  out[at] = 0;
  for (let j = at; j < n; j++) out[j + 1] = order[j] + 1;
  return out;
}

/** The first record of `list` (a list of the document) with that id, or undefined. */
export function recordOf(list, id) {
  const arr = state[list];
  if (!Array.isArray(arr)) return undefined;
  return listIds(list).ids.has(id) ? arr.find((r) => r && r.id === id) : undefined;
}

/**
 * Makes what a list's questions need ahead of them, for at most `budget` ms at a time: its
 * sorted order, then its search index, a step at a time. True once both are made (a page asks
 * again, in idle moments, until then).
 */
export function prepareList(list, budget = Infinity) {
  const decl = LISTS[list];
  if (!decl || !Array.isArray(state[decl.from])) return true;
  const arr = state[decl.from];
  const t0 = performance.now();
  if (!prepareOrder(list, decl, decl.order, arr, budget)) return false;
  return prepareIndex(list, decl, arr, versions.get(decl.from) || 0, Math.max(1, budget - (performance.now() - t0)));
}

/**
 * The one question a page asks of a list: `list` names a declaration of query.js (products,
 * sales, purchases, returns, customers, suppliers, payments, employees, expenses, adjustments). Records whose
 * searchable fields hold every word of `text` and that pass `filters` ({ name: value } of the
 * declaration's filters; an empty value is no filter), in the order `sort` names (the
 * declaration's own by default; dated lists newest first), from `offset`, at most `limit`.
 * Returns { records, count (how many answer), total (records in the list; for a list with a
 * `where`, those that pass it) }. Answered from the document in memory; the answer of the last
 * question is kept until a record changes, so a list scrolled or drawn again asks again for
 * nothing.
 */
export function query(list, { text = '', filters = {}, sort, offset = 0, limit = Infinity } = {}) {
  const decl = LISTS[list];
  if (!decl) throw new Error(`unknown list: ${list}`);
  const arr = Array.isArray(state[decl.from]) ? state[decl.from] : [];
  const sortName = sort || decl.order;
  const from = Math.max(0, Math.floor(Number(offset) || 0));
  const size = limit === Infinity ? Infinity : Math.max(0, Math.floor(Number(limit) || 0));
  // The whole list asked for: its count needs no order, and its first rows are picked without
  // sorting years of records while the order is not made yet (a page's first draw).
  if (asksAll(decl, { text, filters })) {
    const total = arr.length;
    const to = Math.min(total, from + size);
    if (to <= from) return { records: [], count: total, total };
    const keys = sortKeys(decl, sortName);
    if (!keys) return { records: arr.slice(from, to), count: total, total };
    if (to <= TOP_PICKED && !orderKept(list, decl, sortName, arr)) {
      return { records: topOf(list, decl, sortName, arr, keys, to).slice(from, to).map((i) => arr[i]), count: total, total };
    }
    // The list's order is the answer: read where asked, not copied whole after every sale.
    const kept = orderEntry(list, decl, sortName, arr);
    const records = [];
    for (let i = from; i < to; i++) records.push(arr[orderAt(kept, i)]);
    return { records, count: total, total };
  }
  const positions = positionsOf(list, decl, arr, text, filters, sortName);
  const to = Math.min(positions.length, from + size);
  const records = [];
  for (let i = from; i < to; i++) records.push(arr[positions[i]]);
  // A list of only some records (the customers who owe) counts those as its total.
  const total = decl.where ? positionsOf(list, decl, arr, '', {}, sortName).length : arr.length;
  return { records, count: positions.length, total };
}

/**
 * The same question answered by the store that keeps the shop (the host's database, IndexedDB)
 * rather than from the records in memory: for a list the page does not hold whole. Resolves to
 * { records, count, total } of the records as they are stored (the saves made so far); a list
 * the page holds (its declaration says `held`) is refused.
 */
export async function storedQuery(list, q = {}) {
  const decl = LISTS[list];
  if (!decl) throw new Error(`unknown list: ${list}`);
  if (!adapter.query) throw new Error('this store answers no query');
  return adapter.query(decl.from, storedForm(list, q, state));
}

// ---- records held and records asked of the store --------------------------------------------------
//
// The page may hold the dated lists only from a date (`holdFrom`): older records stay in the store
// that keeps the shop and are asked for when a reader needs them (`recordsWhere`, `recordById`).
// Every other list and member is always held whole.

/** The lists held from a date; every other list is held whole. */
export const DATED = ['sales', 'purchases', 'returns', 'payments', 'expenses', 'adjustments'];

const STORED_PAGE = 10000;   // records asked of the store at a time (each page of an offset is read past again)
let heldDate = null;         // the date the dated lists are held from, for the document `heldDoc`
let heldDoc = null;

/** The date (YYYY-MM-DD) from which the dated lists are held in memory, or null: every record held. */
export function heldFrom() {
  return heldDoc === state ? heldDate : null;
}

// Whether a record is among the changes not yet stored (pending, or in the save under way).
const unsaved = (list, id) => pending.has(keyOf(list, id)) || Boolean(inflight && inflight.entries.has(keyOf(list, id)));

/**
 * Drops from memory the dated lists' records whose `date` is a text before `date` (records not
 * yet stored and records with no text date stay) and holds them from `date` on. A new document
 * (load, restore, another window's replacement) is held whole again.
 */
export function holdFrom(date) {
  if (typeof date !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new Error(`not a date: ${date}`);
  const drop = () => {
    for (const list of DATED) {
      const arr = state[list];
      if (!Array.isArray(arr)) continue;
      const kept = arr.filter((r) => !r || typeof r.date !== 'string' || r.date >= date || unsaved(list, r.id));
      // A new array: every order, answer and key kept of the list is made again from it.
      if (kept.length !== arr.length) state[list] = kept;
    }
  };
  // A count of the whole shop still to be kept is made before the older records go.
  if (figuresTries && ledger && !storedNothing && heldFrom() === null) {
    const rows = ledger.recount(state);
    restoredRows = rows ? { rows, revision: base } : null;
  }
  // The figures counted of every record stay true of the shop: the ledger makes no pass over these.
  if (ledger && ledger.held) ledger.held(drop);
  else drop();
  heldDate = date;
  heldDoc = state;
}

/**
 * How many records of `list` the page holds dated from heldFrom() on: the newest of the list, every
 * one newer than any record it does not hold. Null when nothing is held from a date, or when a
 * record held has no date as a text (its place among the stored ones is not known).
 */
export function recentHeld(list) {
  const date = heldFrom();
  if (date === null || !Array.isArray(state[list])) return null;
  let n = 0;
  for (const r of state[list]) {
    if (typeof r.date !== 'string') return null;
    if (r.date >= date) n++;
  }
  return n;
}

/** True when every record of `list` dated `from` or later (from null: every record) is in memory. */
export function holds(list, from = null) {
  const date = heldFrom();
  if (date === null || !DATED.includes(list)) return true;
  return from !== null && from !== undefined && String(from) >= date;
}

// The ids of `list` removed on the page and not yet stored.
function removedIds(list) {
  const out = new Set();
  const add = (e) => { if (e.list === list && e.record === null) out.add(e.id); };
  for (const e of pending.values()) add(e);
  if (inflight) for (const e of inflight.entries.values()) add(e);
  return out;
}

/**
 * The records of `list` whose `date` lies in [from, to] (texts, both included; null: open) and
 * whose top-level fields equal `where`'s values ({ customerId: 'C-1' }; an array value: any of
 * them), in the list's stored order. From memory when the page holds them all (answered at once),
 * else from the store that keeps the shop, a page at a time, with the page's own changes laid
 * over it: a record the page holds wins, one it removed is left out. Resolves to an array.
 */
export function recordsWhere(list, { from = null, to = null, where = {} } = {}) {
  const ask = { from, to, where };
  if (holds(list, from)) return Promise.resolve(heldWhere(list, ask));
  return storedRecords(list, ask);
}

const heldWhere = (list, ask) => (Array.isArray(state[list]) ? state[list] : []).filter((r) => recordMatches(r, ask));

async function storedRecords(list, ask) {
  if (!adapter.query) throw new Error('this store answers no query');
  const gone = removedIds(list);
  const found = [];
  for (let offset = 0; ;) {
    const answer = await adapter.query(list, recordsForm(list, ask, offset, STORED_PAGE));
    const records = Array.isArray(answer && answer.records) ? answer.records : [];
    found.push(...records);
    offset += records.length;
    if (!records.length || offset >= Number(answer.count)) break;
  }
  // What the page holds now (a record edited or removed while the answer was on its way).
  const mine = listIds(list).ids;
  for (const id of removedIds(list)) gone.add(id);
  const now = heldWhere(list, ask);
  return [...now, ...found.filter((r) => r && !mine.has(r.id) && !gone.has(r.id))];
}

/**
 * The stored records of `list` (a stored answer's page) as the page sees them: a record the page
 * holds in place of the stored one, one it removed and has not yet stored left out.
 */
export function laidOver(list, records) {
  const gone = removedIds(list);
  const out = [];
  for (const r of records) {
    if (!r || typeof r !== 'object') continue;
    if (gone.has(r.id)) continue;
    const held = listIds(list).ids.has(r.id) ? recordOf(list, r.id) : undefined;
    out.push(held || r);
  }
  return out;
}

/**
 * The records of `list` whose document number (`invoice`) is `number` (both without surrounding
 * spaces): withNumber while the page holds the list whole, else the held ones and the store's
 * (found by its search, the number typed in full), with the page's own changes laid over them.
 */
export async function recordsNumbered(list, number) {
  const want = numberKey(number);
  if (holds(list, null) || !want) return withNumber(list, want);
  if (!adapter.query) throw new Error('this store answers no query');
  const gone = removedIds(list);
  const found = [];
  for (let offset = 0; ;) {
    const answer = await adapter.query(list, { ...storedForm(list, { text: want }, state), sort: [], offset, limit: STORED_PAGE });
    const records = Array.isArray(answer && answer.records) ? answer.records : [];
    // The number typed in full answers alone: a page of others says no record carries it.
    const exact = records.filter((r) => r && numberKey(r.invoice) === want);
    found.push(...exact);
    offset += records.length;
    if (exact.length < records.length || !records.length || offset >= Number(answer.count)) break;
  }
  const mine = listIds(list).ids;
  for (const id of removedIds(list)) gone.add(id);
  return [...withNumber(list, want), ...found.filter((r) => !mine.has(r.id) && !gone.has(r.id))];
}

/** The record of `list` with that id, or null: from memory first, else from the store. */
export async function recordById(list, id) {
  const kept = recordOf(list, id);
  if (kept !== undefined) return kept;
  if (holds(list, null) || removedIds(list).has(id)) return null;
  const [found] = await storedRecords(list, { where: { id } });
  if (found && recordOf(list, id) === undefined) {
    fetched.delete(keyOf(list, id));
    if (fetched.size >= FETCHED_KEPT) fetched.delete(fetched.keys().next().value);
    fetched.set(keyOf(list, id), found);
  }
  return found || null;
}

// The stored versions of records read from the store and not held (the last few): an edit or a
// removal of one takes its stored version back from the figures.
const fetched = new Map();
const FETCHED_KEPT = 256;

// The stored version of a record of `list` that the page does not hold, as recordById read it.
function outside(list, id) {
  const key = keyOf(list, id);
  const r = heldFrom() !== null && !pending.has(key) ? fetched.get(key) : undefined;
  fetched.delete(key);
  return r;
}

// The positions that answer a question, kept among the last few asked until a record changes.
function positionsOf(list, decl, arr, text, filters, sortName) {
  const key = JSON.stringify([list, text, filters, sortName]);
  const kept = answers.get(key);
  if (kept && kept.arr === arr && kept.length === arr.length && kept.version === everything) return kept.positions;
  const positions = answer(list, decl, arr, { text, filters }, state, orderOf(list, decl, sortName, arr), versions.get(decl.from) || 0);
  answers.delete(key);
  if (answers.size >= ANSWERS_KEPT) answers.delete(answers.keys().next().value);
  answers.set(key, { arr, length: arr.length, version: everything, positions });
  return positions;
}

// The ids of each list, so that putting a new record (a new bill) does not search years of
// records for it, and the records of each list by document number (`invoice`, without
// surrounding spaces), so that a new bill's number is checked against the bills that carry it:
// kept while the list is the array, of the length, that put and remove left. Both are made in
// one pass, a piece at a time when the window is idle after a load (`warmKeys`), so that the
// first sale of the day does not count years of bills; a question asked before finishes it.
const keysOf = new Map();   // list -> { arr, length, at, ids: Map(id -> how many), byNumber: Map(number -> record or records) }
const numberKey = (v) => (v === null || v === undefined ? '' : String(v).trim());
const KEYS_STEP = 1024;     // records between two looks at the clock

// A number carried by one record maps to that record, by several to an array of them in list
// order: years of bills are one entry each, not one array each.
function addNumber(byNumber, r, atFront = false) {
  const k = r !== null && typeof r === 'object' ? numberKey(r.invoice) : '';
  if (!k) return;
  const held = byNumber.get(k);
  if (held === undefined) byNumber.set(k, r);
  else if (!Array.isArray(held)) byNumber.set(k, atFront ? [r, held] : [held, r]);
  else if (atFront) held.unshift(r);
  else held.push(r);
}

function dropNumber(byNumber, r) {
  const k = r !== null && typeof r === 'object' ? numberKey(r.invoice) : '';
  const held = k ? byNumber.get(k) : undefined;
  if (held === r) {
    byNumber.delete(k);
  } else if (Array.isArray(held)) {
    const i = held.indexOf(r);
    if (i >= 0) held.splice(i, 1);
    if (held.length === 1) byNumber.set(k, held[0]);
    else if (!held.length) byNumber.delete(k);
  }
}

// The list's keys, made (or finished) within `budget` ms; null while not finished. The records
// are read from the last (the oldest) so that a piece already read stays true while new records
// are put at the front; any other change starts it over.
function listKeys(list, budget = Infinity) {
  const arr = Array.isArray(state[list]) ? state[list] : [];
  let known = keysOf.get(list);
  if (!known || known.arr !== arr || known.length !== arr.length) {
    known = { arr, length: arr.length, at: arr.length, ids: new Map(), byNumber: new Map() };
    keysOf.set(list, known);
  }
  const t0 = budget === Infinity ? 0 : performance.now();
  while (known.at > 0) {
    const stop = Math.max(0, known.at - KEYS_STEP);
    for (let i = known.at - 1; i >= stop; i--) {
      const r = arr[i];
      const id = r !== null && typeof r === 'object' ? r.id : undefined;
      known.ids.set(id, (known.ids.get(id) || 0) + 1);
      addNumber(known.byNumber, r, true);
    }
    known.at = stop;
    if (known.at > 0 && budget !== Infinity && performance.now() - t0 >= budget) return null;
  }
  return known;
}

const listIds = (list) => listKeys(list);
const listNumbers = (list) => listKeys(list);

// A record put or removed in `prior` (the list's array before the change): counted into the list's
// keys, or a piece still being made, or the keys of another array (a document replaced since),
// started over.
function countKeys(list, prior, before, after) {
  const known = keysOf.get(list);
  if (!known) return;
  if (known.at > 0 || known.arr !== prior) {
    keysOf.delete(list);
    return;
  }
  for (const r of before) {
    const n = (known.ids.get(r.id) || 0) - 1;
    if (n > 0) known.ids.set(r.id, n);
    else known.ids.delete(r.id);
    dropNumber(known.byNumber, r);
  }
  if (after) {
    known.ids.set(after.id, (known.ids.get(after.id) || 0) + 1);
    addNumber(known.byNumber, after);
  }
  known.arr = state[list];
  known.length = known.arr.length;
}

let warming = 0;   // the warm-up under way (a new one ends the older)

// The lists a counter sale writes to: the bill, a new customer, the goods an exchange takes back.
const COUNTER_LISTS = ['sales', 'customers', 'returns'];

/**
 * Makes the ids and numbers of the lists a counter sale writes to when the window is idle, a
 * piece of about `budget` ms at a time, largest list first: what the first sale of a session
 * would otherwise make while the cashier waits (other lists make theirs when first asked).
 * Without requestIdleCallback (tests, old engines) they are made when first asked.
 */
export function warmKeys(budget = 8) {
  if (typeof globalThis.requestIdleCallback !== 'function') return;
  const run = ++warming;
  const step = () => {
    if (run !== warming) return;
    const lists = COUNTER_LISTS.filter((k) => Array.isArray(state[k]))
      .sort((a, b) => state[b].length - state[a].length);
    const t0 = performance.now();
    for (const list of lists) {
      if (!listKeys(list, budget - (performance.now() - t0))) {
        whenQuiet(step, 2000);
        return;
      }
    }
  };
  whenQuiet(step, 2000);
}

/**
 * The records of `list` whose document number (`invoice`) is `number`, both without surrounding
 * spaces; none for an empty number. What a check of a number in use needs to read.
 */
export function withNumber(list, number) {
  const want = numberKey(number);
  if (!want) return [];
  const held = listNumbers(list).byNumber.get(want);
  if (held === undefined) return [];
  return Array.isArray(held) ? [...held] : [held];
}

// Puts record into the list in memory (in place of the first record with that id, or at the
// front); yields the record it replaced ([] when it was new).
function place(list, record, id = record.id) {
  if (!Array.isArray(state[list])) state[list] = [];
  const arr = state[list];
  const i = listIds(list).ids.has(id) ? arr.findIndex((r) => r.id === id) : -1;
  const before = i >= 0 ? [arr[i]] : [];
  if (i >= 0) arr[i] = record;
  else arr.unshift(record);
  countKeys(list, arr, before, record);
  changed(list, before, record);
  return before;
}

// Removes every record with that id from the list in memory; yields them.
function drop(list, id) {
  const arr = Array.isArray(state[list]) ? state[list] : [];
  const gone = arr.filter((r) => r.id === id);
  state[list] = gone.length ? arr.filter((r) => r.id !== id) : arr;
  countKeys(list, arr, gone, null);
  if (gone.length) changed(list, gone, null);
  return gone;
}

/** Puts record into list: in place of the first record with its id, or at the front. */
export function put(list, record) {
  const old = outside(list, record.id);
  let before = place(list, record);
  if (old && !before.length) before = takeBack(list, old);
  const key = keyOf(list, record.id);
  const was = pending.get(key);
  // An old record neither held nor fetched: its stored version is read before the save.
  const unknown = !was && !before.length && unheld(list, record.date);
  if (unknown) unheldChanges++;
  pending.set(key, {
    list, id: record.id, record, isNew: was ? was.isNew : before.length === 0 && !unknown, stored: was ? was.stored : before, unknown: was ? was.unknown : unknown,
  });
  return record;
}

// A record the page did not hold was changed: its stored version leaves the figures in memory.
function takeBack(list, old) {
  unheldChanges++;
  if (ledger && ledger.outside) ledger.outside(list, old);
  return [old];
}

// How many records the page did not hold were changed or removed here (what a reader kept of the
// stored records is then out of date).
let unheldChanges = 0;

/** A number that grows whenever the page changes or removes a record it does not hold. */
export const unheldChangeCount = () => unheldChanges;

// Whether a record of `list` dated `date` may be stored without the page holding it.
const unheld = (list, date) => heldFrom() !== null && DATED.includes(list) && typeof date === 'string' && date < heldDate;

/** Removes every record with that id from list (nothing that refers to it is touched). */
export function remove(list, id) {
  const old = outside(list, id);
  let gone = drop(list, id);
  if (old && !gone.length) gone = takeBack(list, old);
  const key = keyOf(list, id);
  const before = pending.get(key);
  if (before && before.isNew) pending.delete(key);
  else {
    const unknown = before ? before.unknown : !gone.length && heldFrom() !== null && DATED.includes(list);
    if (unknown) unheldChanges++;
    pending.set(key, { list, id, record: null, isNew: false, stored: before ? before.stored : gone, unknown });
  }
}

// The stored versions of the entries of `f` that the page changed without holding them, read
// before the batch is made: its figures start from them, and the ledger takes them back.
async function storedVersions(f) {
  for (const e of f.entries.values()) {
    if (!e.unknown) continue;
    if (!adapter.query) throw new Error('this store answers no query');
    const answer = await adapter.query(e.list, recordsForm(e.list, { where: { id: e.id } }, 0, STORED_PAGE));
    const records = (Array.isArray(answer && answer.records) ? answer.records : []).filter((r) => r && r.id === e.id);
    for (const r of records) takeBack(e.list, r);
    e.stored = records;
    e.unknown = false;
  }
}

/** Sets a member of the document that is not a list (settings); value defaults to the one in memory. */
export function setMember(name, value = state[name]) {
  state[name] = value;
  pendingMembers.add(name);
}

/**
 * Replaces the whole shop (restore, demo reset, empty start): doc is repaired and cleaned and
 * becomes the document. `onProgress(fraction)` is told as the replacement is stored.
 */
export function replaceAll(doc, { restore = false, onProgress = null } = {}) {
  setState(doc);
  normalize();
  cleanRecords();
  pending.clear();
  pendingMembers.clear();
  repairs.clear();
  whole = onProgress ? { restore, onProgress } : { restore };
}

const hasChanges = () => pending.size > 0 || pendingMembers.size > 0 || whole !== null;

// ---- save status ---------------------------------------------------------------------------------

/**
 * The save status for the status panel: saved is false from a failed save until a save succeeds;
 * error and message describe that failure; bytes is the size of the last save's request;
 * pending is true while a save is under way or changes wait for one.
 */
export function saveStatus() {
  return {
    saved: lastError === null,
    error: lastError,
    message: lastMessage,
    bytes: savedBytes,
    pending: inflight !== null || hasChanges(),
  };
}

/** True while some change is not yet stored (a failed save, or a save under way or waiting). */
export function hasUnsavedChanges() {
  return lastError !== null || inflight !== null || hasChanges();
}

/** The revision of the shop that this page last saw. */
export function revision() {
  return base;
}

function announce() {
  const w = globalThis.window;
  if (w && typeof w.dispatchEvent === 'function' && typeof w.CustomEvent === 'function') {
    w.dispatchEvent(new w.CustomEvent('gs:save-status', { detail: saveStatus() }));
  }
}

function showAlert(text) {
  const w = globalThis.window;
  if (w && typeof w.alert === 'function') w.alert(text);
}

function recordFailure(err, quiet) {
  const message = describeSaveError(err);
  // Alert once per cause: the first failure after a success, or a failure for another reason.
  // Further failures of the same kind stay visible in the status panel without a new dialog.
  const repeat = lastError !== null && message === lastMessage;
  lastError = err;
  lastMessage = message;
  if (!quiet && !repeat) showAlert(message);
}

if (globalThis.window && typeof globalThis.window.addEventListener === 'function') {
  globalThis.window.addEventListener('beforeunload', (event) => {
    if (!hasUnsavedChanges()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

// ---- the queue: saves and catch-ups, one at a time -------------------------------------------------

let chain = Promise.resolve();
function enqueue(fn) {
  const p = chain.then(fn);
  chain = p.catch(() => {});
  return p;
}

let nextSave = null;   // the save round queued and not yet started: later commits join it
let nextSync = null;

function requestSave(quiet) {
  if (!nextSave) {
    const round = { quiet: true };
    round.promise = enqueue(() => {
      nextSave = null;
      return saveRound(round);
    });
    nextSave = round;
  }
  if (!quiet) nextSave.quiet = false;
  return nextSave.promise;
}

function requestSync() {
  if (!nextSync) {
    nextSync = enqueue(async () => {
      nextSync = null;
      try {
        await pull();
      } catch {
        // A failed catch-up is tried again at the next keep-alive or message.
      }
    });
  }
  return nextSync;
}

function batchOf(f) {
  const batch = { base, put: [], remove: [] };
  for (const e of f.entries.values()) {
    if (e.record) batch.put.push({ list: e.list, record: e.record });
    else batch.remove.push({ list: e.list, id: e.id });
  }
  if (f.members.size) {
    batch.members = {};
    for (const m of f.members) batch.members[m] = state[m];
  }
  const figures = figuresOf(f.entries.values());
  if (figures) {
    batch.figures = figures;
    // The count of the whole shop not yet kept goes first, the batch's deltas on top of it.
    if (restoredRows && restoredRows.revision === base) batch.figuresReset = restoredRows.rows;
  }
  return batch;
}

const isEmpty = (f) => !f.whole && f.entries.size === 0 && f.members.size === 0;

async function send(f) {
  if (f.whole) return { ...(await adapter.replace(state, base, f.whole)), batch: null };
  const batch = batchOf(f);
  return { ...(await adapter.write(batch)), batch };
}

async function saveRound(round) {
  try {
    return await saveRoundOnce(round);
  } finally {
    savedAt = performance.now();
  }
}

async function saveRoundOnce(round) {
  if (!hasChanges()) return true;
  const f = {
    entries: new Map(pending),
    members: new Set([...repairs, ...pendingMembers]),
    whole: whole || (storedNothing ? { restore: false } : null),
  };
  pending.clear();
  pendingMembers.clear();
  repairs.clear();
  whole = null;
  inflight = f;
  announce();
  try {
    await storedVersions(f);
    let outcome = null;
    for (let round2 = 0; ; round2++) {
      if (isEmpty(f)) {
        outcome = { revision: base, bytes: 0, batch: null };
        break;
      }
      try {
        outcome = await send(f);
        break;
      } catch (err) {
        if (!(err instanceof ConflictError) || err.reload || round2 >= 5) throw err;
        await takeNewer(f, err);
      }
    }
    // Another window committed between this save's base and its reply when the revision moved
    // by more than one: what it changed is fetched below.
    const since = outcome.batch !== null && outcome.revision > base + 1 ? base : null;
    stored(outcome);
    announce();
    broadcast(outcome);
    if (outcome.batch && outcome.batch.figuresReset) {
      restoredRows = null;
      figuresTries = 0;
    }
    if (f.whole) figuresStale();
    else if (figuresTries) whenQuiet(resetFigures);
    if (since !== null && adapter.changesSince) {
      base = since;
      try {
        await pull();
      } catch {
        // Caught up at the next keep-alive.
      } finally {
        if (base < outcome.revision) base = outcome.revision;
      }
    }
    return true;
  } catch (err) {
    inflight = null;
    if (err instanceof ConflictError && err.reload) {
      showAlert(RELOAD_MESSAGE);
      globalThis.location?.reload();
      throw err;
    }
    // Back into the pending changes, under anything newer made meanwhile (whose stored version is
    // then this batch's, which was never stored).
    for (const [k, e] of f.entries) {
      const newer = pending.get(k);
      if (!newer) pending.set(k, e);
      else newer.stored = e.stored;
    }
    for (const m of f.members) pendingMembers.add(m);
    if (f.whole && !whole) whole = f.whole;
    recordFailure(err, round.quiet);
    announce();
    throw err;
  }
}

// A refused batch: take the other window's records and members, tell the user, catch up with
// everything else committed since, and leave the rest of the batch to be sent again.
async function takeNewer(f, err) {
  let settings = false;
  for (const c of err.conflicts) {
    if (!c || typeof c !== 'object') continue;
    if (typeof c.member === 'string') {
      f.members.delete(c.member);
      pendingMembers.delete(c.member);
      state[c.member] = c.value;
      if (c.member === 'settings') settings = true;
    } else if (typeof c.list === 'string') {
      const k = keyOf(c.list, c.id);
      f.entries.delete(k);
      pending.delete(k);
      placeRecord(c.list, c.id, c.record);
    }
  }
  showAlert(CONFLICT_MESSAGE);
  if (adapter.changesSince) await pull(f);
  else base = err.revision;
  notify({ source: 'remote', settings });
}

function placeRecord(list, id, record) {
  if (record === null || record === undefined) drop(list, id);
  else place(list, record, id);
}

// Draws in what other windows committed, except the records and members this page has changed
// and not yet saved (those go out with its next save). Returns whether the settings changed.
function applyRemote(changes, f = inflight) {
  const mine = (k) => pending.has(k) || (f && f.entries.has(k));
  const mineMember = (m) => pendingMembers.has(m) || (f && f.members.has(m));
  let settings = false;
  for (const r of changes.remove || []) {
    if (r && !mine(keyOf(r.list, r.id))) placeRecord(r.list, r.id, null);
  }
  const puts = (changes.put || []).filter((p) => p && isPlainObject(p.record));
  // Front first, as the list stands: placing them from the last keeps that order.
  for (let i = puts.length - 1; i >= 0; i--) {
    const { list, record } = puts[i];
    if (mine(keyOf(list, record.id))) continue;
    // An old record the page does not hold stays in the store (the lists ask it).
    if (typeof record.date === 'string' && !holds(list, record.date) && recordOf(list, record.id) === undefined) continue;
    placeRecord(list, record.id, record);
  }
  for (const [m, value] of Object.entries(isPlainObject(changes.members) ? changes.members : {})) {
    if (mineMember(m)) continue;
    state[m] = value;
    if (m === 'settings') settings = true;
  }
  cleanRecords();
  return settings;
}

async function pull(f = inflight) {
  if (!adapter.changesSince) return;
  const changes = await adapter.changesSince(base);
  if (!changes || typeof changes !== 'object') return;
  if (changes.reload) {
    await reloadWhole();
    return;
  }
  const rev = Number(changes.revision) || base;
  const nothing = !(changes.put || []).length && !(changes.remove || []).length
    && !Object.keys(changes.members || {}).length;
  if (heldFrom() !== null && ledger && rev > base) {
    // The records another window changed are not counted from the page's (it may never have
    // held their older versions): the figures are the storage's values of the rows changed.
    const rows = Array.isArray(changes.figures) ? changes.figures : null;
    if (!rows || Number(changes.figuresAt) !== rev) {
      await wholeAgain();
      return;
    }
    let settings = false;
    const ok = ledger.from(() => { settings = applyRemote(changes, f); }, rows, {
      whole: changes.figuresWhole === true, mine: ownDeltas(f),
    });
    base = Math.max(base, rev);
    if (!ok) {
      await wholeAgain();
      return;
    }
    notify({ source: 'remote', settings });
    return;
  }
  const settings = nothing ? false : applyRemote(changes, f);
  base = Math.max(base, rev);
  if (!nothing) notify({ source: 'remote', settings });
}

// The page's own changes not yet stored (pending, and those of the save under way `f`) as deltas
// of the kept figures.
function ownDeltas(f = inflight) {
  const entries = [...pending.values(), ...(f ? f.entries.values() : [])];
  return (entries.length && figuresOf(entries)) || [];
}

// The whole shop was replaced elsewhere: read it again, keeping this page's unsaved changes on top.
async function reloadWhole() {
  const { doc, revision: rev } = await adapter.read();
  if (!hasSettings(doc)) return;
  setState(doc);
  normalize();
  cleanRecords();
  for (const e of pending.values()) {
    const held = Array.isArray(state[e.list]) ? state[e.list].filter((r) => r.id === e.id) : [];
    e.stored = e.record ? held.slice(0, 1) : held;
    placeRecord(e.list, e.id, e.record);
  }
  for (const m of pendingMembers) state[m] = state[m];
  base = rev;
  warmKeys();
  notify({ source: 'remote', settings: true });
}

/**
 * Reads the whole shop again after the storage replaced it (a snapshot restored by the host),
 * keeping this page's unsaved changes on top, and draws it.
 */
export function reloadShop() {
  return enqueue(reloadWhole);
}

// ---- the figures kept with the shop ----------------------------------------------------------------
//
// The storage keeps the ledger's accumulators beside the records, brought up to date in each
// batch's transaction with the deltas the batch carries (`figures`); a start reads them instead of
// counting years of records. The store only carries them: what a record adds up to is the ledger's,
// which registers its functions here (imports run downwards: the store imports no ledger).

let ledger = null;     // { deltas, seed, recount, held, from, outside } of the ledger (keepFigures)
const RESET_TRIES = 4;
let figuresTries = 0;  // resets still to try while the kept figures are stale (0: none due)
let restoredRows = null; // { rows, revision }: the count of a restored file, for the page that holds part of it

/**
 * The ledger's side of the kept figures: `deltas(changes)` -> [[key, delta]] or null (changes
 * [{ list, before, after }]), `seed(rows)` -> true once the figures in memory are made of the kept
 * rows, `recount(doc)` -> the rows a count of doc's records makes (null when it cannot); for the
 * page that holds part of the records: `held()` (the lists now stand shorter, the figures stay),
 * `from(apply, rows, { add, whole, mine })` (another window's records placed uncounted, its
 * figures set or added; false when a row is not the ledger's), `outside(list, old)` (a record not
 * held was changed: its stored version taken back).
 */
export function keepFigures(fns) {
  ledger = fns;
}

// The deltas a batch's entries make of the kept figures: each key's stored records taken back, its
// record now added; null when they cannot be counted (the batch then goes without, and the storage
// leaves the figures stale until the next reset).
function figuresOf(entries) {
  if (!ledger) return null;
  const changes = [];
  for (const e of entries) {
    for (const r of e.stored || []) changes.push({ list: e.list, before: r, after: null });
    if (e.record) changes.push({ list: e.list, before: null, after: e.record });
  }
  return ledger.deltas(changes);
}

// The kept figures are behind the shop (a whole replacement, or found so at start): counted again
// and written as a reset once the window is quiet.
function figuresStale() {
  figuresTries = RESET_TRIES;
  whenQuiet(resetFigures);
}

// Writes the recount of the shop in memory as the kept figures, made on the revision the page saw.
// Only with no record pending: the records in memory are then the stored ones. A refusal (another
// window saved first) catches up and tries again at the next quiet moment, a few times at most.
function resetFigures() {
  if (!figuresTries) return;
  enqueue(async () => {
    // Records waiting to be saved would be counted before they are stored: after the next save.
    if (!figuresTries || !ledger || pending.size > 0 || whole !== null || storedNothing || inflight !== null) return;
    let rows;
    if (heldFrom() === null) rows = ledger.recount(state);
    else if (restoredRows && restoredRows.revision === base) rows = restoredRows.rows;
    else {
      // The records in memory are part of the shop, and the count of the whole is of an older
      // revision: the figures stay behind, and the next start reads the shop whole and counts it.
      figuresTries = 0;
      restoredRows = null;
      return;
    }
    if (!rows) {
      figuresTries = 0; // a term that cannot be counted: the figures stay stale, the pass counts them
      return;
    }
    try {
      await writeReset(rows);
    } catch (err) {
      if (!figuresTries) return;
      if (err instanceof ConflictError) await pull().catch(() => {});
      whenQuiet(resetFigures);
    }
  }).catch(() => {});
}

// Writes rows as the kept figures of the revision the page saw (one try of figuresTries).
async function writeReset(rows) {
  figuresTries -= 1;
  const batch = { base, put: [], remove: [], figuresReset: rows };
  try {
    const outcome = await adapter.write(batch);
    base = outcome.revision;
  } catch (err) {
    if (err instanceof ConflictError && err.reload) figuresTries = 0;
    throw err;
  }
  figuresTries = 0;
  restoredRows = null;
  broadcast({ batch: { base: batch.base, put: [], remove: [], figuresReset: true } });
  // Nothing shown changed, but the shop is stored at a new revision: what is kept for it
  // (the start view) is kept again.
  notify({ source: 'stored' });
}

// While the page holds part of the records, the ledger's accumulators are made again from the
// storage's figures (with the page's own changes not yet stored) where it would otherwise count
// the records in memory over; a storage whose figures are behind makes the page read the shop
// whole (counted, and the figures reset).
let reseeding = false;
export function figuresBehind() {
  reseed();
}
function reseed() {
  if (reseeding) return;
  reseeding = true;
  enqueue(async () => {
    reseeding = false;
    if (heldFrom() === null || !ledger) return;
    for (let tries = 0; tries < 3; tries++) {
      const f = adapter.figures ? await adapter.figures() : null;
      if (f && f.revision > base && adapter.changesSince) {
        await pull();
        if (heldFrom() === null) return;
        continue;
      }
      if (f && f.at === f.revision && f.revision === base && ledger.from(() => {}, f.rows, { whole: true, mine: ownDeltas() })) {
        notify({ source: 'remote', settings: false });
        return;
      }
      break;
    }
    await wholeAgain();
  }).catch(() => {});
}

// The shop read whole again, its figures counted and reset.
async function wholeAgain() {
  await reloadWhole();
  figuresStale();
}

// ---- other windows -------------------------------------------------------------------------------

let channel = null;

function broadcast(outcome) {
  if (!channel) return;
  try {
    channel.postMessage({
      revision: base,
      whole: outcome.batch === null,
      batch: adapter.changesSince ? null : outcome.batch,
    });
  } catch {
    // A message that cannot be sent leaves the other windows to the keep-alive's check.
  }
}

function received(message) {
  if (!loaded || !message || typeof message !== 'object') return;
  if (adapter.changesSince) {
    if (Number(message.revision) > base) requestSync();
    return;
  }
  // Browser mode: the message carries the batch itself (or says the whole shop was replaced).
  enqueue(async () => {
    if (message.whole || !message.batch) {
      await reloadWhole();
      return;
    }
    if (heldFrom() !== null && ledger) {
      // The other window's records are not counted from the page's: its batch's deltas are added
      // (a reset's figures are read from the storage; a batch without deltas: read whole).
      const b = message.batch;
      let settings = false;
      const apply = () => { settings = applyRemote(b); };
      if (b.figuresReset) {
        apply();
        reseed();
      } else if (!Array.isArray(b.figures) || !ledger.from(apply, b.figures, { add: true })) {
        await wholeAgain();
        return;
      }
      base = Math.max(base, Number(message.revision) || 0);
      notify({ source: 'remote', settings });
      return;
    }
    const settings = applyRemote(message.batch);
    base = Math.max(base, Number(message.revision) || 0);
    notify({ source: 'remote', settings });
  }).catch(() => {});
}

/** Joins the other windows of the shop (same origin). Called once at start. */
export function listen() {
  const BC = globalThis.BroadcastChannel;
  if (channel || typeof BC !== 'function') return;
  channel = new BC(CHANNEL_NAME);
  channel.onmessage = (event) => received(event.data);
}

/** Leaves the other windows (the channel is closed). */
export function unlisten() {
  if (channel) channel.close();
  channel = null;
}

/**
 * The keep-alive's answer: the shop's current revision. A newer one than this page saw brings the
 * other windows' records in; after a failed save, a live host gets the pending changes again.
 */
export function noticeRevision(rev) {
  if (!loaded) return;
  const n = Number(rev);
  if (Number.isFinite(n) && n > base && adapter.changesSince) requestSync();
  if (lastError !== null && hasChanges() && !nextSave && inflight === null) requestSave(true).catch(() => {});
}

// ---- load, commit, restore -------------------------------------------------------------------------

/**
 * Reads the stored shop and makes it the document when it has settings (otherwise the demo data
 * stays, and the first save writes it whole), repaired and cleaned once. Nothing is written
 * here. Desktop mode fails when the host fails; browser mode treats any failure as no shop.
 * `early(revision)`, when given, is called as soon as the stored shop's revision is known, before
 * its records have arrived; the records are read once what it returns has settled.
 */
export async function load({ early } = {}) {
  // A failed read is never taken for an empty store, in either mode: the first save would then
  // write the demo over the stored shop. The start reports it and the frame stays inert.
  const read = await readShop(early);
  // Figures that are not the ledger's cannot start a page read from a date: read whole.
  if (!start(read) && read.since) start(await adapter.read());
  warmKeys();
  return state;
}

// Makes the document read the shop in memory; false when it was read from a date and its figures
// could not seed the ledger (nothing of it is then held).
function start({ doc, revision: rev, figures, since }) {
  base = rev;
  pending.clear();
  pendingMembers.clear();
  repairs.clear();
  fetched.clear();
  whole = null;
  heldDoc = null;
  if (hasSettings(doc)) {
    const demo = seed().settings;
    if (doc.version !== 1) repairs.add('version');
    if (!isPlainObject(doc.settings) || Object.keys(demo).some((k) => !(k in doc.settings))) repairs.add('settings');
    // A list missing from the stored document is easiest restored by writing it whole once.
    storedNothing = ARRAYS.some((k) => !Array.isArray(doc[k]));
    setState(doc);
  } else {
    storedNothing = true;
  }
  normalize();
  cleanRecords();
  loaded = true;
  figuresTries = 0;
  // The kept figures of this very revision make the ledger's accumulators; else the ledger makes
  // its pass, and the figures are counted again and kept once the window is quiet.
  const seeded = !storedNothing && figures && figures.at === rev && Array.isArray(figures.rows) && ledger && ledger.seed(figures.rows);
  if (since && !seeded) return false;
  if (since) {
    // Read from that date: the older records were never read; the lists ask the store for them.
    heldDate = since;
    heldDoc = state;
  } else if (!storedNothing && !seeded) {
    figuresStale();
  }
  return true;
}

/** The days of dated records a start holds in memory (the older ones stay in the store). */
export const HELD_DAYS = 90;

// The date HELD_DAYS days before today (the UTC date new records propose).
function heldSince(now = new Date()) {
  return new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - HELD_DAYS)).toISOString().slice(0, 10);
}

// The stored shop for a start: the dated lists from HELD_DAYS ago when the storage keeps figures
// complete at the revision it reads (then `since` is that date), else the whole document. A read
// from the date whose figures are not of its revision (another window saved in between), or not
// of ours, is made again, then whole.
async function readShop(early) {
  if (!ledger) return adapter.read({ onRevision: early });
  const since = heldSince();
  const ask = { since, dated: DATED };
  let read = await adapter.read({ onRevision: early, ...ask });
  for (let tries = 0; read.since && !seedable(read); tries++) {
    read = await adapter.read(tries < 2 ? ask : {});
  }
  return read;
}

// Whether a read from a date can start the page: a shop with settings and every list, and figures
// complete at its revision.
function seedable({ doc, revision: rev, figures }) {
  return hasSettings(doc) && ARRAYS.every((k) => Array.isArray(doc[k]))
    && Boolean(figures && figures.at === rev && Array.isArray(figures.rows));
}

/**
 * Saves every change made since the last save and, once it is durable, tells the subscribers
 * and shows `message` as a toast. Resolves true; fails with the save's error after reporting it
 * (an alert, unless `quiet`), the changes staying pending.
 */
export async function commit({ message = '', quiet = false } = {}) {
  const settings = pendingMembers.has('settings') || whole !== null;
  await requestSave(quiet);
  notify({ source: 'local', settings });
  if (message) toast(message);
  return true;
}

/**
 * Restores from a chosen backup file: its document replaces the shop whole (staged in parts),
 * is repaired, stored and drawn ("রিস্টোর সম্পন্ন"). A file that is not JSON or has no settings
 * changes nothing and alerts "সঠিক backup JSON নয়". When the save fails, the restored document
 * stays in memory, pending, and the alert names the save's cause. `confirm(summary)`, when given,
 * is asked with what the file holds (`shopSummary`'s shape) before anything changes (false:
 * nothing is restored); `onProgress(fraction)` is told as the parts are stored. Resolves true on
 * success.
 */
export async function restoreFile(file, { confirm = null, onProgress = null } = {}) {
  if (!file) return false;
  if (adapter.restoreFile && typeof file.arrayBuffer === 'function') {
    // Desktop mode: the file's bytes laid out in one pass; its records go to the host as the file
    // holds them, each part read by the page while the ones before it are stored.
    let bytes;
    let layout;
    const t = performance.now();
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
      measureSpan('read', performance.now() - t, t);
      const t2 = performance.now();
      layout = scanBackup(bytes);
      measureSpan('scan', performance.now() - t2, t2);
    } catch {
      layout = null;
    }
    // What this pass cannot follow is read the plain way, which names a broken file.
    if (layout) return restoreLaidOut(bytes, layout, { confirm, onProgress, file: typeof file.slice === 'function' ? file : null });
  }
  const doc = await backupOrAlert(async () => {
    let t = performance.now();
    const text = await readText(file);
    measureSpan('read', performance.now() - t, t);
    t = performance.now();
    const parsed = JSON.parse(text);
    measureSpan('parse', performance.now() - t, t);
    return parsed;
  }, (parsed) => parsed);
  if (!doc) return false;
  let t = performance.now();
  if (confirm && !(await confirm(shopSummary(doc)))) return false;
  measureSpan('ask', performance.now() - t, t);
  t = performance.now();
  replaceAll(doc, { restore: true, onProgress });
  measureSpan('clean', performance.now() - t, t);
  t = performance.now();
  try {
    await requestSave(true);
    measureSpan('save', performance.now() - t, t);
  } catch (err) {
    showAlert(describeSaveError(err));
    return false;
  }
  return restored();
}

// What `read()` gives when it can be read and its document (`docOf`) has the settings of a
// backup; otherwise the owner is told "সঠিক backup JSON নয়" and the answer is null.
async function backupOrAlert(read, docOf) {
  let got;
  try {
    got = await read();
  } catch {
    showAlert(BAD_BACKUP);
    return null;
  }
  if (!hasSettings(docOf(got))) {
    showAlert(BAD_BACKUP);
    return null;
  }
  return got;
}

function restored() {
  try {
    const t = performance.now();
    notify({ source: 'local', settings: true });
    measureSpan('draw', performance.now() - t, t);
    toast('রিস্টোর সম্পন্ন');
  } catch {
    showAlert(BAD_BACKUP);
    return false;
  }
  return true;
}

// A record list's text that is not JSON: the restore stops, nothing is replaced.
class BadBackupError extends Error {}

// The restore of a file laid out by scanBackup. The members and the products (their pictures go
// to the picture store first) are parsed before the owner is asked; every other record list is
// read chunk by chunk while the parts go to the host. As each chunk is parsed its records are
// counted into the kept figures and only those the page holds are kept (the dated lists from
// HELD_DAYS days ago, every other list whole), so the shop is never in memory whole and no second
// pass counts it. Once the host has stored the final part, the page holds those records from that
// day, its figures seeded from the count, which is written at once as the figures of the new
// revision. Changes made on the page meanwhile stay on top of it.
async function restoreLaidOut(bytes, layout, { confirm, onProgress, file }) {
  let t = performance.now();
  const split = await backupOrAlert(() => splitLayout(bytes, layout), ({ head }) => head);
  if (!split) return false;
  const { head, lists } = split;
  measureSpan('parse', performance.now() - t, t);
  const summary = shopSummary(head);
  for (const { name, list } of lists) summary.counts[name] = list.objects;
  if (lists.some((l) => l.name === 'sales')) summary.newestSale = layout.newestSale;
  t = performance.now();
  if (confirm && !(await confirm(summary))) return false;
  measureSpan('ask', performance.now() - t, t);

  const doc = normalizeDoc(head);
  cleanRecords(doc);
  // Without the ledger's count every record is kept, and the figures are counted once quiet.
  const counter = ledger && ledger.counter ? ledger.counter() : null;
  const since = heldSince();
  const read = new Map(lists.map(({ name }) => [name, []]));
  let decoding = 0;
  const records = (text) => {
    try {
      return JSON.parse(`[${text}]`);
    } catch {
      throw new BadBackupError();
    }
  };
  const parse = (name, chunk, text) => {
    const t1 = performance.now();
    const all = records(text).filter(isRecord);
    const into = read.get(name);
    const dated = counter !== null && DATED.includes(name);
    for (const r of all) {
      cleanRecord(name, r);
      if (counter) counter.add(name, r);
      if (!dated || typeof r.date !== 'string' || r.date >= since) into.push(r);
    }
    decoding += performance.now() - t1;
    return all;
  };
  // The whole file's records (a failed save keeps the restored shop in memory, to be sent whole).
  const readAll = () => {
    const decoder = new TextDecoder();
    for (const { name, list } of lists) {
      const into = [];
      for (const chunk of list.chunks) for (const r of records(decoder.decode(bytes.subarray(chunk.start, chunk.end)))) if (isRecord(r)) into.push(r);
      doc[name] = into;
    }
    return cleanRecords(doc);
  };
  return enqueue(async () => {
    const kept = { pending: new Map(pending), members: new Set(pendingMembers), repairs: new Set(repairs), whole };
    pending.clear();
    pendingMembers.clear();
    repairs.clear();
    whole = null;
    inflight = { entries: new Map(), members: new Set(), whole: { restore: true } };
    announce();
    t = performance.now();
    let outcome;
    try {
      outcome = await adapter.restoreFile(bytes, doc, lists, parse, { onProgress, file });
      measureSpan('parse records', decoding);
      measureSpan('save', performance.now() - t, t);
    } catch (err) {
      inflight = null;
      if (err instanceof BadBackupError) {
        // Nothing replaced: the changes waiting before stay, under anything newer.
        for (const [k, e] of kept.pending) if (!pending.has(k)) pending.set(k, e);
        for (const m of kept.members) pendingMembers.add(m);
        for (const m of kept.repairs) repairs.add(m);
        if (!whole) whole = kept.whole;
        announce();
        showAlert(BAD_BACKUP);
        return false;
      }
      let whole2;
      try {
        whole2 = readAll();
      } catch {
        announce();
        showAlert(BAD_BACKUP);
        return false;
      }
      replaceAll(whole2, { restore: true, onProgress });
      recordFailure(err, true);
      announce();
      showAlert(describeSaveError(err));
      return false;
    }
    t = performance.now();
    const rows = counter ? counter.rows() : null;
    // A term that cannot be counted: the page holds the whole shop, and the pass counts it.
    if (counter && !rows) readAll();
    else for (const [name, list] of read) doc[name] = list;
    read.clear();
    cleanRecords(doc);
    // What was changed on the page while the parts were stored goes on top, as after a reload.
    const members = [...pendingMembers].map((m) => [m, state[m]]);
    setState(doc);
    fetched.clear();
    const seeded = Boolean(rows) && ledger.seed(rows);
    if (seeded) {
      heldDate = since;
      heldDoc = state;
    }
    for (const e of pending.values()) {
      // Its stored version is now the file's: held, or asked of the store before the save.
      const held = Array.isArray(state[e.list]) ? state[e.list].filter((r) => r.id === e.id) : [];
      e.stored = e.record ? held.slice(0, 1) : held;
      e.unknown = !held.length && heldFrom() !== null && DATED.includes(e.list);
      e.isNew = !held.length && !e.unknown;
      placeRecord(e.list, e.id, e.record);
    }
    for (const [m, value] of members) state[m] = value;
    stored(outcome);
    measureSpan('clean', performance.now() - t, t);
    announce();
    if (seeded) await keepRestoredFigures(rows);
    else figuresStale();
    broadcast({ batch: null });
    return restored();
  });
}

// The figures counted of a restored file, written at once as those of the revision it was stored
// at. Should that fail, they are tried again while the shop is still at that revision, else the
// shop is read whole and counted.
async function keepRestoredFigures(rows) {
  restoredRows = { rows, revision: base };
  figuresTries = RESET_TRIES;
  try {
    await writeReset(rows);
  } catch {
    whenQuiet(resetFigures);
  }
}
