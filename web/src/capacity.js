// How safe the shop's stored data is as it grows. Desktop mode: how full the saved document is
// against the host's limit on a saved body (the status panel shows the size; from 80 % a toast,
// once per browser session; from 95 % a lasting warning that says what to do). Browser mode:
// whether the browser granted persistent storage, so that the shop's data is not evicted when
// the disk runs short.
import { state } from './state.js';
import { IS_DESKTOP, saveStatus, HOST_BODY_LIMIT } from './storage/index.js';
import { utf8Length } from './storage/host.js';
import { toast } from './ui/index.js';

export const WARN_SHARE = 0.8;
export const FULL_SHARE = 0.95;
export const WARNED_KEY = 'ravik_garments_shop_capacity_warned_v1';

export const CAPACITY_TOAST = 'সতর্কতা: ডেটা ফাইল সংরক্ষণের সীমার 80% পেরিয়েছে। বড় ছবিগুলো মুছুন বা ছোট ছবি দিন।';
export const CAPACITY_ADVICE = 'ডেটা ফাইল প্রায় পূর্ণ: সীমা পেরোলে কোনো পরিবর্তন আর সংরক্ষণ হবে না। '
  + 'বড় পণ্যের ছবি বা লোগো মুছে দিন বা ছোট ছবি দিয়ে বদলান, আর এখনই একটি ব্যাকআপ নিন।';

/** 'ok' below 80 % of the limit, 'warn' from 80 %, 'full' from 95 %. */
export function capacityLevel(bytes, limit = HOST_BODY_LIMIT) {
  if (bytes >= limit * FULL_SHARE) return 'full';
  if (bytes >= limit * WARN_SHARE) return 'warn';
  return 'ok';
}

/** Whole percent of the limit, rounded down (so "95%" appears only from 95 %). */
export function capacityPercent(bytes, limit = HOST_BODY_LIMIT) {
  return Math.floor((bytes / limit) * 100);
}

/** A short size: "740 KB" below 1 MB, else "3.4 MB" (MB of 1048576 bytes, as the limit is told). */
export function sizeText(bytes) {
  if (bytes < 1048576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** The status panel's line: "ডেটা ফাইল: 3.4 MB / 25 MB (13%)". */
export function capacityLine(bytes, limit = HOST_BODY_LIMIT) {
  const whole = limit % 1048576 === 0 ? `${limit / 1048576} MB` : sizeText(limit);
  return `ডেটা ফাইল: ${sizeText(bytes)} / ${whole} (${capacityPercent(bytes, limit)}%)`;
}

// Size of the document as the next save would send it, until this page has saved once: the
// document loaded at start is the one last saved. Worked out once per document object.
let estimate = null;
let estimateOf = null;
function loadedBytes() {
  if (estimateOf !== state) {
    estimateOf = state;
    try {
      estimate = utf8Length(JSON.stringify(state));
    } catch {
      estimate = null; // too large to serialise at all
    }
  }
  return estimate;
}

/** Size in bytes of the last saved document (the loaded one before any save), or null. */
export function savedDocumentBytes() {
  const bytes = saveStatus().bytes;
  return typeof bytes === 'number' ? bytes : loadedBytes();
}

// ---- browser mode: persistent storage ------------------------------------------------------------

/** Browser mode: null until asked, then 'granted', 'denied' or 'unsupported'. */
export let persistence = null;

/**
 * Asks the browser to keep this origin's storage under storage pressure (navigator.storage.persist),
 * unless it already does. Resolves to 'granted', 'denied' or 'unsupported'; never fails.
 */
export async function requestPersistence(nav = globalThis.navigator) {
  const storage = nav && nav.storage;
  if (!storage || typeof storage.persist !== 'function') {
    persistence = 'unsupported';
    return persistence;
  }
  try {
    const already = typeof storage.persisted === 'function' && (await storage.persisted());
    persistence = already || (await storage.persist()) ? 'granted' : 'denied';
  } catch {
    persistence = 'denied';
  }
  return persistence;
}

const PERSISTENCE_TEXT = {
  granted: 'স্থায়ী স্টোরেজ: চালু — ডিস্কে জায়গা কমলেও ব্রাউজার এই ডেটা মুছবে না।',
  denied: 'স্থায়ী স্টোরেজ: ব্রাউজার অনুমতি দেয়নি — ডিস্কে জায়গা কমলে ব্রাউজার এই ডেটা মুছে ফেলতে পারে; নিয়মিত ব্যাকআপ নিন।',
  unsupported: 'স্থায়ী স্টোরেজ: এই ব্রাউজারে নেই — নিয়মিত ব্যাকআপ নিন।',
};

/** The storage note's line about persistent storage (browser mode). */
export function persistenceText(p = persistence) {
  return PERSISTENCE_TEXT[p] || 'স্থায়ী স্টোরেজ: যাচাই হচ্ছে…';
}

// ---- the status panel ------------------------------------------------------------------------------

/**
 * Markup that the storage note carries after its fixed text: desktop mode the size line (and
 * from 95 % the advice), browser mode the persistent-storage line. Program texts only.
 */
export function storageNoteExtra() {
  if (!IS_DESKTOP) return `<div class="capacity-line">${persistenceText()}</div>`;
  const bytes = savedDocumentBytes();
  if (bytes === null) return '';
  const full = capacityLevel(bytes) === 'full';
  return `<div class="capacity-line">${capacityLine(bytes)}</div>`
    + (full ? `<div class="capacity-warning">⚠ ${CAPACITY_ADVICE}</div>` : '');
}

function warnedThisSession() {
  try {
    return globalThis.sessionStorage?.getItem(WARNED_KEY) === '1';
  } catch {
    return false;
  }
}

function markWarned() {
  try {
    globalThis.sessionStorage?.setItem(WARNED_KEY, '1');
  } catch {
    // without sessionStorage the toast may come again after a reload
  }
}

let warnedHere = false;

/**
 * Desktop mode: the footer's lasting mark from 95 % (clicking it shows the advice), and the toast
 * from 80 %, once per browser session, at the first status update outside the sign-in gate. The toast waits for the running task to end, so that the
 * confirmation toast of the save that crossed the line does not hide it at once.
 */
export function updateCapacityMark() {
  if (!IS_DESKTOP || typeof document === 'undefined') return;
  const bytes = savedDocumentBytes();
  const level = bytes === null ? 'ok' : capacityLevel(bytes);
  const mark = document.getElementById('capacityMark');
  if (mark) {
    mark.classList.toggle('hidden', level !== 'full');
    if (level === 'full') {
      mark.textContent = `⚠ ডেটা ফাইল ${capacityPercent(bytes)}% ভরা`;
      mark.title = CAPACITY_ADVICE;
      mark.onclick = () => window.alert(CAPACITY_ADVICE);
    }
  }
  // Not behind the sign-in gate, where it would pass unseen: the next draw after sign-in shows it.
  const gate = document.getElementById('authGate');
  const gated = gate && !gate.classList.contains('hidden');
  if (level !== 'ok' && !gated && !warnedHere && !warnedThisSession()) {
    warnedHere = true;
    markWarned();
    setTimeout(() => toast(CAPACITY_TOAST), 0);
  }
}
