// The day's money: what came in and went out on one date, by method, and the cash that should be
// in the drawer. A pure function of the document; the closed days are records of `closings`.
import { CANCELLED, DEFAULT_METHOD, SALE_METHODS, saleMethods } from '../state.js';
import { num } from '../ui/format.js';
import { Sum, methodOf, returnSettle, salesOn } from '../ledger.js';
import { holdsAll, askedDocument } from './held.js';

/** The expense category whose records are salaries. */
export const SALARY_CATEGORY = 'বেতন';

/** The kinds of money in and out, in the order the day-end view shows them, with their labels. */
export const MONEY_IN = [['sales', 'বিক্রয়ে পরিশোধ'], ['dues', 'বাকি আদায়'], ['supplierRefunds', 'সাপ্লায়ারের টাকা ফেরত']];
export const MONEY_OUT = [['refunds', 'ক্রেতাকে টাকা ফেরত'], ['supplierPayments', 'সাপ্লায়ার পেমেন্ট'], ['expenses', 'খরচ'], ['salaries', 'বেতন']];

/** An amount to the paisa. */
const paisa = (x) => { const r = Math.round(x * 100) / 100; return r === 0 ? 0 : r; };
const isRecord = (r) => r !== null && typeof r === 'object';
const list = (doc, k) => (doc && Array.isArray(doc[k]) ? doc[k] : []);

/**
 * The money of `day` in doc:
 *   in  { sales, dues, supplierRefunds }             each a Map method -> amount
 *   out { refunds, supplierPayments, expenses, salaries }
 *   methods       every method that moved money, in the counter's order (others after)
 *   inOf(m), outOf(m)   all money in / out by method m
 *   opening       the counted cash of the last day closed before `day` (0 without one)
 *   expectedCash  opening + cash in - cash out
 *   closing       the closed-day record of `day`, or null
 * Sales count when dated `day` and not cancelled (an exchange that gave money back counts as a
 * refund); a purchase's amount paid with it counts as a supplier payment in cash (its method
 * when it names one); a return paid back in money counts by its method.
 */
export function dayMoney(doc, day) {
  const kinds = (names) => Object.fromEntries(names.map(([k]) => [k, new Map()]));
  const inn = kinds(MONEY_IN);
  const out = kinds(MONEY_OUT);
  const add = (map, method, amount) => {
    if (!amount) return;
    const m = method || DEFAULT_METHOD;
    if (!map.has(m)) map.set(m, new Sum());
    map.get(m).add(num(amount));
  };
  for (const s of salesOn(doc, day)) {
    if (!isRecord(s) || s.date !== day || s.status === CANCELLED) continue;
    for (const part of saleMethods(s)) {
      if (part.amount > 0) add(inn.sales, part.method, part.amount);
      else if (part.amount < 0) add(out.refunds, part.method, -part.amount);
    }
  }
  for (const p of list(doc, 'payments')) {
    if (!isRecord(p) || p.date !== day) continue;
    if (p.type === 'customer') add(inn.dues, methodOf(p), p.amount);
    else if (p.type === 'supplier') add(out.supplierPayments, methodOf(p), p.amount);
  }
  for (const p of list(doc, 'purchases')) {
    if (isRecord(p) && p.date === day) add(out.supplierPayments, methodOf(p), p.paid);
  }
  for (const r of list(doc, 'returns')) {
    if (!isRecord(r) || r.date !== day || returnSettle(r) !== 'money') continue;
    if (r.type === 'customer') add(out.refunds, methodOf(r), r.amount);
    else if (r.type === 'supplier') add(inn.supplierRefunds, methodOf(r), r.amount);
  }
  for (const x of list(doc, 'expenses')) {
    if (!isRecord(x) || x.date !== day) continue;
    add(x.category === SALARY_CATEGORY ? out.salaries : out.expenses, methodOf(x), x.amount);
  }
  const value = (group) => Object.fromEntries(Object.entries(group).map(([k, m]) => [k, new Map([...m].map(([method, s]) => [method, s.value()]))]));
  const money = { in: value(inn), out: value(out) };
  const total = (group, m) => {
    const s = new Sum();
    for (const map of Object.values(group)) s.add(map.get(m) ?? 0);
    return s.value();
  };
  const inOf = (m) => total(money.in, m);
  const outOf = (m) => total(money.out, m);
  const seen = new Set();
  for (const group of [money.in, money.out]) for (const map of Object.values(group)) for (const m of map.keys()) seen.add(m);
  const methods = [...SALE_METHODS.filter((m) => seen.has(m)), ...[...seen].filter((m) => !SALE_METHODS.includes(m))];
  let before = null;
  let closing = null;
  for (const c of list(doc, 'closings')) {
    if (!isRecord(c) || typeof c.date !== 'string') continue;
    if (c.date === day) closing = closing || c;
    else if (c.date < day && (!before || c.date > before.date)) before = c;
  }
  const opening = closing ? num(closing.opening) : (before ? num(before.counted) : 0);
  const expectedCash = paisa(new Sum().add(opening).add(inOf(DEFAULT_METHOD)).add(outOf(DEFAULT_METHOD), -1).value());
  return { day, ...money, methods, inOf, outOf, opening, expectedCash, closing };
}

/** The lists a day's money reads by date (closings are held whole). */
export const DAY_LISTS = ['sales', 'payments', 'purchases', 'returns', 'expenses'];

/** The document that holds the money of `day`: the shop in memory when the page holds that day's
 *  records, else null (ask `dayDocument`). */
export const heldDay = (doc, day) => (holdsAll(DAY_LISTS, day) ? doc : null);

/** The document that holds the money of `day` (a promise): the shop in memory when the page holds
 *  that day's records, else the shop with that day's records of each list read fetched from the store. */
export async function dayDocument(doc, day) {
  return heldDay(doc, day) || askedDocument(Object.fromEntries(DAY_LISTS.map((k) => [k, { from: day, to: day }])), doc);
}

/**
 * The closed-day record of `day` as the day-end view saves it: the opening cash and the counted
 * cash as entered, the expected cash and the difference worked out from them, and the money by
 * method (in, out) as it stood when the day was closed.
 */
export function closingRecord(base, day, { opening, counted, note }, doc, at = new Date().toISOString()) {
  const m = dayMoney(doc, day);
  const expected = paisa(new Sum().add(num(opening)).add(m.inOf(DEFAULT_METHOD)).add(m.outOf(DEFAULT_METHOD), -1).value());
  return {
    ...base,
    date: day,
    opening: num(opening),
    expected,
    counted: num(counted),
    difference: paisa(num(counted) - expected),
    byMethod: m.methods.map((method) => ({ method, in: m.inOf(method), out: m.outOf(method) })),
    note: note ?? '',
    closedAt: at,
  };
}
