// How safe the shop's stored data is as it grows. Desktop mode: the size of the shop's database
// and the free space of the disk that holds it (GET /api/storage, asked at start and after saves,
// never by serialising the document); when the disk runs short, a toast once per browser session,
// and when it is nearly full a lasting warning that says what to do. Browser mode: whether the
// browser granted persistent storage, so that the shop's data is not evicted when the disk runs
// short.
import { IS_DESKTOP, adapter } from './storage/index.js';
import { toast, bnDigits } from './ui/index.js';

const MIB = 1048576;
/** Free disk space below which the toast warns (or below twice the database, when that is more). */
export const WARN_FREE = 1024 * MIB;
/** Free disk space below which the lasting warning shows. */
export const FULL_FREE = 200 * MIB;
export const WARNED_KEY = 'ravik_garments_shop_capacity_warned_v1';
/** Saves ask for the sizes again at most this often. */
export const REFRESH_MS = 10000;

export const CAPACITY_TOAST = 'সতর্কতা: কম্পিউটারের ডিস্কে খালি জায়গা কমে আসছে। ডিস্ক পূর্ণ হলে কোনো পরিবর্তন আর সংরক্ষণ হবে না; অপ্রয়োজনীয় ফাইল মুছে জায়গা খালি করুন।';
export const CAPACITY_ADVICE = 'ডিস্ক প্রায় পূর্ণ: জায়গা শেষ হলে কোনো পরিবর্তন আর সংরক্ষণ হবে না। '
  + 'এই কম্পিউটারের অপ্রয়োজনীয় ফাইল মুছে জায়গা খালি করুন, আর এখনই একটি ব্যাকআপ নিয়ে অন্য কোথাও রাখুন।';

/** 'ok', 'warn' when free space is short (below 1 GB, or below twice the database), 'full' below 200 MB. */
export function capacityLevel({ databaseBytes = 0, freeBytes } = {}) {
  if (typeof freeBytes !== 'number') return 'ok';
  if (freeBytes < FULL_FREE) return 'full';
  if (freeBytes < Math.max(WARN_FREE, 2 * databaseBytes)) return 'warn';
  return 'ok';
}

/** A short size in Bengali digits: "৭৪০ KB" below 1 MB, "৩.৪ MB" below 1 GB, else "১২.৩ GB". */
export function sizeText(bytes) {
  if (bytes < MIB) return `${bnDigits(Math.max(1, Math.round(bytes / 1024)))} KB`;
  if (bytes < 1024 * MIB) return `${bnDigits((bytes / MIB).toFixed(1))} MB`;
  return `${bnDigits((bytes / (1024 * MIB)).toFixed(1))} GB`;
}

/** The status panel's line: "ডেটাবেস: ৫৮.২ MB · ডিস্কে খালি: ১২০.৪ GB". */
export function capacityLine(info) {
  return `ডেটাবেস: ${sizeText(info.databaseBytes || 0)} · ডিস্কে খালি: ${sizeText(info.freeBytes || 0)}`;
}

/** The latest sizes the host reported ({ databaseBytes, freeBytes }), null before the first answer. */
export let storageInfo = null;
let askedAt = 0;

const shown = (info) => (info ? `${capacityLine(info)} ${capacityLevel(info)}` : '');

/**
 * Desktop mode: asks the host for the database size and the free disk space (at most every
 * REFRESH_MS unless `force`). Resolves to true when what the status panel shows of them changed
 * (so the caller draws it again), else false.
 */
export async function refreshStorageInfo({ force = false } = {}) {
  if (!IS_DESKTOP || typeof adapter.storageInfo !== 'function') return false;
  const now = Date.now();
  if (!force && storageInfo && now - askedAt < REFRESH_MS) return false;
  askedAt = now;
  const before = shown(storageInfo);
  try {
    const info = await adapter.storageInfo();
    if (info && typeof info.freeBytes === 'number') storageInfo = info;
  } catch {
    // Sizes unknown for now; the line keeps the last ones.
  }
  return shown(storageInfo) !== before;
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
 * when the disk is nearly full the advice), browser mode the persistent-storage line. Program
 * texts only.
 */
export function storageNoteExtra() {
  if (!IS_DESKTOP) return `<div class="capacity-line">${persistenceText()}</div>`;
  if (!storageInfo) return '';
  const full = capacityLevel(storageInfo) === 'full';
  return `<div class="capacity-line">${capacityLine(storageInfo)}</div>`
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
 * Desktop mode: the footer's lasting mark when the disk is nearly full (clicking it shows the
 * advice), and the toast when free space runs short, once per browser session, at the first
 * status update outside the sign-in gate. The toast waits for the running task to end, so that the
 * confirmation toast of the save that crossed the line does not hide it at once.
 */
export function updateCapacityMark() {
  if (!IS_DESKTOP || typeof document === 'undefined') return;
  const level = storageInfo ? capacityLevel(storageInfo) : 'ok';
  const mark = document.getElementById('capacityMark');
  if (mark) {
    mark.classList.toggle('hidden', level !== 'full');
    if (level === 'full') {
      mark.textContent = `⚠ ডিস্কে খালি ${sizeText(storageInfo.freeBytes)}`;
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
