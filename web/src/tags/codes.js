// Barcode numbers: the shop's own EAN-13 (prefix 2, the range kept for use inside a shop), the
// check digit, and which symbol a product's barcode is printed as. Pure: no DOM, no store.
import { fold } from '../ui/search.js';
import { latinDigits } from '../ui/numbers.js';

/** The first digit of every barcode the shop makes for itself. */
export const INTERNAL_PREFIX = '2';
const SERIAL_DIGITS = 11;
const MAX_SERIAL = 10 ** SERIAL_DIGITS - 1;

/** The check digit of the 11 (UPC-A) or 12 (EAN-13) digits before it. */
export function checkDigit(digits) {
  let total = 0;
  // From the right: the digit next to the check digit weighs 3, the next 1, and so on.
  for (let i = digits.length - 1, w = 3; i >= 0; i--, w = 4 - w) total += Number(digits[i]) * w;
  return String((10 - (total % 10)) % 10);
}

const hasCheck = (t, n) => new RegExp(`^\\d{${n}}$`).test(t) && checkDigit(t.slice(0, -1)) === t.at(-1);

/** True for 13 digits whose last is their check digit. */
export const isEan13 = (text) => hasCheck(String(text ?? ''), 13);
/** True for 12 digits whose last is their check digit. */
export const isUpcA = (text) => hasCheck(String(text ?? ''), 12);

/** The shop's barcode of serial n: "2", n in 11 digits, the check digit. */
export function internalBarcode(n) {
  const body = INTERNAL_PREFIX + String(n).padStart(SERIAL_DIGITS, '0');
  return body + checkDigit(body);
}

/** The serial of one of the shop's barcodes (a valid EAN-13 beginning with 2), else 0. */
export function internalSerial(text) {
  const t = latinDigits(String(text ?? '').trim());
  return t.startsWith(INTERNAL_PREFIX) && isEan13(t) ? Number(t.slice(1, 12)) : 0;
}

const isRecord = (r) => r !== null && typeof r === 'object';

/**
 * `count` new barcodes of the shop, none equal (case and digit script aside) to any code or
 * barcode of `products`: serials above both the highest one among the products and `last` (the
 * highest ever handed out, kept in the settings, so the number of a deleted product is never
 * given to another while its tags may still be on the goods).
 */
export function newBarcodes(products, last, count = 1) {
  const taken = new Set();
  let serial = Number.isSafeInteger(Number(last)) && Number(last) > 0 ? Number(last) : 0;
  for (const p of Array.isArray(products) ? products : []) {
    if (!isRecord(p)) continue;
    for (const v of [p.code, p.barcode]) {
      const f = fold(v);
      if (f) taken.add(f);
    }
    serial = Math.max(serial, internalSerial(p.barcode));
  }
  const out = [];
  while (out.length < count) {
    serial += 1;
    if (serial > MAX_SERIAL) throw new Error('দোকানের বারকোডের নম্বর শেষ');
    const code = internalBarcode(serial);
    if (!taken.has(code)) out.push(code);
  }
  return out;
}

/**
 * How a barcode text is printed: { bcid, text } with bcid 'ean13' (13 digits with a right check
 * digit), 'upca' (12 such digits) or 'code128' (any other printable ASCII, as typed from a maker's
 * tag); Bengali digits are printed as the scanner types them (0-9). null when there is nothing to
 * print or a character a scanner cannot type.
 */
export function symbolOf(barcode) {
  const text = latinDigits(String(barcode ?? '').trim());
  if (!text) return null;
  if (isEan13(text)) return { bcid: 'ean13', text };
  if (isUpcA(text)) return { bcid: 'upca', text };
  if (/^[\x20-\x7e]+$/.test(text) && text.length <= 40) return { bcid: 'code128', text };
  return null;
}

/** The first other product whose barcode is `barcode` (case and digit script aside), or null. */
export function barcodeOwner(products, barcode, exceptId) {
  const f = fold(barcode);
  if (!f) return null;
  for (const p of Array.isArray(products) ? products : []) {
    if (isRecord(p) && p.id !== exceptId && fold(p.barcode) === f) return p;
  }
  return null;
}

/** The refusal of a barcode that another product already carries. */
export const DUPLICATE_BARCODE = 'এই বারকোড আরেকটি পণ্যে আছে';
