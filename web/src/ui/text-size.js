// The text size of this device: normal, or large (every text about 25 % larger). It belongs to
// the screen, not to the shop, so it is kept in this browser's localStorage and never in the
// shop's document or its backup.
import { esc } from './format.js';

export const TEXT_SIZE_KEY = 'ravik_garments_shop_text_size_v1';
/** [value, label] of every size, normal first. */
export const TEXT_SIZES = [['normal', 'স্বাভাবিক'], ['large', 'বড় (প্রায় ২৫% বড়)']];

const known = (v) => TEXT_SIZES.some(([k]) => k === v);

/** The stored size of this device; normal when none (or an unknown one) is stored. */
export function textSize() {
  try {
    const v = window.localStorage.getItem(TEXT_SIZE_KEY);
    return known(v) ? v : 'normal';
  } catch {
    return 'normal';
  }
}

/** Puts the stored size on the page (the class text-large on the root element). */
export function applyTextSize(size = textSize()) {
  document.documentElement.classList.toggle('text-large', size === 'large');
  // Lists measure themselves again (a table that fitted may now want to wrap).
  window.dispatchEvent(new window.Event('gs:text-size'));
}

/** Keeps size for this device and applies it at once. An unknown size counts as normal. */
export function setTextSize(size) {
  const v = known(size) ? size : 'normal';
  try {
    window.localStorage.setItem(TEXT_SIZE_KEY, v);
  } catch {
    // storage refused (private mode, full): the size still applies until the page is closed
  }
  applyTextSize(v);
  return v;
}

/** The settings page's card of this device's display, with the size select. */
export function textSizeCard() {
  const now = textSize();
  const options = TEXT_SIZES.map(([v, t]) => `<option value="${v}"${v === now ? ' selected' : ''}>${esc(t)}</option>`).join('');
  return '<section class="card settings device-settings"><h3>এই ডিভাইসের প্রদর্শন</h3>'
    + '<div class="field"><label for="textSize">লেখার আকার</label>'
    + `<select id="textSize" name="textSize">${options}</select></div>`
    + '<p class="small">শুধু এই ডিভাইসে মনে রাখা হয়; দোকানের তথ্য বা ব্যাকআপে যায় না।</p></section>';
}

/** Binds the size select under root: a change applies and keeps the new size. */
export function bindTextSize(root, onChange = () => {}) {
  const select = root && root.querySelector('#textSize');
  if (select) select.addEventListener('change', () => onChange(setTextSize(select.value)));
}
