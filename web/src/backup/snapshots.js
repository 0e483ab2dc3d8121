// The snapshots card of the settings page (desktop mode): the host's snapshots listed with their
// date, size and sales, one restored after a confirm, the last restore undone in one step, and
// the newest copied to a second folder the owner names (a USB drive). In browser mode the card
// says that snapshots are taken by the desktop program only.
import { state } from '../state.js';
import { api, IS_DESKTOP } from '../storage/index.js';
import { commit, reloadShop, setMember, hasUnsavedChanges } from '../store.js';
import { esc, qty, fmtDate, fmtTime } from '../ui/format.js';
import { toast } from '../ui/toast.js';
import { dataBtn } from '../ui/markup.js';
import { showProgress } from './progress.js';

const KIND = { daily: 'দিনের প্রথম সংরক্ষণের আগে', before: 'রিস্টোর/রিসেটের আগে' };

/** "২০ ডিসে, ২০২৬ ১৪:০৫" of a snapshot's local "YYYY-MM-DDTHH:MM:SS". */
export const snapshotTime = (at) => `${fmtDate(String(at).slice(0, 10))} ${fmtTime(String(at).slice(11, 16))}`;

const mb = (bytes) => `${qty(Math.round((Number(bytes) / 1048576) * 10) / 10)} MB`;

/** The time of the newest snapshot the host keeps, or null. */
export async function newestSnapshotAt() {
  const { snapshots = [] } = await api('/api/snapshots');
  const at = snapshots.map((s) => String(s.at)).sort().pop();
  return at ? new Date(at) : null;
}

/** The card's markup; the list is filled by drawSnapshots. */
export function snapshotsCard(settings = state.settings) {
  const head = '<h3>স্ন্যাপশট: দোকানের স্বয়ংক্রিয় কপি</h3>';
  if (!IS_DESKTOP) {
    return `<section class="card settings snapshots" id="snapshotsCard">${head}`
      + '<p class="muted">স্ন্যাপশট শুধু এই কম্পিউটারে ইনস্টল করা ডেস্কটপ প্রোগ্রামে নেওয়া হয়। '
      + 'ব্রাউজারে চালালে ওপরের "ব্যাকআপ" বোতাম দিয়ে নিয়মিত ব্যাকআপ ফাইল নিয়ে রাখুন।</p></section>';
  }
  return `<section class="card settings snapshots" id="snapshotsCard">${head}`
    + '<p class="muted">প্রতিদিনের প্রথম সংরক্ষণে এবং প্রতিটি রিস্টোর, ডেমো রিসেট বা খালি শুরুর আগে দোকানের একটি কপি এই কম্পিউটারে রাখা হয় '
    + '(শেষ ৭ দিনের ও ১২ মাসের)।</p>'
    + '<div id="snapshotList" class="snapshot-list">লোড হচ্ছে…</div>'
    + '<div class="actionrow"><button type="button" id="undoRestoreBtn" class="secondary hidden" data-action="snapUndo">শেষ রিস্টোর ফেরান</button></div>'
    + '<div class="field full snapshot-copy"><label for="snapshotFolder">দ্বিতীয় কপির ফোল্ডার (যেমন পেনড্রাইভ)</label>'
    + `<input id="snapshotFolder" name="snapshotFolder" value="${esc(settings.snapshotFolder || '')}" placeholder="E:\\দোকানের ব্যাকআপ"></div>`
    + '<div class="actionrow"><button type="button" class="secondary" data-action="snapCopy">সর্বশেষ স্ন্যাপশট কপি করুন</button></div>'
    + '</section>';
}

let listed = null;  // the last answer of GET /api/snapshots

function listMarkup(data) {
  const rows = data.snapshots.map((s) => `<tr><td data-label="সময়">${esc(snapshotTime(s.at))}</td>`
    + `<td data-label="কখন">${esc(KIND[s.kind] || s.kind)}</td>`
    + `<td data-label="আকার">${esc(mb(s.bytes))}</td>`
    + `<td data-label="বিল">${s.sales === null ? '—' : esc(qty(s.sales))}</td>`
    + `<td class="row-actions"><div class="actionrow">${dataBtn('রিস্টোর', 'snapRestore', { name: s.name })}</div></td></tr>`);
  const failure = data.failure
    ? `<p class="snapshot-failure" role="alert">${esc(snapshotTime(data.failure.at))}-এর স্ন্যাপশট ঠিকমতো লেখা যায়নি, তাই সেটি বাদ দেওয়া হয়েছে: ${esc(data.failure.message)}</p>`
    : '';
  if (!rows.length) return `${failure}<p class="muted">এখনো কোনো স্ন্যাপশট নেই; দিনের প্রথম সংরক্ষণে প্রথমটি নেওয়া হবে।</p>`;
  return `${failure}<div class="tablewrap"><table><thead><tr><th>সময়</th><th>কখন নেওয়া</th><th>আকার</th><th>বিল</th><th></th></tr></thead>`
    + `<tbody>${rows.join('')}</tbody></table></div>`;
}

/** Fills the card's list from the host (desktop mode). */
export async function drawSnapshots(root) {
  const box = root.querySelector('#snapshotList');
  if (!box) return;
  try {
    listed = await api('/api/snapshots');
  } catch (err) {
    box.textContent = `স্ন্যাপশটের তালিকা পাওয়া যায়নি (${err && err.message ? err.message : err})।`;
    return;
  }
  if (!root.contains(box)) return;
  box.innerHTML = listMarkup(listed);
  const undo = root.querySelector('#undoRestoreBtn');
  const undoSnap = listed.undo && listed.snapshots.find((s) => s.name === listed.undo);
  if (undo) {
    undo.classList.toggle('hidden', !undoSnap);
    if (undoSnap) undo.textContent = `শেষ রিস্টোর ফেরান (${snapshotTime(undoSnap.at)}-এর অবস্থায়)`;
  }
}

const reason = (err) => (err && err.detail) || (err && err.message) || String(err);

// Saves what waits first: the host then replaces a shop that holds every change of this window.
async function savedFirst() {
  await commit({ quiet: true }).catch(() => {});
  if (!hasUnsavedChanges()) return true;
  window.alert('কিছু পরিবর্তন এখনো সংরক্ষণ হয়নি; আগে সেগুলো সংরক্ষণ হোক, তারপর আবার চেষ্টা করুন।');
  return false;
}

async function replaceBy(path, body, done) {
  if (!(await savedFirst())) return;
  const progress = showProgress('রিস্টোর হচ্ছে…');
  try {
    await api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await reloadShop();
    toast(done);
  } catch (err) {
    window.alert(`রিস্টোর হয়নি: ${reason(err)}`);
  } finally {
    progress.done();
  }
}

/** The card's actions, by their data-action name. */
export const SNAPSHOT_ACTIONS = {
  snapRestore({ name }) {
    const s = listed && listed.snapshots.find((x) => x.name === name);
    if (!s) return;
    const sales = s.sales === null ? '' : ` (${qty(s.sales)}টি বিল)`;
    if (!window.confirm(`${snapshotTime(s.at)}-এর স্ন্যাপশট${sales} রিস্টোর করবেন?\n`
      + 'দোকানের বর্তমান সব তথ্য এর জায়গায় যাবে। বর্তমান অবস্থা আরেকটি স্ন্যাপশটে রাখা হবে, তাই "শেষ রিস্টোর ফেরান" দিয়ে ফেরানো যাবে।')) return;
    replaceBy('/api/snapshots/restore', { name }, 'স্ন্যাপশট রিস্টোর হয়েছে');
  },
  snapUndo() {
    const s = listed && listed.undo && listed.snapshots.find((x) => x.name === listed.undo);
    if (!s) return;
    if (!window.confirm(`শেষ রিস্টোর ফেরাবেন? দোকান ${snapshotTime(s.at)}-এর অবস্থায় ফিরবে।\nবর্তমান অবস্থাও একটি স্ন্যাপশটে রাখা হবে।`)) return;
    replaceBy('/api/snapshots/undo', {}, 'রিস্টোর ফেরানো হয়েছে');
  },
  async snapCopy(dataset, el) {
    const input = el.closest('#snapshotsCard').querySelector('#snapshotFolder');
    const folder = input.value.trim();
    if (!folder) {
      window.alert('কপির ফোল্ডারের পথ লিখুন।');
      input.focus();
      return;
    }
    if (state.settings.snapshotFolder !== folder) {
      state.settings.snapshotFolder = folder;
      setMember('settings');
      commit({ quiet: true }).catch(() => {});
    }
    try {
      const reply = await api('/api/snapshots/copy', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ folder }),
      });
      toast(`কপি হয়েছে: ${reply.path}`);
    } catch (err) {
      window.alert(`কপি করা যায়নি: ${reason(err)}`);
    }
  },
};
