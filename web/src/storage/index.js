// Storage of the shop: one contract, two adapters (the host over HTTP in desktop mode, IndexedDB
// in browser mode), chosen once when the script starts. Only the store (store.js) writes through
// it; pages change records through the store.
//
// The adapter contract (hostAdapter, idbAdapter):
//   label                    the storage mode label of the footer
//   desktop                  true for the host
//   read({ onRevision })     -> { doc, revision, figures }: the stored document (null when none)
//                            and its kept figures { at, rows: [[key, value]] } (at: the revision
//                            they are complete at, null when behind; figures null when unread);
//                            both adapters call onRevision(revision) of a stored shop before its
//                            records are read
//   write(batch)             one batch { base, put: [{ list, record }], remove: [{ list, id }],
//                            members: { name: value }, figures: [[key, delta]], figuresReset:
//                            [[key, value]] } in one transaction -> { revision, bytes }; fails with
//                            a ConflictError when the host refuses it (409; a reset made on another
//                            revision than the current)
//   figures()                -> { revision, at, rows }: the kept figures alone
//   replace(doc, base, { restore })   the whole shop -> { revision, bytes }
//   changesSince(revision)   host only: what other windows committed since (else null)
//   storageInfo()            host only: { databaseBytes, freeBytes } (else null)
//   inlinePictures(doc)      a copy of doc with stored pictures inlined as data URLs
import { state } from '../state.js';
import { today } from '../ui/format.js';
import {
  api, hostAdapter, headerRevision, HOST_BODY_LIMIT, ConflictError, ServiceError, measureSpan, PICTURE_PREFIX, pictureDataURL,
} from './host.js';
import { openDB, webLoad, webSave, idbAdapter } from './idb.js';

export { api, openDB, webLoad, webSave, headerRevision, HOST_BODY_LIMIT, ConflictError, ServiceError, measureSpan };

/** Desktop mode: served over http from 127.0.0.1 or localhost, on any port. */
export function isDesktopLocation(loc) {
  return !!loc && loc.protocol === 'http:' && (loc.hostname === '127.0.0.1' || loc.hostname === 'localhost');
}

export const IS_DESKTOP = isDesktopLocation(globalThis.location);

/** The adapter of the mode in force. */
export const adapter = IS_DESKTOP ? hostAdapter : idbAdapter;

/** The label of the mode in force, shown in the footer. */
export const MODE_LABEL = adapter.label;

/** The storage mode label of the footer: "Browser Local Database" until start-up or a save sets it. */
export let storageMode = 'Browser Local Database';

/** Sets the footer's storage mode label (start-up and every save set it to MODE_LABEL). */
export function setStorageMode(label) {
  storageMode = label;
}

/** Reads the stored document: desktop mode GET /api/state (fails on a service error), browser mode IndexedDB. */
export async function storageRead() {
  if (!IS_DESKTOP) return webLoad();
  return (await adapter.read()).doc;
}

/** True for a loaded or restored value that may become the document: it has a settings value. */
export function hasSettings(doc) {
  return !!(doc && doc.settings);
}

const mb = (bytes) => (bytes / 1048576).toFixed(1);

/** The user's text for a failed save, naming its cause. */
export function describeSaveError(err) {
  const head = 'সংরক্ষণ হয়নি: ';
  const tail = ' পরিবর্তনগুলো এখনো শুধু এই উইন্ডোর মেমোরিতে আছে; পরের সফল সংরক্ষণে সব একসাথে জমা হবে। উইন্ডো বন্ধ করার আগে "ব্যাকআপ" নিয়ে রাখুন।';
  const name = err && err.name;
  const status = err && err.status;
  const bytes = err && err.bytes;
  const detail = (err && typeof err.detail === 'string' && err.detail) || '';
  let cause;
  if (name === 'TooLargeError' || status === 413) {
    cause = `একবারে পাঠানো তথ্য অনেক বড়${bytes ? ` (${mb(bytes)} MB)` : ''}; সর্বোচ্চ সীমা ${mb(HOST_BODY_LIMIT)} MB।`;
  } else if (status === 507) {
    cause = 'কম্পিউটারের ডিস্ক পূর্ণ (Local app service error 507)। ডিস্কে জায়গা খালি করে আবার সংরক্ষণ করুন।';
  } else if (status && /read-?only/i.test(detail)) {
    cause = `ডেটা ফোল্ডারে লেখা যাচ্ছে না, সেটি শুধু-পড়ার (read-only) অবস্থায় আছে (Local app service error ${status}: ${detail})।`;
  } else if (status) {
    cause = `লোকাল সার্ভিস ডেটা সংরক্ষণ করতে পারেনি (Local app service error ${status}${detail ? `: ${detail}` : ''})।`;
  } else if (err && err.message === 'IndexedDB unavailable') {
    cause = 'এই ব্রাউজারে IndexedDB পাওয়া যাচ্ছে না (IndexedDB unavailable)।';
  } else if (name === 'QuotaExceededError') {
    cause = 'ব্রাউজারের স্টোরেজ পূর্ণ (QuotaExceededError)। কিছু ছবি মুছে বা ব্যাকআপ নিয়ে জায়গা খালি করুন।';
  } else if (IS_DESKTOP && name === 'TypeError') {
    // fetch fails with a TypeError when the host cannot be reached.
    cause = 'লোকাল সার্ভিসের সাথে যোগাযোগ হয়নি (অ্যাপটি বন্ধ হয়ে গেছে কি?)।';
  } else {
    cause = `ডেটাবেস লেখা যায়নি (${(err && (err.message || name)) || 'unknown error'})।`;
  }
  return head + cause + tail;
}

// ---- backup ------------------------------------------------------------------------------------

/** The backup file name of a date (YYYY-MM-DD; the current UTC date unless given). */
export function backupName(day = today()) {
  return `garments-shop-backup-${day}.json`;
}

/**
 * The backup file's text: the document in memory as JSON indented by two spaces, with every
 * stored picture inlined as a data URL, so the one file restores in either mode and in earlier
 * versions.
 */
export async function backupText(doc = state) {
  return JSON.stringify(await adapter.inlinePictures(doc), null, 2);
}

const PHOTO_KEYS = ['photo', 'logo'].map((k) => new TextEncoder().encode(k));
const ADDRESS = new TextEncoder().encode(`"${PICTURE_PREFIX}`);
const isSpace = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;
const QUOTE = 0x22;

// The end (one past the closing quote) of a stored picture's address starting at `at` (its
// opening quote), when it is the value of a member "photo" or "logo"; else -1. Inside a JSON
// string every quote is escaped, so the key's closing quote right after its last letter and the
// value's opening quote after the colon are the text's own, never a record's characters.
function addressEnd(bytes, at) {
  for (let k = 0; k < ADDRESS.length; k++) if (bytes[at + k] !== ADDRESS[k]) return -1;
  let i = at - 1;
  while (i >= 0 && isSpace(bytes[i])) i--;
  if (bytes[i] !== 0x3a) return -1; // ':'
  i--;
  while (i >= 0 && isSpace(bytes[i])) i--;
  if (bytes[i] !== QUOTE) return -1;
  const keyEnd = i;
  if (!PHOTO_KEYS.some((key) => keyEnd - key.length - 1 >= 0 && bytes[keyEnd - key.length - 1] === QUOTE
    && key.every((b, j) => bytes[keyEnd - key.length + j] === b))) return -1;
  for (let j = at + ADDRESS.length; j < bytes.length; j++) {
    const b = bytes[j];
    if (b === QUOTE) return j + 1;
    // An address is letters, digits and a few marks; anything else is no address of ours.
    if (!((b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x2e || b === 0x2d || b === 0x5f)) return -1;
  }
  return -1;
}

/**
 * The stored document's bytes with every stored picture's address (a product's photo, the logo)
 * replaced by the picture's data URL, as parts of a Blob: nothing of the document is decoded or
 * parsed, so a shop of years costs its bytes and no objects. `dataURL(address)` reads a picture.
 */
export async function inlineStoredPictures(bytes, dataURL = pictureDataURL) {
  const parts = [];
  const urls = new Map();
  let from = 0;
  // Slashes are rare in a shop's records: each is looked at as the start of an address.
  for (let slash = bytes.indexOf(ADDRESS[1]); slash !== -1; slash = bytes.indexOf(ADDRESS[1], slash + 1)) {
    const at = slash - 1;
    const end = at >= 0 && bytes[at] === QUOTE ? addressEnd(bytes, at) : -1;
    if (end === -1) continue;
    const address = new TextDecoder().decode(bytes.subarray(at + 1, end - 1));
    if (!urls.has(address)) urls.set(address, await dataURL(address));
    parts.push(bytes.subarray(from, at + 1), urls.get(address));
    from = end - 1;
    slash = end - 1;
  }
  parts.push(bytes.subarray(from));
  return new Blob(parts, { type: 'application/json' });
}

/**
 * The backup file of the shop as stored, for a page that does not hold every record: desktop
 * mode the host's document as it keeps it (GET /api/state read as bytes, its stored pictures
 * inlined), browser mode IndexedDB's document, written as backupText writes it. Changes not yet
 * saved are not in it (the caller saves first). Fails when the shop cannot be read.
 */
export async function storedBackup() {
  if (!IS_DESKTOP) {
    const doc = await webLoad();
    if (!hasSettings(doc)) throw new Error('ব্রাউজারের ডেটাবেস থেকে দোকানের তথ্য পড়া যায়নি');
    return new Blob([await backupText(doc)], { type: 'application/json' });
  }
  const res = await fetch('/api/state', { cache: 'no-store' });
  if (!res.ok) throw new ServiceError(res.status);
  return inlineStoredPictures(new Uint8Array(await res.arrayBuffer()));
}

/** Downloads the backup file (a Blob or a text; the document in memory unless given), named by today's date. */
export async function backup(file = backupText()) {
  const body = await file;
  const url = URL.createObjectURL(body instanceof Blob ? body : new Blob([body], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = backupName();
  a.click();
  URL.revokeObjectURL(url);
}

export const BAD_BACKUP = 'সঠিক backup JSON নয়';

/** The text of a chosen file (UTF-8). */
export function readText(file) {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file, 'utf-8');
  });
}
