// Composition root of the browser application: wires the modules together and starts it.
// Nothing imports this file.
import { hooks } from './hooks.js';
import { persist, backup, restoreFile } from './storage/index.js';
import { closeModal } from './ui/index.js';
import {
  renderPage, openPage, updateStatusUI, applySettings, bindShell, startClock, startKeepAlive, init,
} from './shell.js';
import { bindAccount, accountSteps } from './account.js';

// Desktop mode: the keep-alive starts before anything else can fail.
startKeepAlive();

hooks.persist = persist;
hooks.renderPage = renderPage;
hooks.openPage = openPage;
hooks.updateStatusUI = updateStatusUI;
hooks.applySettings = applySettings;

// Fixed handlers, bound once; they work whether start-up succeeds or not.
bindShell();
for (const id of ['modalClose', 'modalCancel']) document.getElementById(id)?.addEventListener('click', closeModal);
document.getElementById('backupBtn')?.addEventListener('click', backup);
const restoreInput = document.getElementById('restoreInput');
restoreInput?.addEventListener('change', async () => {
  const file = restoreInput.files && restoreInput.files[0];
  try {
    await restoreFile(file);
  } finally {
    // Let the same file be chosen again.
    restoreInput.value = '';
  }
});
bindAccount();
startClock();

init({ accountSteps });
