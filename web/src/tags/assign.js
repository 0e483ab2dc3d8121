// Giving products the shop's own barcodes, in the store: the products changed and the highest
// number ever handed out (settings.barcodeSerial) saved with them by the caller's commit.
import { state } from '../state.js';
import { put, setMember } from '../store.js';
import { newBarcodes, internalSerial } from './codes.js';

const records = (list) => (Array.isArray(list) ? list : []);
const hasBarcode = (p) => String(p.barcode ?? '').trim() !== '';

/** The highest of the shop's barcode numbers handed out so far (kept in the settings). */
export function lastSerial(settings = state.settings) {
  const n = Number(settings && settings.barcodeSerial);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/** A new barcode of the shop that nothing carries yet (the proposal of a new product's form). */
export function proposeBarcode() {
  return newBarcodes(state.products, lastSerial())[0];
}

/** Raises the kept highest number to that of `barcode` when it is one of the shop's own and
 *  above it; true when the settings changed (then saved by the caller's commit). */
export function noteBarcode(barcode) {
  const n = internalSerial(barcode);
  if (n <= lastSerial()) return false;
  state.settings.barcodeSerial = n;
  setMember('settings');
  return true;
}

/**
 * Gives each product of `ids` that has no barcode a new one of the shop, in the order given.
 * Returns the products changed (new records, put into the store; the caller commits).
 */
export function giveBarcodes(ids) {
  const want = new Set(ids);
  const seen = new Set();
  const bare = [];
  for (const p of records(state.products)) {
    if (p && want.has(p.id) && !seen.has(p.id) && !hasBarcode(p)) bare.push(p);
    if (p) seen.add(p.id);
  }
  if (!bare.length) return [];
  const codes = newBarcodes(state.products, lastSerial(), bare.length);
  const changed = bare.map((p, i) => put('products', { ...p, barcode: codes[i] }));
  noteBarcode(codes[codes.length - 1]);
  return changed;
}

/** The products without a barcode, in list order. */
export const withoutBarcode = (products = state.products) => records(products).filter((p) => p && !hasBarcode(p));
