// Restoring a backup file: what the file holds and what it replaces are shown first and the
// owner asked; a progress bar runs while the parts are stored.
import { state } from '../state.js';
import { restoreFile } from '../store.js';
import { IS_DESKTOP } from '../storage/index.js';
import { qty } from '../ui/format.js';
import { shopSummary, restoreQuestion } from './summary.js';
import { showProgress } from './progress.js';

/**
 * Restores the chosen backup file after `ask(question)` (the browser's confirmation) agreed.
 * Resolves true when the shop was replaced.
 */
export async function restoreChosenFile(file, ask = (text) => window.confirm(text)) {
  if (!file) return false;
  const progress = showProgress('ব্যাকআপ ফাইল পড়া হচ্ছে…');
  try {
    return await restoreFile(file, {
      confirm: (incoming) => {
        const question = restoreQuestion(incoming, shopSummary(state), { undoable: IS_DESKTOP });
        const yes = ask(question);
        if (yes) progress.update(0, 'রিস্টোর হচ্ছে…');
        return yes;
      },
      onProgress: (fraction) => progress.update(fraction, `রিস্টোর হচ্ছে… ${qty(Math.round(fraction * 100))}%`),
    });
  } finally {
    progress.done();
  }
}
