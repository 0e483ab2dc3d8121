// The report's periods: which dates a choice ("এই মাস") covers and which dates it is compared
// with, and what the period's records add up to for the report page and its charts (pure: the
// document and the day come in); and the report of a period whose records the page may not hold
// (`heldReport` at once from memory, else `storedReport` from the store's answers).
import { state } from '../state.js';
import { periodFigures, figures, moneyIn, methodFigures } from '../ledger.js';
import { groupStyles } from '../stock/styles.js';
import { DATED, watch, subscribe, heldFrom, recordsWhere, unheldChangeCount } from '../store.js';
import { holdsAll } from './held.js';

/** The choices of the report page, in the order offered: [id, label]. */
export const PERIODS = [
  ['today', 'আজ'],
  ['yesterday', 'গতকাল'],
  ['week', 'এই সপ্তাহ'],
  ['month', 'এই মাস'],
  ['lastMonth', 'গত মাস'],
  ['year', 'এই বছর'],
  ['custom', 'নির্দিষ্ট সময়'],
  ['all', 'সব সময়'],
];

const DAY_MS = 86400000;
const ms = (date) => Date.parse(`${date}T00:00:00Z`);
const iso = (t) => new Date(t).toISOString().slice(0, 10);
/** `date` moved by `n` days. */
export const addDays = (date, n) => iso(ms(date) + n * DAY_MS);
const lastOfMonth = (y, m) => new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
// The date in year y, month m (0-11, any integer), day d cut to the month's length.
const dateOf = (y, m, d) => {
  const t = new Date(Date.UTC(y, m, 1));
  return iso(Date.UTC(t.getUTCFullYear(), t.getUTCMonth(), Math.min(d, lastOfMonth(t.getUTCFullYear(), t.getUTCMonth()))));
};
const isDate = (v) => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v) && !Number.isNaN(ms(v)) && iso(ms(v)) === v;

/** Days from `from` to `to`, both counted. */
export const spanDays = (from, to) => Math.round((ms(to) - ms(from)) / DAY_MS) + 1;

/**
 * The dates of a choice on `day` (today): { from, to, before: { from, to } }, texts YYYY-MM-DD,
 * both ends counted. A period that is running (this week, month, year) runs to `day` and is
 * compared with the same days of the period before (this month to the 15th with last month to
 * the 15th); a whole period with the whole one before; a custom range with as many days right
 * before it. The week starts on Saturday. 'all' is { from: '', to: '', before: null }: every
 * record. A custom range that is not two dates in order is null.
 */
export function periodRange(id, day, custom = {}) {
  const [y, m, d] = day.split('-').map(Number);
  switch (id) {
    case 'today':
      return { from: day, to: day, before: { from: addDays(day, -1), to: addDays(day, -1) } };
    case 'yesterday': {
      const y1 = addDays(day, -1);
      return { from: y1, to: y1, before: { from: addDays(day, -2), to: addDays(day, -2) } };
    }
    case 'week': {
      const back = (new Date(ms(day)).getUTCDay() + 1) % 7; // days since Saturday
      const from = addDays(day, -back);
      return { from, to: day, before: { from: addDays(from, -7), to: addDays(day, -7) } };
    }
    case 'month':
      return { from: dateOf(y, m - 1, 1), to: day, before: { from: dateOf(y, m - 2, 1), to: dateOf(y, m - 2, d) } };
    case 'lastMonth':
      return {
        from: dateOf(y, m - 2, 1), to: dateOf(y, m - 2, 31),
        before: { from: dateOf(y, m - 3, 1), to: dateOf(y, m - 3, 31) },
      };
    case 'year':
      return { from: `${y}-01-01`, to: day, before: { from: `${y - 1}-01-01`, to: dateOf(y - 1, m - 1, d) } };
    case 'custom': {
      const { from, to } = custom;
      if (!isDate(from) || !isDate(to) || from > to) return null;
      const n = spanDays(from, to);
      return { from, to, before: { from: addDays(from, -n), to: addDays(from, -1) } };
    }
    default:
      return { from: '', to: '', before: null };
  }
}

// The first and last date of the sales (any status), or null without sales.
function salesSpan(doc) {
  let first = null;
  let last = null;
  // Dates are compared as texts (a hand-made one that is no date is passed over at the ends).
  for (const s of Array.isArray(doc.sales) ? doc.sales : []) {
    const t = s.date;
    if (typeof t !== 'string' || t.length !== 10) continue;
    if (first === null || t < first) first = t;
    if (last === null || t > last) last = t;
  }
  return first !== null && isDate(first) && isDate(last) ? { first, last } : null;
}

/** Periods longer than this many days are drawn month by month. */
export const DAILY_DAYS = 62;

/**
 * The sales of the period by day, or by month for a long period: [{ key, label date, total }]
 * with every day (month) of the span, 0 where nothing was sold. `days` is the period's Map of
 * date -> { total } (periodFigures).
 */
export function salesSeries(days, from, to) {
  const out = [];
  if (!from || !to || from > to) return out;
  if (spanDays(from, to) <= DAILY_DAYS) {
    for (let t = ms(from), end = ms(to); t <= end; t += DAY_MS) {
      const date = iso(t);
      const d = days.get(date);
      out.push({ key: date, total: d ? d.total : 0 });
    }
    return out;
  }
  const months = new Map();
  for (let [y, m] = from.split('-').map(Number), end = to.slice(0, 7); ;) {
    const key = `${y}-${String(m).padStart(2, '0')}`;
    months.set(key, 0);
    if (key >= end) break;
    m += 1;
    if (m > 12) { m = 1; y += 1; }
  }
  for (const [date, d] of days) {
    const key = typeof date === 'string' ? date.slice(0, 7) : '';
    if (months.has(key) && date >= from && date <= to) months.set(key, months.get(key) + d.total);
  }
  for (const [key, total] of months) out.push({ key, total });
  return out;
}

const TOP = 8;
const top = (rows) => rows.filter((r) => r.qty !== 0).sort((a, b) => b.qty - a.qty).slice(0, TOP);

/**
 * What the report page shows for a choice: the money figures of the period (`now`) and of the
 * period before (`before`, null for all-time), the sales series, the best sellers by variant and
 * by style (quantity net of customer returns; the first 8 that sold), the quantity sold by
 * category, and the money taken in by method (paid with sales and customer payments, less what
 * was paid back in money). `range` is periodRange's answer; `known` may give the span of the
 * sales ({ first, last } or null) and the money by method in place of a pass over doc's records.
 */
export function periodReport(doc, range, known = {}) {
  const all = !range.from;
  const span = known.span !== undefined ? known.span : all ? salesSpan(doc) : { first: range.from, last: range.to };
  const now = all ? figures(doc) : periodFigures(doc, range.from, range.to);
  const before = all || !range.before ? null : periodFigures(doc, range.before.from, range.before.to);
  const soldOf = all ? now.netSoldOf : now.soldOf;
  const products = Array.isArray(doc.products) ? doc.products : [];
  const seen = new Set();
  const variants = [];
  const categories = new Map();
  for (const p of products) {
    if (seen.has(p.id)) continue;
    seen.add(p.id);
    const q = soldOf(p.id);
    variants.push({ product: p, qty: q });
    if (q !== 0) categories.set(p.category, (categories.get(p.category) || 0) + q);
  }
  const styles = groupStyles(products).map((s) => {
    let q = 0;
    const ids = new Set();
    for (const p of s.variants) if (!ids.has(p.id)) { ids.add(p.id); q += soldOf(p.id); }
    return { style: s, qty: q };
  });
  let series = [];
  if (span) {
    const { days } = now;
    series = salesSeries(days, span.first, all ? span.last : range.to);
  }
  return {
    range,
    now,
    before,
    series,
    bestVariants: top(variants),
    bestStyles: top(styles),
    categories: Array.from(categories, ([category, qty]) => ({ category, qty })).filter((c) => c.qty !== 0).sort((a, b) => b.qty - a.qty),
    methods: known.methods !== undefined ? known.methods : moneyByMethod(doc, range),
  };
}

/** The money taken in by method in the range (all records for all-time): [{ method, amount }],
 *  largest first, methods whose sum is 0 left out. The document in memory's from the figures
 *  kept with it (no record read), any other document's of a pass over its records. */
export function moneyByMethod(doc, range) {
  if (doc === state) return methodList(methodFigures(range.from, range.to));
  const inRange = range.from ? (r) => typeof r.date === 'string' && r.date >= range.from && r.date <= range.to : () => true;
  const by = new Map();
  const add = (method, amount) => by.set(method, (by.get(method) || 0) + amount);
  for (const list of ['sales', 'payments', 'returns']) {
    for (const r of Array.isArray(doc[list]) ? doc[list] : []) if (inRange(r)) moneyIn(list, r, add);
  }
  return methodList(by);
}

const methodList = (by) => Array.from(by, ([method, amount]) => ({ method, amount }))
  .filter((m) => Math.abs(m.amount) > 0.005).sort((a, b) => b.amount - a.amount);

// ---- a period the page may not hold ---------------------------------------------------------------
//
// While the page holds the recent records only, a period that reaches before them is counted of
// the records held and the older ones the store gives, fetched once and kept while they stay true:
// a sale at the counter (a record held) keeps them; a change of an older record, here or in
// another window, or a new document, reads them again. The money by method of any period, and
// every figure of all-time, are counted of the figures kept with the shop: no record is fetched.

// The first date a report reads: the period before's start (null for all-time: every record).
const firstRead = (range) => (range.from ? (range.before ? range.before.from : range.from) : null);

// A record the page does not hold for a reader: dated before the records held.
const older = (r, from) => Boolean(r) && typeof r.date === 'string' && r.date < from;

let olderChanges = 0;
watch((list, before, after) => {
  const from = heldFrom();
  if (from !== null && DATED.includes(list) && (older(after, from) || before.some((r) => older(r, from)))) olderChanges++;
});
subscribe(({ source }) => { if (source === 'remote') olderChanges++; });

// What the kept older records are true of: the document, the date it is held from, the changes.
const olderMark = () => `${heldFrom()}|${olderChanges}|${unheldChangeCount()}`;
const keptOlder = (entry) => entry !== null && entry.doc === state && entry.mark === olderMark();

// The dated lists of the document in memory without their older records (those the store gives).
function heldPart() {
  const from = heldFrom();
  const doc = { ...state };
  for (const k of DATED) if (Array.isArray(state[k])) doc[k] = state[k].filter((r) => !older(r, from));
  return doc;
}

// The older records of every dated list dated from `from` to `to` (at most the day before the
// held ones): { list: records }. The last ones fetched are kept, and answer any dates they span.
let olderRecords = null;
function olderIn(from, to) {
  const until = addDays(heldFrom(), -1);
  const end = to < until ? to : until;
  if (!keptOlder(olderRecords) || olderRecords.from > from || olderRecords.to < end) {
    const answer = Promise.all(DATED.map((k) => recordsWhere(k, { from, to: end })))
      .then((lists) => Object.fromEntries(DATED.map((k, i) => [k, lists[i]])));
    const entry = { doc: state, mark: olderMark(), from, to: end, answer };
    olderRecords = entry;
    answer.catch(() => { if (olderRecords === entry) olderRecords = null; });
  }
  const { answer } = olderRecords;
  return answer.then((lists) => Object.fromEntries(DATED.map((k) => [k, lists[k].filter((r) => r.date >= from && r.date <= end)])));
}

/**
 * The all-time report while the page holds the recent records only, from the figures kept with
 * the shop: its figures, series, best sellers and money by method as a pass over every record
 * gives them.
 */
export function keptReport(range) {
  let first = null;
  let last = null;
  for (const [date, d] of figures(state).days) {
    if (d.bills === 0 || typeof date !== 'string' || date.length !== 10) continue;
    if (first === null || date < first) first = date;
    if (last === null || date > last) last = date;
  }
  const span = first !== null && isDate(first) && isDate(last) ? { first, last } : null;
  return periodReport(state, range, { span });
}

/** The report of `range` drawn at once: from memory when the page holds every record it reads,
 *  all-time from the kept figures; else null. */
export function heldReport(range) {
  if (holdsAll(DATED, firstRead(range))) return periodReport(state, range);
  if (!range.from) return keptReport(range);
  return null;
}

/**
 * The report of `range` (a promise): from memory when the page holds what it reads, else counted
 * of the records held and the older records of the period and the period before, exactly as the
 * same records in memory (the money by method of the figures kept).
 */
export function storedReport(range) {
  const held = heldReport(range);
  if (held) return Promise.resolve(held);
  return olderIn(firstRead(range), range.to).then((lists) => {
    const doc = heldPart();
    for (const k of DATED) doc[k] = [...(doc[k] || []), ...lists[k]];
    return periodReport(doc, range, { methods: moneyByMethod(state, range) });
  });
}
