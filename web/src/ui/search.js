// Finding products as a cashier types: by name, code, barcode, size or colour, in Bengali or
// Latin letters, Bengali or Latin digits. A barcode scanner types like a keyboard, so a
// product's code or barcode typed in full is an exact hit.
import { latinDigits } from './numbers.js';

/** Text as the search compares it: NFC, lower case, Bengali digits as 0-9, spaces collapsed. */
export function fold(text) {
  return latinDigits(String(text ?? '').normalize('NFC').toLowerCase()).replace(/\s+/g, ' ').trim();
}

const isRecord = (r) => r !== null && typeof r === 'object';

// The folded texts of each product object. An edited product is a new object (upsert replaces
// it), so a product's texts are folded once, not at every opening of the counter.
const folded = new WeakMap();
function textsOf(p) {
  let t = folded.get(p);
  if (!t) {
    t = { hay: ` ${fold([p.name, p.code, p.barcode, p.size, p.color].join(' '))}`, code: fold(p.code), barcode: fold(p.barcode) };
    folded.set(p, t);
  }
  return t;
}

/**
 * A search over products (the list as it is now; build a new index after a change).
 *   exact(text)        the product whose code or barcode is text in full (case and digit script
 *                      aside), code before barcode, the first in list order; else null
 *   find(text, limit)  products holding every word of text in their name, code, barcode, size
 *                      or colour; the exact one first, then words matched at a word's start
 *                      before words matched inside, list order otherwise; at most limit
 */
export function productIndex(products) {
  const entries = [];
  const byCode = new Map();
  const byBarcode = new Map();
  for (const p of Array.isArray(products) ? products : []) {
    if (!isRecord(p)) continue;
    const { hay, code, barcode } = textsOf(p);
    entries.push({ p, hay });
    if (code && !byCode.has(code)) byCode.set(code, p);
    if (barcode && !byBarcode.has(barcode)) byBarcode.set(barcode, p);
  }
  const exact = (text) => {
    const q = fold(text);
    if (!q) return null;
    return byCode.get(q) || byBarcode.get(q) || null;
  };
  const find = (text, limit = 12) => {
    const words = fold(text).split(' ').filter(Boolean);
    if (!words.length) return [];
    const top = exact(text);
    const starts = [];
    const inside = [];
    for (const e of entries) {
      if (e.p === top) continue;
      let atStart = true;
      let all = true;
      for (const w of words) {
        const i = e.hay.indexOf(w);
        if (i < 0) { all = false; break; }
        if (e.hay[i - 1] !== ' ' && !e.hay.includes(` ${w}`)) atStart = false;
      }
      if (!all) continue;
      (atStart ? starts : inside).push(e.p);
      if (starts.length >= limit) break;
    }
    const hits = top ? [top, ...starts, ...inside] : [...starts, ...inside];
    return hits.slice(0, limit);
  };
  return { exact, find, size: entries.length };
}

// Stored texts come in more than one spelling of the same characters: য় is one character
// (U+09DF) or য and a nukta (U+09AF U+09BC), ড় likewise. Unicode calls such spellings canonically
// equivalent; both normalize to one form. Values repeat (a category, a unit), so each distinct
// text that is not plain ASCII is normalized once.
const canonicals = new Map();
const ASCII = /^[\x00-\x7f]*$/;

/** The text as canonical equivalence compares it (NFD); null and undefined as the empty text. */
export function canonical(v) {
  const t = v === null || v === undefined ? '' : String(v);
  if (ASCII.test(t)) return t;
  let c = canonicals.get(t);
  if (c === undefined) {
    c = t.normalize('NFD');
    if (canonicals.size >= 10000) canonicals.clear();
    canonicals.set(t, c);
  }
  return c;
}

/** True when a and b are the same text, in whichever spelling each is stored. */
export function sameText(a, b) {
  return a === b || canonical(a) === canonical(b);
}
