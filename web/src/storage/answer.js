// The stored form of a query (query.js `storedForm`) answered over records in a store's own
// order, for a store without a query engine of its own (IndexedDB). The host's database answers
// the same form in SQL; one table of queries and expected answers holds the two to the page's
// own evaluator (web/test/query-contract.js).
import { fold } from '../ui/search.js';

const textOf = (v) => (v === null || v === undefined ? '' : String(v));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const truthy = (v) => Boolean(v);

// The values at a path of a record: one value, or for "list[].field" the field of every element
// that is an object.
function valuesAt(r, path) {
  const at = path.indexOf('[].');
  if (at < 0) return [isObject(r) ? r[path] : undefined];
  const list = isObject(r) ? r[path.slice(0, at)] : undefined;
  const field = path.slice(at + 3);
  return Array.isArray(list) ? list.filter(isObject).map((x) => x[field]) : [];
}

const one = (r, path) => valuesAt(r, path)[0];

function passes(r, f) {
  if (f.any) return f.any.some((g) => passes(r, g));
  if (f.all) return f.all.every((g) => passes(r, g));
  if (f.not) return !passes(r, f.not);
  switch (f.op) {
    case 'eq':
    case 'in': {
      const want = new Set(f.value);
      return valuesAt(r, f.path).some((v) => (Array.isArray(v) ? v.some((x) => want.has(textOf(x))) : want.has(textOf(v))));
    }
    case 'gte': { const t = textOf(one(r, f.path)); return t !== '' && t >= f.value; }
    case 'lte': { const t = textOf(one(r, f.path)); return t !== '' && t <= f.value; }
    case 'true': return truthy(one(r, f.path));
    case 'positive': {
      const v = f.minus ? one(r, f.path) - one(r, f.minus) : Number(one(r, f.path));
      return (v ? Number(v) : 0) > 0.005;
    }
    case 'several': return valuesAt(r, f.path).filter(truthy).length > 1;
    default: return true;
  }
}

// The folded search text of a record: its values' words, one space apart (a word of a search
// holds no space, so it is found inside one value's word).
export function searchText(r, paths) {
  if (!isObject(r)) return '';
  const parts = [];
  for (const path of paths) {
    for (const v of valuesAt(r, path)) if (v !== null && v !== undefined && v !== '') parts.push(fold(String(v)));
  }
  return parts.join(' ');
}

/** Whether record r answers the stored query q, its words and filters (the exact rule aside). */
export function matches(r, q) {
  if (q.words.length) {
    const hay = searchText(r, q.search);
    for (const w of q.words) if (!hay.includes(w)) return false;
  }
  for (const f of q.where) if (!passes(r, f)) return false;
  return true;
}

/** The folded texts of r's exact fields that hold one. */
export function exactTexts(r, paths) {
  const out = [];
  for (const path of paths) {
    const v = one(r, path);
    if (v !== null && v !== undefined && v !== '') out.push(fold(String(v)));
  }
  return out;
}

/** Whether one of r's exact fields is the typed text in full. */
export function exactHit(r, q) {
  return exactTexts(r, q.exact).includes(q.words.join(' '));
}

/** The text a record sorts by under q's keys, as { keys: [text], pos }. */
export const sortKeys = (r, q) => q.sort.map(([path]) => textOf(one(r, path)));

export function compareRows(q) {
  const signs = q.sort.map(([, dir]) => (dir === 'desc' ? -1 : 1));
  return (a, b) => {
    for (let k = 0; k < signs.length; k++) {
      const x = a.keys[k];
      const y = b.keys[k];
      if (x !== y) return x < y ? -signs[k] : signs[k];
    }
    return a.pos - b.pos;
  };
}

/**
 * Answers q over `rows` ([{ record, pos }], every record of the list; pos: the stored order):
 * { records, count, total }.
 */
export function answerRows(rows, q) {
  let hits = rows.filter((row) => matches(row.record, q));
  if (q.words.length && q.exact.length) {
    const exact = hits.filter((row) => exactHit(row.record, q));
    if (exact.length) hits = exact;
  }
  for (const row of hits) row.keys = sortKeys(row.record, q);
  hits.sort(compareRows(q));
  const to = q.limit === null ? hits.length : Math.min(hits.length, q.offset + q.limit);
  return { records: hits.slice(q.offset, to).map((row) => row.record), count: hits.length, total: rows.length };
}
