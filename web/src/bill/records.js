// The records a bill's form, print or delete needs beyond the bill itself (its returns, the other
// lines of a supplier's bill, the bill an exchange takes goods back from, the numbers in use),
// asked through the store: from memory while the page holds the lists whole (answered at once),
// else from the store that keeps the shop.
import { state, nextInvoice } from '../state.js';
import { holds, recordsWhere, recordsNumbered, storedQuery } from '../store.js';
import { toast, hideToast } from '../ui/toast.js';

const isRecord = (r) => r !== null && typeof r === 'object';

// The records of several answers, each once (the first answer's place kept).
function once(lists) {
  const seen = new Set();
  const out = [];
  for (const r of lists.flat()) {
    if (!isRecord(r) || seen.has(r.id)) continue;
    seen.add(r.id);
    out.push(r);
  }
  return out;
}

/** Whether the page holds every record of these lists (nothing need be asked of the store). */
export const allHeld = (...lists) => lists.every((list) => holds(list, null));

/** The returns tied to sale s: bound to it, written by it as an exchange, or bound to no bill and
 *  naming its number (earlier versions). Resolves to an array. */
export async function returnsOfSaleRecords(s) {
  const asks = [{ saleId: s.id }, { exchangeSaleId: s.id }];
  if (s.invoice !== undefined && s.invoice !== null && s.invoice !== '') asks.push({ invoice: s.invoice });
  return once(await Promise.all(asks.map((where) => recordsWhere('returns', { where }))));
}

/** The supplier returns bound to purchase id. */
export const returnsOfPurchaseRecords = (id) => recordsWhere('returns', { where: { purchaseId: id } });

/** The records of the supplier's bill that purchase r belongs to: those sharing its billId, else r alone. */
export async function purchaseGroupRecords(r) {
  if (!r.billId) return [r];
  return recordsWhere('purchases', { where: { billId: r.billId } });
}

/** The records of `list` carrying the document number (see store.js recordsNumbered). */
export const numbered = (list, number) => recordsNumbered(list, number);

/**
 * The number a new bill of `list` proposes: one above the highest in use. Numbers grow with time,
 * so the held bills tell it when any carries the prefix; else the store's newest bills.
 */
export async function proposedNumber(prefix, list) {
  const held = Array.isArray(state[list]) ? state[list] : [];
  const fromHeld = nextInvoice(prefix, held);
  if (allHeld(list) || fromHeld !== nextInvoice(prefix, [])) return fromHeld;
  const { records } = await storedQuery(list, { text: prefix, limit: 200 });
  return nextInvoice(prefix, [...held, ...records]);
}

export const LOADING = 'লোড হচ্ছে...';
const LOADING_AFTER_MS = 150;   // a wait shorter than this shows nothing

/**
 * Runs `gather` (which asks the store), with a short "লোড হচ্ছে..." shown when it takes a while,
 * then `open` with what it gave; a failure is told to the owner and nothing opens.
 */
export async function whenGathered(gather, open) {
  const shown = setTimeout(() => toast(LOADING), LOADING_AFTER_MS);
  let got;
  try {
    got = await gather();
  } catch (err) {
    failed(err);
    return null;
  } finally {
    clearTimeout(shown);
    hideToast(LOADING);
  }
  return open(got);
}

const failed = (err) => window.alert(`তথ্য আনা যায়নি: ${err && err.message ? err.message : err}`);

/**
 * The questions a form asks of the store one after another (a search as one types, a bill
 * picked): `ask(promise, use)` runs use(answer) unless a newer question was asked meanwhile or
 * the form is gone (`alive()`); `after(fn)` runs fn once the question under way is answered (at
 * once when none is). A failed question is told to the owner unless `quiet`.
 */
export function questions(alive) {
  let asked = 0;
  let under = null;
  return {
    ask(promise, use, { quiet = false } = {}) {
      const mine = ++asked;
      const p = promise.then((answer) => { if (mine === asked && alive()) use(answer); }, (err) => { if (!quiet) failed(err); })
        .finally(() => { if (under === p) under = null; });
      under = p;
      return p;
    },
    after(fn) {
      if (under) under.then(fn);
      else fn();
    },
  };
}
