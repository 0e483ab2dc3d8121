// Numbers, escaping and the bn-BD formats through which every stored value reaches the screen.

const NUMBER = new Intl.NumberFormat('bn-BD', { maximumFractionDigits: 2 });
const DATE = new Intl.DateTimeFormat('bn-BD', { day: '2-digit', month: 'short', year: 'numeric' });

/**
 * v as a number: a false-like value (missing, null, '', 0, false, NaN) gives 0; anything else goes
 * through Number(), so a text that is not a number gives NaN, which then shows in every sum.
 */
export function num(v) {
  return v ? Number(v) : 0;
}

/** The total of num(f(x)) over list, in list order; 0 for an empty or missing list. */
export function sum(list, f) {
  let total = 0;
  if (!Array.isArray(list)) return total;
  for (const x of list) total += num(f(x));
  return total;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&#39;', '"': '&quot;' };

/** v as markup text: the five characters that can end a text or an attribute value are replaced. */
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>'"]/g, (c) => ENTITIES[c]);
}

/** An amount: "৳ " and the bn-BD number with at most two fraction digits (৳ ১,০৫০; ৳ -১২০). */
export function money(v) {
  return `৳ ${NUMBER.format(num(v))}`;
}

/** A quantity: the bn-BD number with at most two fraction digits (১২,৩৪,৫৬৭). */
export function qty(v) {
  return NUMBER.format(num(v));
}

/**
 * A stored YYYY-MM-DD date in the bn-BD form (২৬ সেপ, ২০২৬), read as local midnight so the day
 * shown is the stored day in every time zone; "—" for an empty value. A text that is not a date
 * (only possible in a hand-made document) is shown as it is, escaped, rather than breaking the page.
 */
export function fmtDate(v) {
  if (!v) return '—';
  const key = String(v);
  let shown = DATES.get(key);
  if (shown === undefined) {
    const d = new Date(`${key}T00:00:00`);
    shown = Number.isNaN(d.getTime()) ? esc(v) : DATE.format(d);
    // A list of bills shows a few dates many times over: each is formatted once.
    if (DATES.size >= 4096) DATES.clear();
    DATES.set(key, shown);
  }
  return shown;
}
const DATES = new Map();

/** The current calendar date in UTC, YYYY-MM-DD: the date new records propose and "today" compares with. */
export function today() {
  return new Date().toISOString().slice(0, 10);
}

const BN_DIGITS = '০১২৩৪৫৬৭৮৯';

/** Text with its digits 0-9 written as Bengali digits (58.2 MB -> ৫৮.২ MB). */
export function bnDigits(text) {
  return String(text ?? '').replace(/[0-9]/g, (d) => BN_DIGITS[d]);
}

/** A stored time of day (HH:MM) with Bengali digits (১৭:৪৪); empty for an empty value. */
export function fmtTime(v) {
  if (v === null || v === undefined) return '';
  return esc(bnDigits(v));
}

const two = (n) => String(n).padStart(2, '0');

/** The current local time of day, HH:MM on the 24-hour clock. */
export function nowTime() {
  const d = new Date();
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
