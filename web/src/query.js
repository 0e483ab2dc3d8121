// What each list of the pages can be asked: its searchable fields, its filters and its orders,
// as plain data, and the one evaluator that answers a query from records in memory.
//
// The declarations are data on purpose: a store that keeps the shop elsewhere (the host's
// database, IndexedDB) answers the same query from the same declaration, so no page scans
// records itself and no page changes when the answer comes from somewhere else.
//
// A declaration:
//   from      the record list of the document it reads
//   search    fields whose text the search matches: a field name, or "items.name" for a field of
//             every element of an array field
//   exact     fields that a search typed in full (a code, a barcode, a bill number, a phone) hits
//             alone: when some record has the typed text as one of these, only such records answer
//   filters   name -> { field | value, op }: `field` reads the record, `value` names a value
//             worked out for the record (VALUES below, or one the ledger defines); op is
//             eq (equal as text, in either spelling of the same characters; an array value
//             holds it), gte / lte (text order: dates), positive (a number above zero) or true (a true value); a filter asked with an empty
//             value ('' , null, false) is not applied
//   sort      name -> [[field, 'asc' | 'desc'], ...]; records equal on every key keep the stored
//             order (the newest record stands first in a stored list)
//   order     the sort used when the query names none ('stored': the stored order)
//   where     a filter (as in filters) every answer passes, asked or not: the list holds only
//             such records (the customers who owe the shop)
//   held      true for a list the page always holds whole: its filters or order read figures the
//             page works out from other lists (a product's stock, a party's balance), so no other
//             store answers it (storedForm refuses it)
// A sort key's field may be { value: name } (a value worked out for the record, as a text that
// sorts: VALUES below).
import { saleMethods, DEFAULT_METHOD } from './state.js';
import { fold, canonical, sameText } from './ui/search.js';

const DATED = [['date', 'desc'], ['time', 'desc']];
const range = { from: { field: 'date', op: 'gte' }, to: { field: 'date', op: 'lte' } };

export const LISTS = {
  products: {
    from: 'products',
    held: true,
    search: ['name', 'code', 'barcode', 'size', 'color', 'category', 'brand'],
    exact: ['code', 'barcode'],
    filters: {
      category: { field: 'category', op: 'eq' },
      gender: { field: 'gender', op: 'eq' },
      low: { value: 'low', op: 'true' },
    },
    sort: { name: [['name', 'asc']] },
    order: 'stored',
  },
  sales: {
    from: 'sales',
    search: ['invoice', 'customer', 'items.name', 'items.size', 'items.color', 'note'],
    exact: ['invoice'],
    filters: {
      ...range,
      status: { field: 'status', op: 'eq' },
      method: { value: 'methods', op: 'eq' },
      due: { value: 'saleDue', op: 'positive' },
      customer: { field: 'customerId', op: 'eq' },
    },
    sort: { newest: DATED },
    order: 'newest',
  },
  purchases: {
    from: 'purchases',
    search: ['invoice', 'product', 'supplier', 'note'],
    exact: ['invoice'],
    filters: { ...range, category: { value: 'productCategory', op: 'eq' } },
    sort: { newest: DATED },
    order: 'newest',
  },
  returns: {
    from: 'returns',
    search: ['invoice', 'product', 'reason', 'note'],
    exact: ['invoice'],
    filters: { ...range, type: { field: 'type', op: 'eq' } },
    sort: { newest: DATED },
    order: 'newest',
  },
  customers: {
    from: 'customers',
    held: true,
    search: ['name', 'phone', 'address'],
    exact: ['phone'],
    filters: { due: { value: 'customerDue', op: 'positive' } },
    sort: { name: [['name', 'asc']] },
    order: 'stored',
  },
  suppliers: {
    from: 'suppliers',
    held: true,
    search: ['name', 'phone', 'address', 'type'],
    exact: ['phone'],
    filters: { due: { value: 'supplierDue', op: 'positive' } },
    sort: { name: [['name', 'asc']] },
    order: 'stored',
  },
  payments: {
    from: 'payments',
    search: ['party', 'method', 'note'],
    filters: { ...range, type: { field: 'type', op: 'eq' }, method: { value: 'method', op: 'eq' } },
    sort: { newest: DATED },
    order: 'newest',
  },
  employees: {
    from: 'employees',
    search: ['code', 'name', 'phone', 'role'],
    exact: ['code', 'phone'],
    filters: { role: { field: 'role', op: 'eq' }, status: { field: 'status', op: 'eq' } },
    sort: { name: [['name', 'asc']] },
    order: 'stored',
  },
  adjustments: {
    from: 'adjustments',
    search: ['product', 'code', 'size', 'color', 'reason', 'note'],
    exact: ['code'],
    filters: { ...range, reason: { field: 'reason', op: 'eq' } },
    sort: { newest: DATED },
    order: 'newest',
  },
  dues: {
    from: 'customers',
    held: true,
    search: ['name', 'phone', 'address'],
    exact: ['phone'],
    where: { value: 'customerDue', op: 'positive' },
    sort: { oldest: [[{ value: 'duesOrder' }, 'asc']] },
    order: 'oldest',
  },
  closings: {
    from: 'closings',
    search: ['date', 'note'],
    filters: range,
    sort: { newest: [['date', 'desc']] },
    order: 'newest',
  },
  expenses: {
    from: 'expenses',
    search: ['title', 'category', 'note'],
    filters: { ...range, category: { field: 'category', op: 'eq' } },
    sort: { newest: DATED },
    order: 'newest',
  },
};

/**
 * Values worked out for a record, by name. Each entry makes, once per query, a function of the
 * record: `(doc) => (record) => value`. The ledger adds the figures (dues, stock) with
 * defineValues, since they are sums over other lists.
 */
export const VALUES = {
  methods: () => (r) => saleMethods(r).map((m) => m.method),
  // A payment's method; one stored without a method (earlier versions) was paid in cash.
  method: () => (r) => (r.method ? String(r.method) : DEFAULT_METHOD),
  productCategory: (doc) => {
    const byId = new Map();
    for (const p of Array.isArray(doc.products) ? doc.products : []) if (p && !byId.has(p.id)) byId.set(p.id, p);
    return (r) => (byId.get(r.productId) || {}).category;
  },
};

/** Adds or replaces named values (see VALUES). */
export function defineValues(values) {
  Object.assign(VALUES, values);
}

const textOf = (v) => (v === null || v === undefined ? '' : String(v));

// The search index of a list. A word of a search never holds a space, so it is found inside one
// space-separated word (token) of a record's folded search text: the index keeps each distinct
// token once, in two dictionaries (plain ASCII, which the scans read as one-byte text, and the
// rest), and for each token the positions of the records holding it. A word typed is looked for
// in the dictionaries, not in years of records: a bill number, a name or a colour repeated on
// ninety thousand bills is one token. The index of a changed list copies what the previous one
// read of the records it still holds (an edited record is a new object, read again), so only
// new records are folded; the first build goes in steps (prepareIndex), so a page can make it
// while the user looks, and a keystroke finishes what is left.
const SEP = '\u0001';
const CHUNK = 2048;       // records folded per step of a build
const tables = new Map(); // declaration name -> { ids: Map(token -> id), tokens: [], dicts, byValue }
const indexes = new Map(); // declaration name -> the index being built or built (see indexOf)

// Field values repeat (names, sizes, colours, the walk-in customer): each distinct text that is
// not plain ASCII is folded once. Plain ASCII (a bill number, a code, a phone) needs only lower
// case, and spaces when it has two in a row.
const folds = new Map();
const PLAIN = /^[\x21-\x7e]+(?: [\x21-\x7e]+)*$/;
function foldField(v) {
  if (PLAIN.test(v)) return v.toLowerCase();
  let f = folds.get(v);
  if (f === undefined) {
    f = fold(v);
    if (folds.size >= 50000) folds.clear();
    folds.set(v, f);
  }
  return f;
}

function tableOf(name) {
  let t = tables.get(name);
  if (!t) {
    t = { ids: new Map(), tokens: [], dicts: null, byValue: new Map() };
    tables.set(name, t);
  }
  return t;
}

function tokenId(table, tok) {
  let id = table.ids.get(tok);
  if (id === undefined) {
    id = table.tokens.length;
    table.ids.set(tok, id);
    table.tokens.push(tok);
  }
  return id;
}

// The token ids of a field's text. A value that repeats (a name, a size, a colour) is split once;
// a plain ASCII word (a bill number, a code) is its own token in lower case.
function tokensOfValue(table, v) {
  if (PLAIN.test(v) && v.indexOf(' ') < 0) return [tokenId(table, v.toLowerCase())];
  let ids = table.byValue.get(v);
  if (!ids) {
    ids = [];
    for (const tok of foldField(v).split(' ')) if (tok) ids.push(tokenId(table, tok));
    if (table.byValue.size >= 50000) table.byValue.clear();
    table.byValue.set(v, ids);
  }
  return ids;
}

// Appends to `into` the ids of the distinct tokens of record r's search text; returns its exact
// fields' folded values joined by SEP ('' when it has none).
function readRecord(table, decl, r, into) {
  if (!r || typeof r !== 'object') return '';
  const from = into.length;
  const add = (v) => {
    if (v === null || v === undefined || v === '') return;
    for (const id of tokensOfValue(table, String(v))) {
      let had = false;
      for (let k = from; k < into.length; k++) if (into[k] === id) { had = true; break; }
      if (!had) into.push(id);
    }
  };
  for (const [field, key] of decl.paths || (decl.paths = decl.search.map((path) => {
    const dot = path.indexOf('.');
    return dot < 0 ? [path, null] : [path.slice(0, dot), path.slice(dot + 1)];
  }))) {
    if (key === null) add(r[field]);
    else if (Array.isArray(r[field])) for (const x of r[field]) add(x && x[key]);
  }
  let exact = '';
  for (const f of decl.exact || []) {
    const v = r[f];
    if (v !== null && v !== undefined && v !== '') exact = exact ? `${exact}${SEP}${foldField(String(v))}` : foldField(String(v));
  }
  return exact;
}

// Where record i of `records` stood in the previous index's list (`prev.snapshot`), or -1 for a
// record not there: the two lists are walked side by side (`at` the place reached in the old
// one), which follows what the store does to a list (new records at the front, a record replaced
// in place, records taken out) without a lookup by object.
function oldPlace(at, records, i) {
  const { prev } = at;
  if (!prev) return -1;
  const old = prev.snapshot;
  const r = records[i];
  for (let k = at.j; k < old.length && k < at.j + 8; k++) {
    if (old[k] === r) {
      at.j = k + 1;
      return k;
    }
  }
  // A new record, or one replaced in place (then the old one is passed over).
  if (at.j + 1 < old.length && records[i + 1] === old[at.j + 1]) at.j += 1;
  return -1;
}

// The token dictionaries, made again when tokens were added since: the ASCII tokens and the
// others, each one text (tokens joined by SEP) with where each token starts and its id.
function dictsOf(table) {
  const n = table.tokens.length;
  if (table.dicts && table.dicts.size === n) return table.dicts;
  const make = (pick) => {
    const list = [];
    for (let id = 0; id < n; id++) if (pick(table.tokens[id])) list.push(id);
    const starts = new Int32Array(list.length + 1);
    let at = 0;
    list.forEach((id, k) => { starts[k] = at; at += table.tokens[id].length + 1; });
    starts[list.length] = at;
    return { text: list.map((id) => table.tokens[id]).join(SEP), starts, ids: Int32Array.from(list) };
  };
  const ascii = (t) => /^[\x00-\x7f]*$/.test(t);
  table.dicts = { size: n, ascii: make(ascii), other: make((t) => !ascii(t)) };
  return table.dicts;
}

// Builds (or goes on building) the index of `records` under declaration `name` until it is done
// or `budget` milliseconds have passed; returns the index (check `done`). The tokens of record i
// are tok[start[i] .. start[i + 1]) (tok filled up to `size`), its exact values exacts[i]; the
// records the previous index of the list held are copied from it, a run at a time, not read again.
function build(name, decl, records, version, budget = Infinity) {
  let index = indexes.get(name);
  if (!index || index.arr !== records || index.length !== records.length || index.version !== version) {
    const prev = index && index.done ? index : (index && index.prev) || null;
    index = {
      arr: records, length: records.length, version, snapshot: records.slice(), made: 0, done: false,
      tok: new Int32Array(prev ? prev.size + 64 : records.length * 4 + 64), size: 0,
      start: new Int32Array(records.length + 1), exacts: new Array(records.length), prev, j: 0,
    };
    indexes.set(name, index);
  }
  if (index.done) return index;
  const table = tableOf(name);
  const t0 = budget === Infinity ? 0 : performance.now();
  const n = records.length;
  const { start, exacts } = index;
  const room = (more) => {
    if (index.size + more <= index.tok.length) return;
    const bigger = new Int32Array(Math.max(index.tok.length * 2, index.size + more));
    bigger.set(index.tok.subarray(0, index.size));
    index.tok = bigger;
  };
  const scratch = [];
  while (index.made < n) {
    const to = Math.min(n, index.made + CHUNK);
    let i = index.made;
    while (i < to) {
      const k = oldPlace(index, records, i);
      if (k >= 0) {
        // A run of records the previous index held in the same order: copied at once.
        const p = index.prev;
        let e = 1;
        while (i + e < to && k + e < p.snapshot.length && records[i + e] === p.snapshot[k + e]) e++;
        const a = p.start[k];
        const b = p.start[k + e];
        room(b - a);
        index.tok.set(p.tok.subarray(a, b), index.size);
        const delta = index.size - a;
        for (let x = 0; x < e; x++) {
          start[i + x] = p.start[k + x] + delta;
          exacts[i + x] = p.exacts[k + x];
        }
        index.size += b - a;
        index.j = k + e;
        i += e;
      } else {
        start[i] = index.size;
        scratch.length = 0;
        exacts[i] = readRecord(table, decl, records[i], scratch);
        room(scratch.length);
        for (const id of scratch) index.tok[index.size++] = id;
        i += 1;
      }
    }
    index.made = to;
    if (budget !== Infinity && performance.now() - t0 >= budget) return index;
  }
  start[n] = index.size;
  // Each token's records, laid out one list after another (positions ascending).
  const tok = index.tok;
  const T = table.tokens.length;
  const first = new Int32Array(T + 1);
  for (let x = 0; x < index.size; x++) first[tok[x] + 1]++;
  for (let id = 0; id < T; id++) first[id + 1] += first[id];
  const fill = first.slice(0, T);
  const post = new Int32Array(first[T]);
  for (let i = 0; i < n; i++) for (let x = start[i]; x < start[i + 1]; x++) post[fill[tok[x]]++] = i;
  index.first = first;
  index.post = post;
  index.prev = null;
  index.done = true;
  return index;
}

function indexOf(name, decl, records, version) {
  return build(name, decl, records, version);
}

/** Makes the search index of a list ahead of the first keystroke, for at most `budget` ms at a
 *  time; true once it is made. */
export function prepareIndex(name, decl, records, version, budget = Infinity) {
  if (!decl.search) return true;
  return build(name, decl, records, version, budget).done;
}

// Counts, for each record holding word, one more word found: records at `k` go to k + 1 (a record
// holding the word in two tokens counts once).
function markWord(table, index, word, counts, k) {
  const dicts = dictsOf(table);
  const scan = (dict) => {
    const { text, starts, ids } = dict;
    let from = 0;
    let t = 0;
    for (;;) {
      const at = text.indexOf(word, from);
      if (at < 0) return;
      while (starts[t + 1] <= at) t++;
      const id = ids[t];
      for (let p = index.first[id], end = index.first[id + 1]; p < end; p++) {
        const i = index.post[p];
        if (counts[i] === k) counts[i] = k + 1;
      }
      t++;
      if (t >= ids.length) return;
      from = starts[t];
    }
  };
  if (/^[\x00-\x7f]*$/.test(word)) scan(dicts.ascii);
  scan(dicts.other);
}

// Where each record stands in `order` (kept with the order array).
const ranks = new WeakMap();
function rankOf(order) {
  let r = ranks.get(order);
  if (!r) {
    r = new Int32Array(order.length);
    for (let k = 0; k < order.length; k++) r[order[k]] = k;
    ranks.set(order, r);
  }
  return r;
}

const unset = (v) => v === undefined || v === null || v === '' || v === false;

// One test per filter asked for, or null when none applies.
function filterTests(decl, filters, doc) {
  const tests = [];
  const asked = Object.entries(filters || {}).map(([name, want]) => [decl.filters && decl.filters[name], want]);
  if (decl.where) asked.unshift([decl.where, true]);
  for (const [f, want] of asked) {
    if (!f || unset(want)) continue;
    let read;
    if (f.field) read = (r) => r[f.field];
    else {
      const make = VALUES[f.value];
      if (typeof make !== 'function') continue;
      read = make(doc);
    }
    const w = textOf(want);
    const cw = canonical(w);
    // Equal in either spelling of the same characters (a category stored with য় as one
    // character or as two).
    const same = (x) => { const t = textOf(x); return t === w || canonical(t) === cw; };
    const test = {
      eq: (v) => (Array.isArray(v) ? v.some(same) : same(v)),
      gte: (v) => textOf(v) !== '' && textOf(v) >= w,
      lte: (v) => textOf(v) !== '' && textOf(v) <= w,
      positive: (v) => Number(v) > 0.005,
      true: (v) => Boolean(v),
    }[f.op];
    if (test) tests.push((r) => test(read(r)));
  }
  return tests;
}

// Reads a sort key's text of a record: a field, or a value worked out for it ({ value }).
function keyReader(field, doc) {
  if (typeof field === 'string') return (r) => textOf(r && r[field]);
  const make = VALUES[field.value];
  const read = typeof make === 'function' ? make(doc) : () => '';
  return (r) => (r ? textOf(read(r)) : '');
}

/** Whether a sort reads a value worked out from other lists (its order follows every change). */
export const sortsByValue = (keys) => Boolean(keys && keys.some(([f]) => typeof f !== 'string'));

/** The positions of records in the order `keys` asks; equal records keep their stored order. */
export function sortedOrder(records, keys, doc = {}) {
  const order = Array.from(records.keys());
  if (!keys || !keys.length) return order;
  const reads = keys.map(([f]) => keyReader(f, doc));
  // Keys of the same direction read as one text; a stored list is mostly in order already
  // (new records at the front), which the sort then passes over in one run.
  const sign = keys[0][1] === 'desc' ? -1 : 1;
  const same = keys.every(([, dir]) => (dir === 'desc' ? -1 : 1) === sign);
  const cols = same
    ? [{ vals: records.map((r) => reads.map((read) => read(r)).join('\u0000')), sign }]
    : keys.map(([, dir], k) => ({ vals: records.map(reads[k]), sign: dir === 'desc' ? -1 : 1 }));
  order.sort((a, b) => {
    for (const { vals, sign: s } of cols) {
      const x = vals[a];
      const y = vals[b];
      if (x !== y) return x < y ? -s : s;
    }
    return a - b;
  });
  return order;
}

/**
 * sortedOrder made a piece at a time: `step(budget)` works for about `budget` ms and returns the
 * order once it is made, else null (`step()` finishes it). The keys are read in steps, then runs
 * of records are sorted and merged two by two; the order is the one sortedOrder gives.
 */
export function orderMaker(records, keys, doc = {}) {
  const n = records.length;
  const sign = keys && keys.length && keys[0][1] === 'desc' ? -1 : 1;
  if (!keys || !keys.length || !keys.every(([, dir]) => (dir === 'desc' ? -1 : 1) === sign)) {
    const order = sortedOrder(records, keys, doc);
    return { step: () => order };
  }
  const reads = keys.map(([f]) => keyReader(f, doc));
  const vals = new Array(n);
  let order = Array.from(records.keys());
  let spare = null;
  let phase = 'keys';
  let at = 0;
  let width = 0;
  const cmp = (a, b) => {
    const x = vals[a];
    const y = vals[b];
    if (x !== y) return x < y ? -sign : sign;
    return a - b;
  };
  const RUN = 4096;
  const step = (budget = Infinity) => {
    const t0 = budget === Infinity ? 0 : performance.now();
    for (;;) {
      if (phase === 'keys') {
        const to = Math.min(n, at + CHUNK);
        for (; at < to; at++) {
          const r = records[at];
          vals[at] = reads.length === 1 ? reads[0](r) : reads.map((read) => read(r)).join('\u0000');
        }
        if (at === n) { phase = 'runs'; at = 0; }
      } else if (phase === 'runs') {
        const to = Math.min(n, at + RUN);
        const run = order.slice(at, to).sort(cmp);
        for (let k = 0; k < run.length; k++) order[at + k] = run[k];
        at = to;
        if (at >= n) { phase = 'merge'; at = 0; width = RUN; spare = new Array(n); }
      } else {
        if (width >= n) return order;
        // Merges [at, at + width) and [at + width, at + 2 width) into spare.
        const mid = Math.min(n, at + width);
        const end = Math.min(n, at + 2 * width);
        let i = at;
        let j = mid;
        let k = at;
        while (i < mid && j < end) spare[k++] = cmp(order[i], order[j]) <= 0 ? order[i++] : order[j++];
        while (i < mid) spare[k++] = order[i++];
        while (j < end) spare[k++] = order[j++];
        at = end;
        if (at >= n) {
          [order, spare] = [spare, order];
          width *= 2;
          at = 0;
          if (width >= n) return order;
        }
      }
      if (budget !== Infinity && performance.now() - t0 >= budget) return null;
    }
  };
  return { step };
}

/** The first k positions of sortedOrder(records, keys), without sorting the rest: the first rows
 *  of a long list before its whole order is made. */
export function topOrder(records, keys, k, doc = {}) {
  const n = records.length;
  if (!keys || !keys.length) return Array.from({ length: Math.min(k, n) }, (_, i) => i);
  const reads = keys.map(([f]) => keyReader(f, doc));
  const cmp = (a, b) => {
    for (let j = 0; j < keys.length; j++) {
      const dir = keys[j][1];
      const x = reads[j](records[a]);
      const y = reads[j](records[b]);
      if (x !== y) return (x < y ? -1 : 1) * (dir === 'desc' ? -1 : 1);
    }
    return a - b;
  };
  const top = [];
  if (k <= 0) return top;
  for (let i = 0; i < n; i++) {
    if (top.length === k && cmp(i, top[k - 1]) >= 0) continue;
    let lo = 0;
    let hi = top.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cmp(top[mid], i) < 0) lo = mid + 1;
      else hi = mid;
    }
    top.splice(lo, 0, i);
    if (top.length > k) top.pop();
  }
  return top;
}

/** Whether a query asks for the whole list: no word to search and no filter that applies. */
export function asksAll(decl, { text = '', filters = {} } = {}) {
  if (fold(text) || decl.where) return false;
  for (const [name, want] of Object.entries(filters || {})) {
    const f = decl.filters && decl.filters[name];
    if (f && !unset(want) && (f.field || typeof VALUES[f.value] === 'function')) return false;
  }
  return true;
}

/**
 * Answers a query over `records` (the declaration's list) with the declaration `decl` (named
 * `name`): every record whose search text holds each word of `text` (folded: case, digit script
 * and spacing aside) and that passes every filter, in the asked order. `order` is the sorted
 * order of records when the caller keeps it (sortedOrder); `version` tells a changed list from the
 * one whose search index is kept (any number that changes with every change of the list).
 * Returns the positions of the answer (an array, or an Int32Array for a search).
 */
export function answer(name, decl, records, { text = '', filters = {} } = {}, doc = {}, order = null, version = 0) {
  const words = fold(text).split(' ').filter(Boolean);
  const tests = filterTests(decl, filters, doc);
  const positions = order || Array.from(records.keys());
  const passes = (i) => {
    const r = records[i];
    if (!r) return false;
    for (const t of tests) if (!t(r)) return false;
    return true;
  };
  if (!words.length) return tests.length ? positions.filter(passes) : positions.slice();
  const index = indexOf(name, decl, records, version);
  const table = tableOf(name);
  // Every word counted per record: a record holds them all when its count is the number of words.
  const counts = new Uint8Array(records.length);
  const all = Math.min(words.length, 255);
  [...words].sort((a, b) => b.length - a.length).slice(0, all).forEach((w, k) => markWord(table, index, w, counts, k));
  const n = counts.length;
  let m = 0;
  for (let i = 0; i < n; i++) if (counts[i] === all) m++;
  let hits = new Int32Array(m);
  for (let i = 0, k = 0; i < n; i++) if (counts[i] === all) hits[k++] = i;
  if (tests.length) hits = hits.filter(passes);
  // A search typed in full as a bill number, a code or a phone answers with those records alone.
  const typed = words.join(' ');
  const exact = [];
  for (const i of hits) {
    const e = index.exacts[i];
    if (e === typed || (e.indexOf(SEP) >= 0 && e.split(SEP).includes(typed))) exact.push(i);
  }
  if (exact.length) hits = Int32Array.from(exact);
  if (!order) return hits;
  if (hits.length * 8 < n) {
    const rank = rankOf(order);
    return hits.sort((a, b) => rank[a] - rank[b]);
  }
  const mine = new Uint8Array(n);
  for (const i of hits) mine[i] = 1;
  const out = new Int32Array(hits.length);
  for (let k = 0, j = 0; k < order.length; k++) if (mine[order[k]]) out[j++] = order[k];
  return out;
}

// ---------------------------------------------------------------------------------------------
// The stored form of a query: the same question written for a store that keeps the records
// elsewhere (the host's database, IndexedDB) and knows nothing of what they mean. It names
// fields by path ("date", "items[].name": the field of every element of an array) and filters by
// operators on those paths; every value a page works out is turned into tests of the record's
// own fields here, or the list is one the page holds (`held`).
//
//   { list, search: [path], exact: [path], words: [folded word], where: [filter],
//     sort: [[path, 'asc' | 'desc']], offset, limit (null: all) }
// A filter:
//   { path, op: 'eq', value: [text] }      the text at path (any element's, for an array) is one
//                                          of the texts (the spellings of one text)
//   { path, op: 'in', value: [text] }      the same, for a set of texts
//   { path, op: 'gte' | 'lte', value }     a text at path that is not empty, in text order
//   { path, op: 'true' }                   a true value (not missing, null, false, 0 or '')
//   { path, op: 'positive', minus? }       the number at path (less the one at `minus`) above 0.005
//   { path, op: 'several' }                at least two elements of the array with a true field
//   { any: [filter] } | { all: [filter] } | { not: filter }
// Records equal on every sort key keep their stored order; the answer is
// { records, count (how many answer), total (records in the list) }.

// ড় ঢ় য় as one character each: normalization never composes them (NFC writes them as two).
const NUKTA = /[\u09a1\u09a2\u09af]\u09bc/g;
const NUKTA_ONE = { '\u09a1\u09bc': '\u09dc', '\u09a2\u09bc': '\u09dd', '\u09af\u09bc': '\u09df' };
const nuktaOne = (t) => t.replace(NUKTA, (pair) => NUKTA_ONE[pair]);

/** The texts that spell `text`: as written, its vowel signs and its ড় ঢ় য় each as one character
 *  or as two. */
export function spellings(text) {
  const t = textOf(text);
  const nfc = t.normalize('NFC');
  const nfd = t.normalize('NFD');
  return [...new Set([t, nfc, nfd, nuktaOne(nfc), nuktaOne(nfd)])];
}

const eqForm = (path, want) => ({ path, op: 'eq', value: spellings(want) });
// A payment's or a sale's single method: one stored without a method was paid in cash.
const methodForm = (want) => (sameText(want, DEFAULT_METHOD)
  ? { any: [eqForm('method', want), { not: { path: 'method', op: 'true' } }] }
  : eqForm('method', want));

/** The stored form of a filter on a worked-out value (VALUES), by the value's name. */
export const STORED_FORMS = {
  // saleMethods: a split sale (two or more parts with a method) by its parts, else its method.
  methods: (want) => ({
    any: [
      { all: [{ path: 'methods[].method', op: 'several' }, eqForm('methods[].method', want)] },
      { all: [{ not: { path: 'methods[].method', op: 'several' } }, methodForm(want)] },
    ],
  }),
  method: (want) => methodForm(want),
  // The products are held by the page: the category becomes the ids of its products.
  productCategory: (want, doc) => {
    const seen = new Set();
    const ids = [];
    for (const p of Array.isArray(doc.products) ? doc.products : []) {
      if (!p || seen.has(p.id)) continue;
      seen.add(p.id);
      if (sameText(p.category, want) && p.id !== undefined && p.id !== null) ids.push(textOf(p.id));
    }
    return { path: 'productId', op: 'in', value: ids };
  },
  saleDue: () => ({ path: 'total', minus: 'paid', op: 'positive' }),
};

const searchPath = (field) => (field.includes('.') ? field.replace('.', '[].') : field);

/**
 * The stored form of query q of list `name` (see above), with the values of worked-out filters
 * read from `doc` (the products a category names). Throws for a list the page holds, or a
 * filter or order that only the page can answer.
 */
export function storedForm(name, { text = '', filters = {}, sort, offset = 0, limit = Infinity } = {}, doc = {}) {
  const decl = LISTS[name];
  if (!decl) throw new Error(`unknown list: ${name}`);
  if (decl.held || decl.where) throw new Error(`the page holds the list ${name}`);
  const where = [];
  for (const [fname, want] of Object.entries(filters || {})) {
    const f = decl.filters && decl.filters[fname];
    if (!f || unset(want)) continue;
    if (f.field) {
      const w = textOf(want);
      where.push(...[].concat({ eq: eqForm(f.field, want), gte: { path: f.field, op: 'gte', value: w }, lte: { path: f.field, op: 'lte', value: w },
        positive: { path: f.field, op: 'positive' }, true: { path: f.field, op: 'true' } }[f.op] || []));
    } else {
      const make = STORED_FORMS[f.value];
      if (!make) throw new Error(`the filter ${fname} of ${name} is answered by the page`);
      if (f.op !== 'eq' && f.op !== 'positive') throw new Error(`the filter ${fname} of ${name} is answered by the page`);
      where.push(make(want, doc));
    }
  }
  const keys = (decl.sort && decl.sort[sort || decl.order]) || [];
  if (sortsByValue(keys)) throw new Error(`the order of ${name} is worked out by the page`);
  const from = Math.max(0, Math.floor(Number(offset) || 0));
  return {
    list: decl.from,
    search: decl.search.map(searchPath),
    exact: decl.exact || [],
    words: fold(text).split(' ').filter(Boolean),
    where,
    sort: keys.map(([field, dir]) => [field, dir]),
    offset: from,
    limit: limit === Infinity || limit === null || limit === undefined ? null : Math.max(0, Math.floor(Number(limit) || 0)),
  };
}

/**
 * The stored form of a read of records rather than a page's question: the records of `list`
 * whose `date` lies in [from, to] (texts, both included; null: open) and whose top-level fields
 * equal `where`'s values ({ customerId: 'C-1' }; an array value: any of them), in the stored
 * order, from `offset`, at most `limit` (null: all).
 */
export function recordsForm(list, { from = null, to = null, where = {} } = {}, offset = 0, limit = null) {
  const filters = [];
  if (from !== null && from !== undefined) filters.push({ path: 'date', op: 'gte', value: textOf(from) });
  if (to !== null && to !== undefined) filters.push({ path: 'date', op: 'lte', value: textOf(to) });
  for (const [field, want] of Object.entries(where || {})) {
    if (!/^[A-Za-z0-9_]+$/.test(field)) throw new Error(`not a field: ${field}`);
    filters.push({ path: field, op: 'in', value: [].concat(want).map(textOf) });
  }
  return { list, search: [], exact: [], words: [], where: filters, sort: [], offset, limit };
}

/** Whether record r answers recordsForm's read (the same test, in memory). */
export function recordMatches(r, { from = null, to = null, where = {} } = {}) {
  if (!r || typeof r !== 'object') return false;
  if (from !== null && from !== undefined && !(typeof r.date === 'string' && r.date !== '' && r.date >= textOf(from))) return false;
  if (to !== null && to !== undefined && !(typeof r.date === 'string' && r.date !== '' && r.date <= textOf(to))) return false;
  for (const [field, want] of Object.entries(where || {})) {
    const wants = new Set([].concat(want).map(textOf));
    const v = r[field];
    if (!(Array.isArray(v) ? v.some((x) => wants.has(textOf(x))) : wants.has(textOf(v)))) return false;
  }
  return true;
}
