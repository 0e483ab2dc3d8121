// Deletes that say what they remove. The confirm names the record (a bill by its number and
// amount, a product by name, size and colour, a party by name and balance). A bill that has
// returns tied to it goes with them or not at all. A customer or supplier that records refer to,
// or that has a balance, is not deleted: the owner is told what refers to it and offered to mark
// it inactive instead (hidden from the pickers, kept in the figures and lists, active again on
// request).
import { state } from '../state.js';
import { put, remove, commit, recordOf, recordById, recordsWhere, holds } from '../store.js';
import { del } from '../ui/edit.js';
import { money, qty, fmtDate } from '../ui/format.js';
import { figures } from '../ledger.js';
import { returnsOfSale, returnsOfPurchase } from './returns.js';
import { returnsOfSaleRecords, returnsOfPurchaseRecords } from '../bill/records.js';

const text = (v) => (v === null || v === undefined ? '' : String(v));
const count = (n) => n.toLocaleString('bn-BD');
const named = (...parts) => parts.map(text).filter((t) => t.trim()).join(' · ');

/** The party's balance in words: "বাকি ৳ ১,৫০০" (owed to the shop, or by it to a supplier),
 *  "অগ্রিম ৳ ২০০" (held for the party), "ব্যালান্স ৳ ০". */
export function balanceText(kind, balance) {
  if (Math.abs(balance) < 0.005) return `ব্যালান্স ${money(0)}`;
  if (balance < 0) return `অগ্রিম ${money(-balance)}`;
  return kind === 'customers' ? `বাকি ${money(balance)}` : `সাপ্লায়ারের পাওনা ${money(balance)}`;
}

const NOUN = { customers: 'ক্রেতা', suppliers: 'সাপ্লায়ার' };

/** What names the record r of list in a confirm (plain text). */
export function recordName(list, r, f = figures()) {
  switch (list) {
    case 'sales': return `বিল ${text(r.invoice)} (${money(r.total)})`;
    case 'purchases': return `ক্রয় ${text(r.invoice)} (${money(r.total)})`;
    case 'products': return `পণ্য "${named(r.name, r.size, r.color)}"`;
    case 'customers': return `ক্রেতা "${text(r.name)}" (${balanceText(list, f.customerDueOf(r.id))})`;
    case 'suppliers': return `সাপ্লায়ার "${text(r.name)}" (${balanceText(list, f.supplierDueOf(r.id))})`;
    case 'employees': return `কর্মচারী "${named(r.name, r.code)}"`;
    case 'expenses': return `খরচ "${text(r.title) || text(r.category)}" (${money(r.amount)}, ${fmtDate(r.date)})`;
    case 'payments': return `পেমেন্ট ${money(r.amount)}${text(r.party) ? `, ${text(r.party)}` : ''} (${fmtDate(r.date)})`;
    case 'returns': return `রিটার্ন "${named(r.product, `${qty(r.qty)} ${text(r.unit)}`)}" (${money(r.amount)})`;
    case 'adjustments': return `স্টক সমন্বয় "${named(r.product, r.size, r.color)}" (${qty(r.qty)} ${text(r.unit)}, ${text(r.reason)}, ${fmtDate(r.date)})`;
    default: return 'তথ্যটি';
  }
}

/** The confirm of deleting record r of list. */
export const deleteQuestion = (list, r, f) => `${recordName(list, r, f)} ডিলিট করবেন?`;

// The record of list with that id: held, else asked of the store (null when gone).
const recordNamed = async (list, id) => recordOf(list, id) || (holds(list, null) ? null : recordById(list, id));

/** Deletes record id of list after a confirm that names it. */
export async function deleteRecord(list, id) {
  const r = recordOf(list, id) || await recordNamed(list, id);
  if (!r) return false;
  return del(list, id, deleteQuestion(list, r));
}

// `tied(r)`: the returns that go with record r (an array, or a promise of one).
async function deleteTied(list, id, tiedOf) {
  const r = await recordNamed(list, id);
  if (!r) return false;
  const tied = await tiedOf(r);
  if (!tied.length) return del(list, id, deleteQuestion(list, r));
  const question = `${recordName(list, r)}-এর সাথে ${count(tied.length)}টি রিটার্ন যুক্ত আছে। বিল ও তার রিটার্ন একসাথে ডিলিট করবেন?`
    + '\n(বাতিল করলে কিছুই ডিলিট হবে না)';
  if (!window.confirm(question)) return false;
  remove(list, id);
  for (const t of tied) remove('returns', t.id);
  try {
    await commit({ message: 'ডিলিট হয়েছে' });
  } catch {
    return false;
  }
  return true;
}

/** Deletes sale id after asking; the returns bound to it or written by it as an exchange go with it. */
export const deleteSale = (id) => deleteTied('sales', id, (s) => (holds('returns', null) ? returnsOfSale(id, state.returns) : returnsOfSaleTied(s)));

/** Deletes purchase id after asking; the supplier returns bound to it go with it. */
export const deletePurchase = (id) => deleteTied('purchases', id, () => (holds('returns', null) ? returnsOfPurchase(id, state.returns) : returnsOfPurchaseRecords(id)));

// The returns bound to sale s or written by it as an exchange (returnsOfSale's rule), from the store.
const returnsOfSaleTied = async (s) => (await returnsOfSaleRecords(s)).filter((r) => r.saleId === s.id || r.exchangeSaleId === s.id);

// ---- parties ---------------------------------------------------------------------------------

const each = (list) => (Array.isArray(list) ? list : []);

/**
 * How many records of doc refer to the party id of kind ('customers' or 'suppliers'), by list:
 * { sales, purchases, payments, returns } (a payment or return by its party of the same kind).
 */
export function partyUses(doc, kind, id) {
  const type = kind === 'customers' ? 'customer' : 'supplier';
  const uses = { sales: 0, purchases: 0, payments: 0, returns: 0 };
  if (kind === 'customers') for (const s of each(doc.sales)) { if (s && s.customerId === id) uses.sales += 1; }
  else for (const p of each(doc.purchases)) { if (p && p.supplierId === id) uses.purchases += 1; }
  for (const p of each(doc.payments)) if (p && p.partyId === id && p.type === type) uses.payments += 1;
  for (const r of each(doc.returns)) if (r && r.partyId === id && r.type === type) uses.returns += 1;
  return uses;
}

/** partyUses of the whole shop: the lists the page does not hold whole are asked of the store. */
export async function partyUsesStored(kind, id) {
  if (['sales', 'purchases', 'payments', 'returns'].every((list) => holds(list, null))) return partyUses(state, kind, id);
  const type = kind === 'customers' ? 'customer' : 'supplier';
  const [bills, payments, returns] = await Promise.all([
    kind === 'customers' ? recordsWhere('sales', { where: { customerId: id } }) : recordsWhere('purchases', { where: { supplierId: id } }),
    recordsWhere('payments', { where: { partyId: id, type } }),
    recordsWhere('returns', { where: { partyId: id, type } }),
  ]);
  return { sales: kind === 'customers' ? bills.length : 0, purchases: kind === 'customers' ? 0 : bills.length, payments: payments.length, returns: returns.length };
}

const USE_NOUNS = [['sales', 'বিক্রয়'], ['purchases', 'ক্রয়'], ['payments', 'পেমেন্ট'], ['returns', 'রিটার্ন']];

/** "১২টি বিক্রয়, ৩টি পেমেন্ট" ('' when nothing refers to the party). */
export function usesText(uses) {
  return USE_NOUNS.filter(([k]) => uses[k] > 0).map(([k, noun]) => `${count(uses[k])}টি ${noun}`).join(', ');
}

/**
 * What deleting party p of kind asks. { question, keep }: keep is false for a party that nothing
 * refers to and whose balance is 0 (the question is the named confirm of the delete); otherwise
 * true, and the question says what refers to it and the balance, and offers to mark it inactive
 * (null for a party already inactive: there is nothing more to offer, only the message).
 */
export function partyDeleteQuestion(kind, p, doc = state, f = figures(doc), counted = partyUses(doc, kind, p.id)) {
  const balance = kind === 'customers' ? f.customerDueOf(p.id) : f.supplierDueOf(p.id);
  const uses = usesText(counted);
  const hasBalance = Math.abs(balance) >= 0.005;
  if (!uses && !hasBalance) return { keep: false, question: deleteQuestion(kind, p, f) };
  const noun = NOUN[kind];
  const why = [uses ? `এর নামে ${uses} আছে` : '', hasBalance ? balanceText(kind, balance) : ''].filter(Boolean).join('; ');
  const lost = hasBalance ? ' ডিলিট করলে এই টাকা সব হিসাব থেকে বাদ পড়ে যাবে।' : ' ডিলিট করলে এসব হিসাব কার নামে তা আর দেখা যাবে না।';
  const head = `${noun} "${text(p.name)}" ডিলিট করা যাবে না: ${why}।${lost}`;
  if (p.inactive) return { keep: true, question: null, message: `${head}\n\n${noun}টি আগে থেকেই নিষ্ক্রিয়।` };
  return {
    keep: true,
    question: `${head}\n\nএর বদলে ${noun}টি নিষ্ক্রিয় করবেন? নিষ্ক্রিয় ${noun} বিক্রয়, ক্রয় ও পেমেন্টে বাছাইয়ের তালিকায় আসবে না, `
      + 'কিন্তু হিসাবে ও তালিকায় চিহ্নসহ থাকবে; পরে আবার সক্রিয় করা যাবে।',
  };
}

async function markActive(kind, p, active, message) {
  const next = { ...p };
  if (active) delete next.inactive;
  else next.inactive = true;
  put(kind, next);
  try {
    await commit({ message });
  } catch {
    return false;
  }
  return true;
}

/**
 * The delete of a customer or supplier: one that nothing refers to and whose balance is 0 is
 * deleted after the named confirm; any other is kept, and marked inactive when the owner
 * accepts. Resolves to 'deleted', 'inactive' or false (declined, or the save failed).
 */
export async function deleteParty(kind, id) {
  const p = recordOf(kind, id);
  if (!p) return false;
  const ask = partyDeleteQuestion(kind, p, state, figures(), await partyUsesStored(kind, id));
  if (!ask.keep) return (await del(kind, id, ask.question)) ? 'deleted' : false;
  if (!ask.question) {
    window.alert(ask.message);
    return false;
  }
  if (!window.confirm(ask.question)) return false;
  return (await markActive(kind, p, false, `${NOUN[kind]} নিষ্ক্রিয় করা হয়েছে`)) ? 'inactive' : false;
}

/** Makes an inactive party active again (offered by the pickers once more). */
export async function activateParty(kind, id) {
  const p = recordOf(kind, id);
  if (!p || !p.inactive) return false;
  return markActive(kind, p, true, `${NOUN[kind]} আবার সক্রিয় করা হয়েছে`);
}
