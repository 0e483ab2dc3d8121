// Backups that do not depend on the owner's memory, and the time of the last one.
//
// Browser mode, where the browser offers a folder handle (showDirectoryPicker): the owner picks a
// backup folder once (its handle kept in IndexedDB, storage/backup-folder.js), and the first save
// of each day writes the backup file there. A browser that has dropped the folder's permission
// asks again only after a click, so the status panel then offers the button that asks. Elsewhere
// in browser mode, and while no folder is chosen: a reminder when the last backup is older than
// REMIND_AFTER_DAYS. Both modes: the status panel says when the last backup was made.
//
// The backup file: while the page holds every record it is written from the document in memory,
// unsaved changes and all (`backupFile`); a page that holds only recent records saves first and
// writes the shop as stored (the host's document, or IndexedDB's), never from memory alone.
//
// The last backup's time comes from one small function (`setLastBackupSource`); by default the
// time this window's backups were made, kept in localStorage (the backup button's download, a
// file written into the folder). The desktop can point it at the host's snapshots instead.
import { IS_DESKTOP, backupText, backupName, storedBackup } from './storage/index.js';
import { heldFrom, hasUnsavedChanges, commit } from './store.js';
import { idbFolders, writeFile } from './storage/backup-folder.js';
import { esc, fmtDate, fmtTime } from './ui/format.js';
import { toast } from './ui/toast.js';

/** localStorage: { at } the time of the last backup made here, { first } when this browser first
 *  kept the shop without one (the reminder counts from then). ISO texts. */
export const LAST_BACKUP_KEY = 'ravik_garments_shop_last_backup_v1';
export const REMIND_AFTER_DAYS = 7;
const DAY_MS = 86400000;

export const REMINDER = 'ব্যাকআপ নেওয়ার সময় হয়েছে: শেষ ব্যাকআপের পর ৭ দিনের বেশি পেরিয়েছে। '
  + 'ব্রাউজার জায়গা কমলে এই দোকানের তথ্য মুছে ফেলতে পারে; এখনই "ব্যাকআপ" নিন এবং ফাইলটি পেন ড্রাইভ বা অন্য কোথাও রাখুন।';

const two = (n) => String(n).padStart(2, '0');
const localDay = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const validDate = (v) => {
  const d = v instanceof Date ? v : new Date(v ?? NaN);
  return Number.isNaN(d.getTime()) ? null : d;
};

export const UNSAVED_BACKUP = 'কিছু পরিবর্তন এখনো সংরক্ষণ হয়নি; সংরক্ষণ হলে আবার ব্যাকআপ নিন।';

/**
 * The backup file's content (a text or a Blob): while the page holds every record, the document in
 * memory with the changes not yet saved (backupText); else the changes are saved first and the file
 * is the shop as stored (storedBackup). Fails, naming why, when a change cannot be saved.
 */
export async function backupFile() {
  if (heldFrom() === null) return backupText();
  if (hasUnsavedChanges()) {
    try {
      await commit({ quiet: true });
    } catch {
      // Told below.
    }
    if (hasUnsavedChanges()) throw new Error(UNSAVED_BACKUP);
  }
  return storedBackup();
}

/** "১৫ ডিসে, ২০২৬ · ২২:১০" in local time. */
export function backupTimeText(at) {
  return `${fmtDate(localDay(at))} · ${fmtTime(`${two(at.getHours())}:${two(at.getMinutes())}`)}`;
}

/**
 * The keeper of the backups. Everything it touches is given, so tests drive it with a clock and
 * stand-ins: `desktop` (the mode), `now()` (the clock), `local` (localStorage), `folders`
 * ({ get, set } of the kept folder record), `picker` (showDirectoryPicker, absent where the
 * browser has none), `text()` (the backup file's content: a text or a Blob).
 */
export function makeKeeper({
  desktop = IS_DESKTOP,
  now = () => new Date(),
  local = globalThis.localStorage,
  folders = idbFolders(),
  picker = globalThis.showDirectoryPicker,
  text = backupFile,
} = {}) {
  let folder = null; // { handle, name, day, at }
  let blocked = ''; // why the folder cannot be written now ('' when it can)
  let last = null; // Date of the last backup, from the source
  let source = null; // async (keptHere) => Date | null; null: the time kept in localStorage
  let running = null;
  const keeper = { onChange: () => {} };

  const readLocal = () => {
    try {
      const v = JSON.parse(local?.getItem(LAST_BACKUP_KEY) ?? 'null');
      return v && typeof v === 'object' ? v : {};
    } catch {
      return {};
    }
  };
  const writeLocal = (v) => {
    try { local?.setItem(LAST_BACKUP_KEY, JSON.stringify(v)); } catch { /* no storage: the time is not kept */ }
  };
  const changed = () => { try { keeper.onChange(); } catch (err) { console.error(err); } };
  const refresh = async () => {
    try {
      last = validDate(source ? await source(readLocal().at) : readLocal().at);
    } catch {
      // The source is out of reach for now; the line keeps the time it had.
    }
  };

  /** True where the owner can pick a backup folder (browser mode with showDirectoryPicker). */
  keeper.folderOffered = () => !desktop && typeof picker === 'function';

  /** Reads the kept folder and the last backup's time; records when this browser first kept the shop. */
  keeper.start = async () => {
    if (keeper.folderOffered()) {
      try { folder = await folders.get(); } catch { folder = null; }
    }
    const kept = readLocal();
    if (!desktop && !kept.at && !kept.first) writeLocal({ ...kept, first: now().toISOString() });
    await refresh();
    changed();
    if (keeper.reminderDue()) setTimeout(() => toast(REMINDER), 0);
  };

  /** Points the last backup's time at another source: an async function given the time kept here
   *  (an ISO text or undefined) and giving a Date or null. */
  keeper.setLastBackupSource = async (fn) => {
    source = fn;
    await refresh();
    changed();
  };

  /** Records a backup made now (the backup button's download, a file written into the folder). */
  keeper.noteBackup = async () => {
    writeLocal({ ...readLocal(), at: now().toISOString() });
    await refresh();
    changed();
  };

  keeper.lastBackup = () => last;

  /** True in browser mode without a folder in use when the last backup (or, without one, the
   *  first start here) is more than REMIND_AFTER_DAYS old. */
  keeper.reminderDue = () => {
    if (desktop || (folder && !blocked)) return false;
    const from = last || validDate(readLocal().first);
    return Boolean(from) && now().getTime() - from.getTime() > REMIND_AFTER_DAYS * DAY_MS;
  };

  const day = () => now().toISOString().slice(0, 10);

  // Writes today's backup file into the folder; `ask` asks for the permission (after a click);
  // `daily` skips a day that has its file already (a save that waited for the one before).
  const writeToday = async (ask, daily) => {
    if (daily && folder.day === day()) return false;
    const { handle } = folder;
    let permission = typeof handle.queryPermission === 'function' ? await handle.queryPermission({ mode: 'readwrite' }) : 'granted';
    if (permission !== 'granted' && ask && typeof handle.requestPermission === 'function') {
      permission = await handle.requestPermission({ mode: 'readwrite' });
    }
    if (permission !== 'granted') {
      blocked = 'permission';
      return false;
    }
    const at = now();
    const written = at.toISOString().slice(0, 10);
    await writeFile(handle, backupName(written), await text());
    folder = { ...folder, day: written, at: at.toISOString() };
    blocked = '';
    try { await folders.set(folder); } catch { /* written; the day is asked again at the next save */ }
    await keeper.noteBackup();
    return true;
  };

  const run = (ask, daily = false) => {
    const go = async () => {
      try {
        return await writeToday(ask, daily);
      } catch (err) {
        blocked = `ফোল্ডারে ব্যাকআপ লেখা যায়নি (${(err && (err.message || err.name)) || err})`;
        return false;
      } finally {
        changed();
      }
    };
    running = (running || Promise.resolve()).then(go, go);
    return running;
  };

  /** After a save: the first save of a day writes that day's backup file into the folder. */
  keeper.afterSave = () => {
    if (!folder || !keeper.folderOffered() || folder.day === day()) return Promise.resolve(false);
    return run(false, true);
  };

  /** After a click: asks the browser for the folder's permission again and writes today's file. */
  keeper.allow = () => (folder ? run(true) : Promise.resolve(false));

  /** After a click: the owner picks the backup folder; it is kept and today's file written now. */
  keeper.chooseFolder = async () => {
    let handle;
    try {
      handle = await picker({ id: 'garments-shop-backup', mode: 'readwrite' });
    } catch (err) {
      if (err && err.name === 'AbortError') return false;
      throw err;
    }
    folder = { handle, name: String(handle.name ?? ''), day: '', at: '' };
    try {
      await folders.set(folder);
    } catch (err) {
      blocked = `ফোল্ডারটি মনে রাখা যায়নি (${(err && err.message) || err})`;
      changed();
      return false;
    }
    return run(true);
  };

  /**
   * The status panel's lines (markup of program texts; the folder's name escaped): the last
   * backup's time, and in browser mode the folder in use, what stops it, or the reminder, with
   * buttons carrying data-keep ('choose', 'allow', 'backup').
   */
  keeper.noteMarkup = () => {
    const when = last ? backupTimeText(last) : 'এখনো নেওয়া হয়নি';
    let out = `<div class="backup-line">শেষ ব্যাকআপ: ${when}</div>`;
    if (desktop) return out;
    const button = (action, label) => `<button type="button" class="secondary backup-action" data-keep="${action}">${label}</button>`;
    if (folder && keeper.folderOffered()) {
      out += `<div class="backup-line">স্বয়ংক্রিয় ব্যাকআপ: ফোল্ডার "${esc(folder.name)}" (প্রতিদিনের প্রথম সংরক্ষণে) ${button('choose', 'ফোল্ডার বদলান')}</div>`;
      if (blocked === 'permission') {
        out += `<div class="capacity-warning">⚠ ব্যাকআপ ফোল্ডারে লেখার অনুমতি আবার দিতে হবে। ${button('allow', 'অনুমতি দিন')}</div>`;
      } else if (blocked) {
        out += `<div class="capacity-warning">⚠ ${esc(blocked)} ${button('allow', 'আবার চেষ্টা করুন')}</div>`;
      }
    } else if (keeper.folderOffered()) {
      out += `<div class="backup-line">একটি ব্যাকআপ ফোল্ডার বেছে নিলে প্রতিদিনের প্রথম সংরক্ষণে ব্যাকআপ ফাইল সেখানে জমা হবে। ${button('choose', 'ব্যাকআপ ফোল্ডার বেছে নিন')}</div>`;
    }
    if (keeper.reminderDue()) out += `<div class="capacity-warning backup-reminder">⚠ ${REMINDER} ${button('backup', 'এখনই ব্যাকআপ নিন')}</div>`;
    return out;
  };

  return keeper;
}

/** The keeper of this window. */
export const keeper = makeKeeper();
