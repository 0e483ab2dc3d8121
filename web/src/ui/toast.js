// The toast: a short plain-text confirmation that hides 1800 ms after the latest call.

const TOAST_MS = 1800;
let hideTimer = null;

/** Shows t as plain text in #toast; a later call replaces the text and restarts the 1800 ms. */
export function toast(t) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = t;
  el.classList.remove('hidden');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    el.classList.add('hidden');
  }, TOAST_MS);
}

/** Hides the toast now when it still shows t (a wait it told of is over). */
export function hideToast(t) {
  const el = document.getElementById('toast');
  if (!el || el.textContent !== t) return;
  clearTimeout(hideTimer);
  hideTimer = null;
  el.classList.add('hidden');
}
