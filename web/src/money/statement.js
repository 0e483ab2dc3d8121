// Statements of a customer or a supplier (every bill, return and payment with a running balance
// from the opening balance) and the list of customers with dues. Pure functions of the document,
// and the dues list of the shop in memory kept between changes (the dues page's order and rows).
import { CANCELLED } from '../state.js';
import { num, today } from '../ui/format.js';
import { Sum, saleDue, methodOf, returnSettle, figures } from '../ledger.js';
import { defineValues } from '../query.js';
import { watch, heldFrom, recordsWhere } from '../store.js';
import { addDays } from './periods.js';
import { holdsAll, askedDocument } from './held.js';

// The records of list k (cleaned where the document came into memory: every element a record).
const list = (doc, k) => (doc && Array.isArray(doc[k]) ? doc[k] : []);

/**
 * The statement of party `id` of `kind` ('customers' or 'suppliers'):
 *   { party, opening, rows: [{ date, time, kind, ref, text, plus, minus, balance }], balance, lastPayment }
 * `plus` raises the balance (a bill: what the customer owes / what the shop owes the supplier),
 * `minus` lowers it (paid with the bill, a payment, a return put on the balance). A return paid
 * back in money shows its amount on both sides. Rows run by date and time; records of one date
 * keep bills first, then returns, then payments. A customer's exchange returns are settled inside
 * the exchange bill and show there.
 */
export function statement(doc, kind, id) {
  const customer = kind === 'customers';
  let party = null;
  for (const p of list(doc, kind)) if (p.id === id) { party = p; break; }
  const opening = num(party && party.openingBalance);
  const rows = [];
  const push = (r, order) => rows.push({ ...r, order, i: rows.length });
  if (customer) {
    for (const s of list(doc, 'sales')) {
      if (s.customerId !== id || s.status === CANCELLED) continue;
      push({ date: s.date, time: s.time || '', kind: 'sale', ref: s.invoice, text: 'বিল', plus: num(s.total), minus: num(s.total) - saleDue(s) }, 0);
    }
  } else {
    for (const p of list(doc, 'purchases')) {
      if (p.supplierId !== id) continue;
      push({ date: p.date, time: '', kind: 'purchase', ref: p.invoice, text: `ক্রয়: ${p.product ?? ''}`, plus: num(p.total), minus: num(p.paid) }, 0);
    }
  }
  const type = customer ? 'customer' : 'supplier';
  for (const r of list(doc, 'returns')) {
    if (r.type !== type || r.partyId !== id) continue;
    const settle = returnSettle(r);
    if (settle === 'exchange') continue;
    const text = `রিটার্ন: ${r.product ?? ''}`;
    if (settle === 'balance') push({ date: r.date, time: '', kind: 'return', ref: r.invoice, text, plus: 0, minus: num(r.amount) }, 1);
    else push({ date: r.date, time: '', kind: 'return', ref: r.invoice, text: `${text} (টাকা ফেরত, ${methodOf(r)})`, plus: num(r.amount), minus: num(r.amount) }, 1);
  }
  let lastPayment = null;
  for (const p of list(doc, 'payments')) {
    if (p.type !== type || p.partyId !== id) continue;
    push({ date: p.date, time: '', kind: 'payment', ref: '', text: `পেমেন্ট (${methodOf(p)})`, plus: 0, minus: num(p.amount), note: p.note }, 2);
    if (!lastPayment || String(p.date) >= String(lastPayment.date)) lastPayment = p;
  }
  rows.sort((a, b) => (String(a.date) < String(b.date) ? -1 : String(a.date) > String(b.date) ? 1
    : a.order - b.order || (a.time < b.time ? -1 : a.time > b.time ? 1 : 0) || a.i - b.i));
  const bal = new Sum().add(opening);
  for (const r of rows) {
    bal.add(r.plus).add(r.minus, -1);
    r.balance = Math.round(bal.value() * 100) / 100;
  }
  return { party, opening, rows, balance: bal.value(), lastPayment };
}

// The lists a statement reads, each with the field that names the party.
const PARTY_FIELDS = {
  customers: { sales: 'customerId', returns: 'partyId', payments: 'partyId' },
  suppliers: { purchases: 'supplierId', returns: 'partyId', payments: 'partyId' },
};

/** The statement of party `id` of `kind` from the shop in memory when the page holds every record
 *  it reads, else null. */
export function heldStatement(doc, kind, id) {
  return holdsAll(Object.keys(PARTY_FIELDS[kind] || {})) ? statement(doc, kind, id) : null;
}

/**
 * The statement of party `id` of `kind` (a promise): from memory when the page holds every
 * record it reads, else from every record of the party fetched from the store (its bills or
 * purchases, returns and payments of all years), so the rows, their order and the running balance
 * from the opening balance are those of the same records in memory.
 */
export async function partyStatement(doc, kind, id) {
  const held = heldStatement(doc, kind, id);
  if (held) return held;
  const fields = PARTY_FIELDS[kind] || {};
  const asks = Object.fromEntries(Object.entries(fields).map(([k, field]) => [k, { where: { [field]: id } }]));
  return statement(await askedDocument(asks), kind, id);
}

const DAY_MS = 86400000;
const daysBetween = (from, to) => Math.round((Date.parse(`${to}T00:00:00Z`) - Date.parse(`${from}T00:00:00Z`)) / DAY_MS);

/**
 * The customers who owe the shop, the oldest due first: [{ customer, due, since, lastPayment,
 * daysSincePayment }]. `since` is the date of the oldest bill not yet covered (payments and
 * returns settle the oldest first; '' for an opening balance still owed); `lastPayment` the date
 * of the last payment ('' for none) and `daysSincePayment` the days from it to `day` (null for none).
 */
export function duesList(doc, day, dueOf) {
  const byCustomer = new Map();
  const acc = (id) => {
    let a = byCustomer.get(id);
    if (!a) byCustomer.set(id, a = { debits: [], credit: 0, last: '' });
    return a;
  };
  for (const s of list(doc, 'sales')) {
    if (!s.customerId || s.status === CANCELLED) continue;
    const d = saleDue(s);
    if (d > 0) acc(s.customerId).debits.push([String(s.date ?? ''), d]);
    else if (d < 0) acc(s.customerId).credit -= d;
  }
  for (const p of list(doc, 'payments')) {
    if (p.type !== 'customer' || !p.partyId) continue;
    const a = acc(p.partyId);
    a.credit += num(p.amount);
    if (String(p.date ?? '') > a.last) a.last = String(p.date ?? '');
  }
  for (const r of list(doc, 'returns')) {
    if (r.type === 'customer' && r.partyId && returnSettle(r) === 'balance') acc(r.partyId).credit += num(r.amount);
  }
  const out = [];
  for (const c of list(doc, 'customers')) {
    const due = dueOf(c.id);
    if (!(due > 0)) continue;
    const a = byCustomer.get(c.id) || { debits: [], credit: 0, last: '' };
    const debits = [['', num(c.openingBalance)], ...a.debits.sort((x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : 0))];
    let left = a.credit;
    let since = '';
    for (const [date, amount] of debits) {
      if (amount <= 0) continue;
      if (left >= amount) { left -= amount; continue; }
      since = date;
      break;
    }
    out.push({ customer: c, due, since, lastPayment: a.last, daysSincePayment: a.last ? daysBetween(a.last, day) : null });
  }
  out.sort((x, y) => (x.since < y.since ? -1 : x.since > y.since ? 1 : y.due - x.due));
  return out;
}

/** The phone number as wa.me takes it: digits only, a Bangladeshi 01… number with 88 in front. */
export function waNumber(phone) {
  const d = String(phone ?? '').replace(/[০-৯]/g, (c) => String(c.charCodeAt(0) - 0x09E6)).replace(/\D/g, '');
  if (/^01\d{9}$/.test(d)) return `88${d}`;
  return d;
}

/** The prepared message link of a statement: the balance and the last payment; nothing is sent by itself. */
export function shareLink(phone, text) {
  return `https://wa.me/${waNumber(phone)}?text=${encodeURIComponent(text)}`;
}

// ---- the dues list of a page that holds only recent records ------------------------------------------
//
// A customer's due (the kept figures) is the sum of the newest bills not yet covered: payments and
// returns settle the oldest first, so the oldest bill not covered is the one at which the bills
// counted from the newest back first reach the due (less a negative opening balance; a positive
// one is the oldest debt, dated ''). The bills held since `heldFrom()` answer most customers; a
// customer whose held bills do not reach the due, or who paid nothing since, needs the older
// facts: its older bills left due and its last older payment, fetched once (`duesFacts`) and kept
// until an older record changes.

const DUES_LISTS = ['sales', 'payments', 'returns'];
const paisa = (x) => Math.round(x * 100);
const isOld = (r, from) => Boolean(r) && !(typeof r.date === 'string' && r.date >= from);

// Customer id -> { debits: [[date, amount]] (older bills left due), last: the last older payment's date }.
let older = { doc: null, from: null, facts: new Map() };
// An older record changed, or a record the page did not hold removed (its date unknown here).
watch((k, before, after) => {
  if (older.from === null || !DUES_LISTS.includes(k)) return;
  if (before.some((r) => isOld(r, older.from)) || isOld(after, older.from) || (!before.length && !after)) older.facts = new Map();
});

function olderFacts(doc, from) {
  if (older.doc !== doc || older.from !== from) older = { doc, from, facts: new Map() };
  return older.facts;
}

/**
 * duesList's answer from the records held since `from` and the older facts known (`facts`, customer
 * id -> { debits, last }): { list, missing } where `missing` names the customers whose older facts
 * are needed (their entries then stand on what is held). Exactly duesList's answer when nothing is
 * missing.
 */
export function heldDuesList(doc, day, dueOf, from, facts = new Map()) {
  const held = new Map();
  const acc = (id) => {
    let a = held.get(id);
    if (!a) held.set(id, a = { debits: [], undated: [], last: '' });
    return a;
  };
  for (const s of list(doc, 'sales')) {
    if (!s.customerId || s.status === CANCELLED || (typeof s.date === 'string' && s.date < from)) continue;
    const d = saleDue(s);
    if (d > 0) (typeof s.date === 'string' ? acc(s.customerId).debits : acc(s.customerId).undated).push([String(s.date ?? ''), d]);
  }
  for (const p of list(doc, 'payments')) {
    if (p.type !== 'customer' || !p.partyId || !(typeof p.date === 'string' && p.date >= from)) continue;
    const a = acc(p.partyId);
    if (p.date > a.last) a.last = p.date;
  }
  const newestFirst = (x, y) => (x[0] > y[0] ? -1 : x[0] < y[0] ? 1 : 0);
  const out = [];
  const missing = [];
  for (const c of list(doc, 'customers')) {
    const due = dueOf(c.id);
    if (!(due > 0)) continue;
    const a = held.get(c.id) || { debits: [], undated: [], last: '' };
    const f = facts.get(c.id);
    const opening = num(c.openingBalance);
    const target = paisa(opening > 0 ? due : due - opening);
    const sum = new Sum();
    let since = null;
    const walk = (debits) => {
      for (const [date, amount] of debits) {
        if (paisa(sum.add(amount).value()) >= target) { since = date; return; }
      }
    };
    walk(a.debits.sort(newestFirst));
    let oldest = a.debits.length ? a.debits[a.debits.length - 1][0] : null;
    if (since === null && f) {
      const rest = [...f.debits.sort(newestFirst), ...a.undated];
      walk(rest);
      if (rest.length) oldest = rest[rest.length - 1][0];
      // Never reached: the oldest debt is not covered (the opening balance, else the oldest bill).
      if (since === null) since = opening > 0 ? '' : (oldest ?? '');
    }
    const last = a.last || (f ? f.last : '');
    if (since === null || (!a.last && !f)) missing.push(c.id);
    out.push({ customer: c, due, since: since ?? oldest ?? '', lastPayment: last, daysSincePayment: last ? daysBetween(last, day) : null });
  }
  out.sort((x, y) => (x.since < y.since ? -1 : x.since > y.since ? 1 : y.due - x.due));
  return { list: out, missing };
}

/**
 * The dues list of the shop in memory ({ list, missing }, heldDuesList's answer): duesList's while
 * every record is held, else from the records held and the older facts fetched so far.
 */
export function currentDues(doc, day, dueOf = figures(doc, day).customerDueOf) {
  if (holdsDues()) return { list: duesList(doc, day, dueOf), missing: [] };
  const from = heldFrom();
  return heldDuesList(doc, day, dueOf, from, olderFacts(doc, from));
}

// While every record is held nothing is missing, and nothing is worked out to say so.
const holdsDues = () => heldFrom() === null || holdsAll(DUES_LISTS);

/** True when the dues list of `doc` needs no older facts it does not have. */
export const duesReady = (doc, day, dueOf) => holdsDues() || !currentDues(doc, day, dueOf).missing.length;

/**
 * Fetches the older facts of the dues list that the records held do not answer (a promise of
 * true when nothing was missing). Nothing is fetched while every record is held.
 */
export async function duesFacts(doc, day, dueOf) {
  if (holdsDues()) return true;
  const { missing } = currentDues(doc, day, dueOf);
  if (!missing.length) return true;
  const from = heldFrom();
  const facts = olderFacts(doc, from);
  const to = addDays(from, -1);
  const [sales, payments] = await Promise.all([
    recordsWhere('sales', { to, where: { customerId: missing } }),
    recordsWhere('payments', { to, where: { partyId: missing, type: 'customer' } }),
  ]);
  const got = new Map(missing.map((id) => [id, { debits: [], last: '' }]));
  for (const s of sales) {
    if (s.status === CANCELLED || !(typeof s.date === 'string' && s.date < from)) continue;
    const d = saleDue(s);
    if (d > 0 && got.has(s.customerId)) got.get(s.customerId).debits.push([s.date, d]);
  }
  for (const p of payments) {
    const g = got.get(p.partyId);
    if (g && typeof p.date === 'string' && p.date < from && p.date > g.last) g.last = p.date;
  }
  // Kept only when no older record changed meanwhile (the facts are then asked again).
  if (olderFacts(doc, from) === facts) for (const [id, g] of got) facts.set(id, g);
  return false;
}

// The dues list of the shop in memory, kept until a record changes (a page drawn again, a list
// scrolled, its rows sorted ask again for nothing): customer id -> its entry and its place.
let duesKept = null;
let changes = 0;
watch(() => { changes++; });
const LISTS_READ = ['customers', 'sales', 'payments', 'returns'];

/** The entries of duesList(doc, day) by customer id, each with `place` (its position); for a page
 *  that holds only recent records, from the records held and the older facts fetched. */
export function duesByCustomer(doc, day) {
  const from = heldFrom();
  const facts = from === null ? null : olderFacts(doc, from);
  const key = [doc, day, changes, from, facts, facts && facts.size, ...LISTS_READ.flatMap((k) => [list(doc, k), list(doc, k).length])];
  if (duesKept && duesKept.key.length === key.length && duesKept.key.every((v, i) => v === key[i])) return duesKept.map;
  const map = new Map();
  currentDues(doc, day).list.forEach((d, place) => map.set(d.customer.id, { ...d, place }));
  duesKept = { key, map };
  return map;
}

// The dues list's order, as a text that sorts (the oldest due first).
defineValues({
  duesOrder: (doc) => {
    const map = duesByCustomer(doc, today());
    return (r) => {
      const d = map.get(r.id);
      return d ? String(d.place).padStart(9, '0') : '';
    };
  },
});
