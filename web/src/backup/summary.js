// What a shop holds, told in Bengali before a restore replaces it or the empty start clears it:
// the shop's name, the number of records of each list, the newest sale's date. Pure.
import { ARRAYS } from '../state.js';
import { qty, fmtDate } from '../ui/format.js';

/** { name, counts: { list: n }, newestSale: 'YYYY-MM-DD' | '' } of a document. */
export { shopSummary } from '../storage/backup-scan.js';

/** The lists named in a summary, in the order told, with the noun of one record. */
export const COUNTED = [
  ['sales', 'বিল'], ['products', 'পণ্য'], ['customers', 'ক্রেতা'], ['suppliers', 'সরবরাহকারী'],
  ['purchases', 'ক্রয়'], ['returns', 'রিটার্ন'], ['payments', 'পেমেন্ট'], ['employees', 'কর্মচারী'], ['expenses', 'খরচ'],
];

/** "১২০টি বিল, ৩০টি পণ্য, ..." (lists without records left out); "কোনো রেকর্ড নেই" when all are empty. */
export function countsText(summary) {
  const parts = COUNTED.filter(([list]) => summary.counts[list] > 0).map(([list, noun]) => `${qty(summary.counts[list])}টি ${noun}`);
  return parts.length ? parts.join(', ') : 'কোনো রেকর্ড নেই';
}

function described(summary) {
  return `দোকান: ${summary.name || '(নাম নেই)'}\n${countsText(summary)}\nসর্বশেষ বিল: ${summary.newestSale ? fmtDate(summary.newestSale) : 'নেই'}`;
}

/** The question asked before a backup file replaces the shop. */
export function restoreQuestion(incoming, current, { undoable = false } = {}) {
  return `এই ব্যাকআপ ফাইলে আছে:\n${described(incoming)}\n\n`
    + `রিস্টোর করলে বর্তমান দোকানের সব তথ্য এর জায়গায় যাবে:\n${described(current)}\n\n`
    + (undoable ? 'বর্তমান অবস্থা একটি স্ন্যাপশটে রাখা হবে; সেটিংস পাতা থেকে রিস্টোর ফেরানো যাবে।\n' : '')
    + 'রিস্টোর করবেন?';
}

/** The question asked before the empty start: it names what goes and what stays. */
export function emptyQuestion(current, { undoable = false } = {}) {
  return `খালি দোকান দিয়ে শুরু করবেন?\n\nমুছে যাবে: ${countsText(current)}।\n`
    + 'থাকবে: দোকানের সেটিংস, অ্যাকাউন্ট ও এই লগইন।\n'
    + (undoable ? 'আগের অবস্থা একটি স্ন্যাপশটে রাখা হবে; সেটিংস পাতা থেকে ফেরানো যাবে।' : 'আগে একটি ব্যাকআপ নিয়ে রাখুন; এটি ফেরানো যাবে না।');
}

/** The document with every record removed: each list empty, settings and every other member kept. */
export function emptyShop(doc) {
  const out = {};
  for (const [key, value] of Object.entries(doc)) out[key] = Array.isArray(value) ? [] : value;
  for (const list of ARRAYS) out[list] = [];
  return out;
}
