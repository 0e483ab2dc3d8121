// Storage of the state document: one contract, two adapters (the host over HTTP in desktop mode,
// IndexedDB in browser mode), chosen once when the script starts. Nothing else in the application
// touches storage: pages change `state` and call persist().
//
// Saves are serialised: while one is under way, later calls wait, and the next write sends the
// document as it is then, carrying every change made meanwhile. Each caller's promise settles
// with the outcome of the write that carries its change.
//
// A failed save keeps the change in memory (the next successful save stores it) and is made
// visible: an alert naming the cause, the save status (saveStatus() and the "gs:save-status"
// event on window) that the status panel shows until a save succeeds, and a warning when the
// page is left while changes are unsaved.
import { state, setState, normalize } from '../state.js';
import { hooks } from '../hooks.js';
import { today } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { api, hostAdapter, HOST_BODY_LIMIT } from './host.js';
import { openDB, webLoad, webSave, idbAdapter } from './idb.js';

export { api, openDB, webLoad, webSave, HOST_BODY_LIMIT };

/** Desktop mode: served over http from 127.0.0.1 or localhost, on any port. */
export function isDesktopLocation(loc) {
  return !!loc && loc.protocol === 'http:' && (loc.hostname === '127.0.0.1' || loc.hostname === 'localhost');
}

export const IS_DESKTOP = isDesktopLocation(globalThis.location);

const adapter = IS_DESKTOP ? hostAdapter : idbAdapter;

/** The label of the mode in force, shown in the footer. */
export const MODE_LABEL = adapter.label;

/** The storage mode label of the footer: "Browser Local Database" until start-up or a save sets it. */
export let storageMode = 'Browser Local Database';

/** Sets the footer's storage mode label (start-up sets it to MODE_LABEL). */
export function setStorageMode(label) {
  storageMode = label;
}

/** Reads the stored document: desktop mode GET /api/state (fails on a service error), browser mode webLoad(). */
export function storageRead() {
  return adapter.read();
}

/** True for a loaded or restored value that may become the document: it has a settings value. */
export function hasSettings(doc) {
  return !!(doc && doc.settings);
}

// ---- save status -------------------------------------------------------------------------------

let lastError = null;      // the error of the latest failed save, until a save succeeds
let lastMessage = '';      // its text for the user
let savedBytes = null;     // size of the document last saved (JSON text, UTF-8), null before any
let running = false;       // the save loop is active (one at a time)
let writing = false;       // a write is under way
let waiting = null;        // callers whose change goes out with the next write: [{ resolve, reject }]

/**
 * The save status for the status panel: saved is false from a failed save until a save succeeds;
 * error and message describe that failure; bytes is the size of the last saved document;
 * pending is true while a save is under way or waiting.
 */
export function saveStatus() {
  return {
    saved: lastError === null,
    error: lastError,
    message: lastMessage,
    bytes: savedBytes,
    pending: writing || waiting !== null,
  };
}

/** True while some change is not yet stored (a failed save, or a save under way or waiting). */
export function hasUnsavedChanges() {
  return lastError !== null || writing || waiting !== null;
}

const mb = (bytes) => (bytes / 1048576).toFixed(1);

/** The user's text for a failed save, naming its cause. */
export function describeSaveError(err) {
  const head = 'সংরক্ষণ হয়নি: ';
  const tail = ' পরিবর্তনগুলো এখনো শুধু এই উইন্ডোর মেমোরিতে আছে; পরের সফল সংরক্ষণে সব একসাথে জমা হবে। উইন্ডো বন্ধ করার আগে "ব্যাকআপ" নিয়ে রাখুন।';
  const name = err && err.name;
  const status = err && err.status;
  const bytes = err && err.bytes;
  let cause;
  // The host answers 400 both for a body over its limit and for one that is not JSON; the
  // documents sent here are always JSON, so a 400 on a large body is the size limit.
  const large = !bytes || bytes > HOST_BODY_LIMIT * 0.8;
  if (name === 'TooLargeError' || status === 413 || (status === 400 && large)) {
    cause = `ডেটা ফাইলটি অনেক বড়${bytes ? ` (${mb(bytes)} MB)` : ''}; সর্বোচ্চ সীমা ${mb(HOST_BODY_LIMIT)} MB। কিছু পণ্যের ছবি বা লোগো মুছে বা ছোট করে আবার চেষ্টা করুন।`;
  } else if (status) {
    cause = `লোকাল সার্ভিস ডেটা সংরক্ষণ করতে পারেনি (Local app service error ${status})।`;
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

function announce() {
  const w = globalThis.window;
  if (w && typeof w.dispatchEvent === 'function' && typeof w.CustomEvent === 'function') {
    w.dispatchEvent(new w.CustomEvent('gs:save-status', { detail: saveStatus() }));
  }
}

function showAlert(text) {
  const w = globalThis.window;
  if (w && typeof w.alert === 'function') w.alert(text);
}

function recordFailure(err, quiet) {
  const message = describeSaveError(err);
  // Alert once per cause: the first failure after a success, or a failure for another reason.
  // Further failures of the same kind stay visible in the status panel without a new dialog.
  const repeat = lastError !== null && message === lastMessage;
  lastError = err;
  lastMessage = message;
  if (!quiet && !repeat) showAlert(message);
  announce();
}

function recordSuccess(bytes) {
  lastError = null;
  lastMessage = '';
  savedBytes = bytes;
  announce();
}

if (globalThis.window && typeof globalThis.window.addEventListener === 'function') {
  globalThis.window.addEventListener('beforeunload', (event) => {
    if (!hasUnsavedChanges()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

async function pump() {
  running = true;
  try {
    while (waiting) {
      const callers = waiting;
      waiting = null;
      normalize();
      storageMode = adapter.label;
      let outcome;
      writing = true;
      try {
        outcome = { ok: true, value: await adapter.write(state) };
      } catch (err) {
        outcome = { ok: false, err };
      }
      writing = false;
      if (outcome.ok) {
        recordSuccess(outcome.value.bytes);
        let refreshError = null;
        try {
          hooks.updateStatusUI();
        } catch (err) {
          refreshError = err;
        }
        for (const c of callers) {
          if (refreshError) c.reject(refreshError);
          else c.resolve(true);
        }
      } else {
        recordFailure(outcome.err, callers.every((c) => c.quiet));
        for (const c of callers) c.reject(outcome.err);
      }
    }
  } finally {
    running = false;
    writing = false;
  }
}

function save(quiet) {
  // Repair at the call too, so that a caller that reads the document right after sees it whole.
  normalize();
  return new Promise((resolve, reject) => {
    if (!waiting) waiting = [];
    waiting.push({ resolve, reject, quiet });
    if (!running) pump();
  });
}

/**
 * Saves the whole document: normalize, write through the mode's adapter, then updateStatusUI().
 * Resolves true when the write that carries this call's change succeeded; fails with that
 * write's error ("Local app service error <status>", the network error, "IndexedDB unavailable"
 * or the database's error) after reporting it to the user.
 */
export function persist() {
  return save(false);
}

// ---- backup and restore ------------------------------------------------------------------------

/** The backup file name of the current UTC date. */
export function backupName() {
  return `garments-shop-backup-${today()}.json`;
}

/** Downloads the document in memory as indented JSON, named by today's date. */
export function backup() {
  const text = JSON.stringify(state, null, 2);
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = backupName();
  a.click();
  URL.revokeObjectURL(url);
  toast('ব্যাকআপ ডাউনলোড হয়েছে');
}

export const BAD_BACKUP = 'সঠিক backup JSON নয়';

function readText(file) {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file, 'utf-8');
  });
}

/**
 * Restores from a chosen backup file (the restore input's change handler): the file's document
 * replaces the one in memory whole, is repaired and saved, and the frame and page are drawn again
 * ("রিস্টোর সম্পন্ন"). A file that is not JSON or has no settings changes nothing and alerts
 * "সঠিক backup JSON নয়". When the save fails, the restored document stays in memory, unsaved,
 * and the alert names the save's cause (the file itself was fine). Resolves true on success.
 */
export async function restoreFile(file) {
  if (!file) return false;
  let doc;
  try {
    doc = JSON.parse(await readText(file));
  } catch {
    showAlert(BAD_BACKUP);
    return false;
  }
  if (!hasSettings(doc)) {
    showAlert(BAD_BACKUP);
    return false;
  }
  setState(doc);
  normalize();
  try {
    await save(true);
  } catch (err) {
    showAlert(describeSaveError(err));
    return false;
  }
  try {
    hooks.applySettings();
    hooks.renderPage();
    toast('রিস্টোর সম্পন্ন');
  } catch {
    showAlert(BAD_BACKUP);
    return false;
  }
  return true;
}
