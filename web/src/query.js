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
//             eq (equal as text; an array value holds it), gte / lte (text order: dates),
//             positive (a number above zero) or true (a true value); a filter asked with an empty
//             value ('' , null, false) is not applied
//   sort      name -> [[field, 'asc' | 'desc'], ...]; records equal on every key keep the stored
//             order (the newest record stands first in a stored list)
//   order     the sort used when the query names none ('stored': the stored order)
import { saleMethods } from './state.js';
import { fold } from './ui/search.js';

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
    filters: { ...range, type: { field: 'type', op: 'eq' }, method: { field: 'method', op: 'eq' } },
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

/** The texts of a field of r: "items.name" gives the name of every element of r.items. */
function fieldTexts(r, path) {
  const dot = path.indexOf('.');
  if (dot < 0) return [textOf(r[path])];
  const list = r[path.slice(0, dot)];
  const key = path.slice(dot + 1);
  return Array.isArray(list) ? list.map((x) => textOf(x && x[key])) : [];
}

// The folded search text of each record, per declaration. An edited record is a new object, so
// a record's text is folded once.
const hays = new Map();
function hayOf(name, decl, r) {
  let cache = hays.get(name);
  if (!cache) hays.set(name, cache = new WeakMap());
  let h = cache.get(r);
  if (h === undefined) {
    const parts = [];
    for (const f of decl.search) for (const t of fieldTexts(r, f)) if (t) parts.push(t);
    h = { text: ` ${fold(parts.join(' \u0001 '))}`, exact: (decl.exact || []).map((f) => fold(r[f])).filter(Boolean) };
    cache.set(r, h);
  }
  return h;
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
    const test = {
      eq: (v) => (Array.isArray(v) ? v.some((x) => textOf(x) === w) : textOf(v) === w),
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
  const cols = keys.map(([field, dir]) => ({ vals: records.map((r) => textOf(r && r[field])), sign: dir === 'desc' ? -1 : 1 }));
  order.sort((a, b) => {
    for (const { vals, sign } of cols) {
      const x = vals[a];
      const y = vals[b];
      if (x !== y) return x < y ? -sign : sign;
    }
    return a - b;
  });
  return order;
}

/**
 * Answers a query over `records` (the declaration's list) with the declaration `decl` (named
 * `name`): every record whose search text holds each word of `text` (folded: case, digit script
 * and spacing aside) and that passes every filter, in the asked order. `order` is the sorted
 * order of records when the caller keeps it (sortedOrder). Returns the positions of the answer.
 */
export function answer(name, decl, records, { text = '', filters = {} } = {}, doc = {}, order = null) {
  const words = fold(text).split(' ').filter(Boolean);
  const tests = filterTests(decl, filters, doc);
  const positions = order || Array.from(records.keys());
  const passes = (r) => {
    for (const t of tests) if (!t(r)) return false;
    return true;
  };
  if (!words.length) return tests.length ? positions.filter((i) => passes(records[i])) : positions.slice();
  const typed = words.join(' ');
  const exact = [];
  const hits = [];
  for (const i of positions) {
    const r = records[i];
    if (!r) continue;
    const h = hayOf(name, decl, r);
    if (h.exact.includes(typed)) {
      if (passes(r)) exact.push(i);
    } else if (!exact.length) {
      let all = true;
      for (const w of words) if (h.text.indexOf(w) < 0) { all = false; break; }
      if (all && passes(r)) hits.push(i);
    }
  }
  return exact.length ? exact : hits;
}
