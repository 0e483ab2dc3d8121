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
import { saleMethods, DEFAULT_METHOD } from './state.js';
import { fold, canonical } from './ui/search.js';

const DATED = [['date', 'desc'], ['time', 'desc']];
const range = { from: { field: 'date', op: 'gte' }, to: { field: 'date', op: 'lte' } };

export const LISTS = {
  products: {
    from: 'products',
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
    search: ['name', 'phone', 'address'],
    exact: ['phone'],
    filters: { due: { value: 'customerDue', op: 'positive' } },
    sort: { name: [['name', 'asc']] },
    order: 'stored',
  },
  suppliers: {
    from: 'suppliers',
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

// The search index of a list: every record's folded search text, joined into one text in which
// a word is found by one scan, and the exact fields' values. A record's folded text is kept by
// the record object (an edited record is a new object), so after a change only new records are
// folded.
const SEP = '\u0001';
const indexes = new Map();  // declaration name -> { arr, snapshot, length, version, text, starts, texts, exacts, exact }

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

function searchText(decl, r) {
  let text = '';
  for (const path of decl.search) {
    const dot = path.indexOf('.');
    if (dot < 0) {
      const v = r[path];
      if (v !== null && v !== undefined && v !== '') text += ` ${foldField(String(v))}`;
    } else {
      const list = r[path.slice(0, dot)];
      const key = path.slice(dot + 1);
      if (Array.isArray(list)) {
        for (const x of list) {
          const v = x && x[key];
          if (v !== null && v !== undefined && v !== '') text += ` ${foldField(String(v))}`;
        }
      }
    }
  }
  return text;
}

// The exact fields' folded values of r, joined by SEP ('' when it has none).
function exactText(fields, r) {
  let out = '';
  for (const f of fields) {
    const v = r[f];
    if (v !== null && v !== undefined && v !== '') out = out ? `${out}${SEP}${foldField(String(v))}` : foldField(String(v));
  }
  return out;
}

/** The search index of `records` under declaration `name`, made again only after a change.
 *  The texts and exact values of records seen before (by record object: an edited record is a
 *  new object) are taken over, so after a change only the new records are folded. Few objects
 *  are made per record: a shop of years has a hundred thousand bills. */
function indexOf(name, decl, records, version) {
  const kept = indexes.get(name);
  if (kept && kept.arr === records && kept.length === records.length && kept.version === version) return kept;
  const known = new Map();
  if (kept) kept.snapshot.forEach((r, i) => { if (r && typeof r === 'object') known.set(r, i); });
  const exactFields = decl.exact || [];
  const n = records.length;
  const texts = new Array(n);
  const exacts = new Array(n);
  const starts = new Int32Array(n + 1);
  const exact = new Map();
  let at = 0;
  for (let i = 0; i < n; i++) {
    const r = records[i];
    const was = r && typeof r === 'object' ? known.get(r) : undefined;
    if (was !== undefined) {
      texts[i] = kept.texts[was];
      exacts[i] = kept.exacts[was];
    } else if (r && typeof r === 'object') {
      texts[i] = searchText(decl, r);
      exacts[i] = exactText(exactFields, r);
    } else {
      texts[i] = '';
      exacts[i] = '';
    }
    starts[i] = at;
    at += texts[i].length + 1;
    const e = exacts[i];
    if (e) {
      for (const v of e.indexOf(SEP) >= 0 ? e.split(SEP) : [e]) {
        const had = exact.get(v);
        if (had === undefined) exact.set(v, i);
        else if (typeof had === 'number') exact.set(v, [had, i]);
        else had.push(i);
      }
    }
  }
  starts[n] = at;
  const index = { arr: records, snapshot: records.slice(), length: n, version, text: texts.join(SEP), starts, texts, exacts, exact };
  indexes.set(name, index);
  return index;
}

/** Makes the search index of a list ahead of the first keystroke (a list page just drawn). */
export function prepareIndex(name, decl, records, version) {
  if (decl.search) indexOf(name, decl, records, version);
}

// Marks the records whose text holds word: one scan of the joined text.
function markWord(index, word, marks) {
  const { text, starts } = index;
  let from = 0;
  let lo = 0;
  for (;;) {
    const at = text.indexOf(word, from);
    if (at < 0) return;
    let hi = starts.length - 1;
    while (lo < hi - 1) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] <= at) lo = mid;
      else hi = mid;
    }
    marks[lo] = 1;
    from = starts[lo + 1];
    lo += 1;
    if (lo >= starts.length - 1) return;
  }
}

const unset = (v) => v === undefined || v === null || v === '' || v === false;

// One test per filter asked for, or null when none applies.
function filterTests(decl, filters, doc) {
  const tests = [];
  for (const [name, want] of Object.entries(filters || {})) {
    const f = decl.filters && decl.filters[name];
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

/** The positions of records in the order `keys` asks; equal records keep their stored order. */
export function sortedOrder(records, keys) {
  const order = Array.from(records.keys());
  if (!keys || !keys.length) return order;
  // Keys of the same direction read as one text; a stored list is mostly in order already
  // (new records at the front), which the sort then passes over in one run.
  const sign = keys[0][1] === 'desc' ? -1 : 1;
  const same = keys.every(([, dir]) => (dir === 'desc' ? -1 : 1) === sign);
  const cols = same
    ? [{ vals: records.map((r) => keys.map(([f]) => textOf(r && r[f])).join('\u0000')), sign }]
    : keys.map(([field, dir]) => ({ vals: records.map((r) => textOf(r && r[field])), sign: dir === 'desc' ? -1 : 1 }));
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
 * Answers a query over `records` (the declaration's list) with the declaration `decl` (named
 * `name`): every record whose search text holds each word of `text` (folded: case, digit script
 * and spacing aside) and that passes every filter, in the asked order. `order` is the sorted
 * order of records when the caller keeps it (sortedOrder); `version` tells a changed list from the
 * one whose search index is kept (any number that changes with every change of the list).
 * Returns the positions of the answer.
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
  const hit = index.exact.get(words.join(' '));
  const exact = (hit === undefined ? [] : typeof hit === 'number' ? [hit] : hit).filter(passes);
  if (exact.length) {
    const mine = new Set(exact);
    return positions.filter((i) => mine.has(i));
  }
  // The longest word first: it marks the fewest records, which the others then test alone.
  const [first, ...rest] = [...words].sort((a, b) => b.length - a.length);
  const marks = new Uint8Array(records.length);
  markWord(index, first, marks);
  const out = [];
  for (const i of positions) {
    if (!marks[i]) continue;
    const h = index.texts[i];
    let all = true;
    for (const w of rest) if (h.indexOf(w) < 0) { all = false; break; }
    if (all && passes(i)) out.push(i);
  }
  return out;
}
