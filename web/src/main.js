// Composition root of the browser application: wires the modules together and starts it.
// Nothing imports this file.
import { backup, IS_DESKTOP } from './storage/index.js';
import { listen, subscribe, holdFrom, heldFrom, redraw } from './store.js';
import { state } from './state.js';
import { restoreChosenFile } from './backup/restore.js';
import { newestSnapshotAt } from './backup/snapshots.js';
import { closeModal, toast } from './ui/index.js';
import { bindShell, startClock, startKeepAlive, init, updateStatusUI } from './shell.js';
import { keeper, backupFile } from './safekeeping.js';
import { bindAccount, accountSteps, signedIn } from './account.js';
import { applyTextSize } from './ui/text-size.js';

// This device's text size, before anything is drawn.
applyTextSize();

// Desktop mode: the keep-alive starts before anything else can fail.
startKeepAlive();

// Fixed handlers, bound once; they work whether start-up succeeds or not.
bindShell();
for (const id of ['modalClose', 'modalCancel']) document.getElementById(id)?.addEventListener('click', closeModal);
async function takeBackup() {
  try {
    await backup(backupFile());
    toast('ব্যাকআপ ডাউনলোড হয়েছে');
    await keeper.noteBackup();
  } catch (err) {
    window.alert(`ব্যাকআপ তৈরি করা যায়নি: ${err && err.message ? err.message : err}`);
  }
}
document.getElementById('backupBtn')?.addEventListener('click', takeBackup);
// The status panel's backup buttons: pick the backup folder, allow it again, back up now.
document.getElementById('storageNote')?.addEventListener('click', (e) => {
  const action = e.target.closest && e.target.closest('[data-keep]')?.getAttribute('data-keep');
  const run = { backup: takeBackup, choose: () => keeper.chooseFolder(), allow: () => keeper.allow() }[action];
  if (run) {
    Promise.resolve(run()).catch((err) => window.alert(`ব্যাকআপ ফোল্ডার: ${err && err.message ? err.message : err}`));
  }
});
// The first save of each day writes the day's backup into the chosen folder (browser mode).
subscribe(({ source }) => { if (source === 'local') keeper.afterSave(); });
const restoreInput = document.getElementById('restoreInput');
restoreInput?.addEventListener('change', async () => {
  const file = restoreInput.files && restoreInput.files[0];
  try {
    await restoreChosenFile(file);
  } finally {
    // Let the same file be chosen again.
    restoreInput.value = '';
  }
});
bindAccount();
startClock();
listen();

// The backups' lines join the status panel once the shop is drawn (not after a failed load).
init({ accountSteps, signedIn }).then((loaded) => {
  if (!loaded) return;
  keeper.onChange = updateStatusUI;
  keeper.start();
  // On the desktop the host's snapshots are backups too: the panel tells the newer of the two.
  if (IS_DESKTOP) {
    keeper.setLastBackupSource(async (keptHere) => {
      const snap = await newestSnapshotAt();
      const mine = keptHere ? new Date(keptHere) : null;
      return !snap || (mine && mine > snap) ? mine : snap;
    });
  }
});

// The records held from a date, as the start will ask once the figures are kept with the shop:
// tests of the real page ask it now ("gs:hold-from" with the date as its detail).
window.addEventListener('gs:hold-from', (event) => {
  holdFrom(event.detail);
  redraw();
});
// What the page holds, for tests of the real page: "gs:held" fills its detail object with the date
// the dated lists are held from (null: every record) and the number of sales in memory.
window.addEventListener('gs:held', (event) => {
  if (!event.detail || typeof event.detail !== 'object') return;
  event.detail.from = heldFrom();
  event.detail.sales = Array.isArray(state.sales) ? state.sales.length : 0;
});
