// The Settings page: the shop's settings edited in a form inside the page, the demo reset, the
// empty start, and the snapshots card.
import { state, seed, resolvedLogo, PAPERS, paperOf } from '../state.js';
import { num, esc, field, textareaField, selectField, onAction, toast, phoneDigits } from '../ui/index.js';
import { readNumberFields } from '../ui/numbers.js';
import { pictureToDataURL, LOGO_LIMITS, PICTURE_ERROR } from '../ui/picture.js';
import { setMember, replaceAll, commit } from '../store.js';
import { textSizeCard, bindTextSize } from '../ui/text-size.js';
import { TAG_LAYOUTS, tagLayout, tagLayoutOf } from '../tags/layouts.js';
import { IS_DESKTOP } from '../storage/index.js';
import { shopSummary, emptyQuestion, emptyShop } from '../backup/summary.js';
import { snapshotsCard, drawSnapshots, SNAPSHOT_ACTIONS } from '../backup/snapshots.js';

const TEXT_KEYS = ['businessName', 'tagline', 'owner', 'phone', 'whatsapp', 'email', 'website', 'tradeLicense', 'vatNo', 'address', 'invoiceNote'];

const readLogo = (file) => pictureToDataURL(file, LOGO_LIMITS);

/** The logo to store: the stored one, emptied by the ticked box, replaced by a chosen non-empty
 *  file (so a file wins over the box, and with neither the stored logo stays). `read` turns the
 *  file into a data URL (a large picture is scaled down to the logo limits). */
export async function chosenLogo(stored, fd, read = readLogo) {
  let logo = stored || '';
  if (fd.get('resetLogo')) logo = '';
  const file = fd.get('logoFile');
  if (file && typeof file === 'object' && file.size > 0) logo = await read(file);
  return logo;
}

/** Writes the form's values into `settings`, keeping every other key it holds. Fails before
 *  assigning anything when the chosen logo cannot be read. */
export async function applySettingsForm(settings, fd, read = readLogo) {
  const logo = await chosenLogo(settings.logo, fd, read);
  for (const k of TEXT_KEYS) settings[k] = String(fd.get(k) ?? '').trim();
  // The shop's numbers, typed in Bengali digits too, are kept in Latin digits as every phone is.
  for (const k of ['phone', 'whatsapp']) settings[k] = phoneDigits(settings[k]);
  settings.lowStock = num(fd.get('lowStock'));
  settings.vatPercent = num(fd.get('vatPercent'));
  settings.roundTotals = fd.get('roundTotals') === '1';
  settings.paper = paperOf({ paper: fd.get('paper') });
  if (fd.has('tagLayout')) settings.tagLayout = tagLayout(fd.get('tagLayout')).id;
  settings.logo = logo;
}

async function save(form) {
  const fd = new FormData(form);
  if (!readNumberFields(form, fd)) return;
  try {
    await applySettingsForm(state.settings, fd);
  } catch (err) {
    // The chosen logo could not be read: nothing has been assigned.
    if (err && err.message === PICTURE_ERROR) window.alert(PICTURE_ERROR);
    else console.error(err);
    return;
  }
  setMember('settings');
  // The store reports a failed save; the values stay in memory for the next save.
  await commit({ message: 'সেটিংস সংরক্ষণ হয়েছে' }).catch(() => {});
}

async function demoReset() {
  if (!window.confirm('সব Local data মুছে ডেমো ডেটা ফেরত আনবেন?')) return;
  replaceAll(seed());
  await commit({ message: 'ডেমো ডেটা রিসেট হয়েছে' }).catch(() => {});
}

// Every record removed, the settings, the account and the session kept (desktop: the host keeps
// a snapshot of the shop before the replacement).
async function emptyStart() {
  if (!window.confirm(emptyQuestion(shopSummary(state), { undoable: IS_DESKTOP }))) return;
  replaceAll(emptyShop(state));
  await commit({ message: 'খালি দোকান দিয়ে শুরু হলো' }).catch(() => {});
}

export function renderSettings(content) {
  const s = state.settings;
  content.innerHTML = `<form id="settingsForm" class="card settings">`
    + `<div class="settings-head"><div><h2>গার্মেন্টস দোকানের সেটিংস</h2>`
    + `<p>নাম, ঠিকানা, যোগাযোগ, লোগো, VAT ও Low Stock পরিবর্তন করুন।</p></div>`
    + `<img class="settings-logo-preview" src="${esc(resolvedLogo())}" alt="লোগো"></div>`
    + `<div class="formgrid">`
    + field('দোকানের নাম', 'businessName', s.businessName)
    + field('ট্যাগলাইন', 'tagline', s.tagline)
    + field('মালিকের নাম', 'owner', s.owner)
    + field('ফোন', 'phone', s.phone)
    + field('হোয়াটসঅ্যাপ', 'whatsapp', s.whatsapp)
    + field('ই-মেইল', 'email', s.email, 'email')
    + field('ওয়েবসাইট', 'website', s.website)
    + field('ট্রেড লাইসেন্স', 'tradeLicense', s.tradeLicense)
    + field('VAT/BIN নম্বর', 'vatNo', s.vatNo)
    + field('ঠিকানা', 'address', s.address, 'text', 'full')
    + field('Default Low Stock', 'lowStock', s.lowStock, 'number')
    + field('VAT %', 'vatPercent', s.vatPercent, 'number')
    + selectField('বিলের মোট', 'roundTotals', [['0', 'পয়সাসহ যেমন হয়'], ['1', 'পূর্ণ টাকায় রাউন্ড (রাউন্ডিং লাইনসহ)']], s.roundTotals ? '1' : '0')
    + selectField('বিলের কাগজ', 'paper', PAPERS, paperOf(s))
    + selectField('ট্যাগের লেবেল', 'tagLayout', TAG_LAYOUTS.map((l) => [l.id, l.label]), tagLayoutOf(s).id)
    + textareaField('বিলের নোট', 'invoiceNote', s.invoiceNote)
    + `<div class="field full"><label>দোকানের লোগো</label><input type="file" name="logoFile" accept="image/*">`
    + `<label class="checkline"><input type="checkbox" name="resetLogo" value="1"> ডিফল্ট গার্মেন্টস লোগো ব্যবহার করুন</label></div>`
    + `<div class="full actionrow"><button type="submit" class="primary">সেটিংস সংরক্ষণ</button>`
    + `<button type="button" id="resetBtn" class="danger" data-action="reset">ডেমো ডেটা রিসেট</button>`
    + `<button type="button" id="emptyBtn" class="danger" data-action="empty">খালি দোকান দিয়ে শুরু</button></div>`
    + `</div></form>`
    + textSizeCard()
    + snapshotsCard();
  bindTextSize(content, () => toast('লেখার আকার বদলানো হয়েছে'));
  const form = content.querySelector('#settingsForm');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    save(form);
  });
  onAction(content, { reset: () => demoReset(), empty: () => emptyStart(), ...SNAPSHOT_ACTIONS });
  if (IS_DESKTOP) drawSnapshots(content);
}
