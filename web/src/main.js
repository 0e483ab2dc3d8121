// Composition root of the browser application: wires the modules together and starts it.
// Nothing imports this file.
import { backup } from './storage/index.js';
import { listen } from './store.js';
import { restoreChosenFile } from './backup/restore.js';
import { closeModal, toast } from './ui/index.js';
import { bindShell, startClock, startKeepAlive, init } from './shell.js';
import { bindAccount, accountSteps, signedIn } from './account.js';
import { applyTextSize } from './ui/text-size.js';

// This device's text size, before anything is drawn.
applyTextSize();

// Desktop mode: the keep-alive starts before anything else can fail.
startKeepAlive();

// Fixed handlers, bound once; they work whether start-up succeeds or not.
bindShell();
for (const id of ['modalClose', 'modalCancel']) document.getElementById(id)?.addEventListener('click', closeModal);
document.getElementById('backupBtn')?.addEventListener('click', async () => {
  try {
    await backup();
    toast('ব্যাকআপ ডাউনলোড হয়েছে');
  } catch (err) {
    window.alert(`ব্যাকআপ তৈরি করা যায়নি: ${err && err.message ? err.message : err}`);
  }
});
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

init({ accountSteps, signedIn });
