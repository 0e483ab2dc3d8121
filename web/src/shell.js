// The frame around the pages: menu, page and window titles, language, status panel, the shop's
// settings in the frame, clock, quick actions, keep-alive and the start-up sequence.
import { state, resolvedLogo } from './state.js';
import { IS_DESKTOP, MODE_LABEL, storageMode, setStorageMode, headerRevision } from './storage/index.js';
import { load, subscribe, saveStatus, noticeRevision, revision, hasUnsavedChanges, whenQuiet } from './store.js';
import { keeper } from './safekeeping.js';
import { $$, qty, money, today, setActions, resetLists } from './ui/index.js';
import { figures, saleDatesAfter } from './ledger.js';
import { PAGES, FORMS } from './pages/index.js';
import { storageNoteExtra, updateCapacityMark, requestPersistence, refreshStorageInfo } from './capacity.js';
import { keepStartView, startViewFor } from './start-view.js';
import { watchLists } from './ui/cells.js';

/** The menu, in order: page id, icon, Bengali label. */
export const MENUS = [
  { id: 'dashboard', icon: '⌂', label: 'ড্যাশবোর্ড' },
  { id: 'products', icon: '▣', label: 'পণ্য/ভ্যারিয়েন্ট' },
  { id: 'stock', icon: '▤', label: 'স্টক' },
  { id: 'sales', icon: '🧾', label: 'বিক্রয়/POS' },
  { id: 'purchases', icon: '⇩', label: 'ক্রয়' },
  { id: 'returns', icon: '↶', label: 'রিটার্ন' },
  { id: 'customers', icon: '♙', label: 'ক্রেতা' },
  { id: 'suppliers', icon: '♜', label: 'সাপ্লায়ার' },
  { id: 'payments', icon: '⇄', label: 'বাকি/পেমেন্ট' },
  { id: 'dues', icon: '⚖', label: 'বাকির তালিকা' },
  { id: 'employees', icon: '♟', label: 'কর্মচারী' },
  { id: 'expenses', icon: '▥', label: 'খরচ' },
  { id: 'reports', icon: '◫', label: 'রিপোর্ট' },
  { id: 'dayend', icon: '◷', label: 'দিন শেষ হিসাব' },
  { id: 'settings', icon: '⚙', label: 'সেটিংস' },
];

/** English menu labels by page id. */
export const EN = {
  dashboard: 'Dashboard',
  products: 'Products / Variants',
  stock: 'Stock',
  sales: 'Sales / POS',
  purchases: 'Purchases',
  returns: 'Returns',
  customers: 'Customers',
  suppliers: 'Suppliers',
  payments: 'Payments',
  dues: 'Dues',
  employees: 'Employees',
  expenses: 'Expenses',
  reports: 'Reports',
  dayend: 'Day End',
  settings: 'Settings',
};

export const DEFAULT_NAME = 'Ravik Garments Shop';
export const DEFAULT_TAGLINE = 'গার্মেন্টস • POS • স্টক • হিসাব';
export const AUTH_PICTURE = 'login-garments.webp';
export const KEEP_ALIVE_MS = 5000;
export const CLOCK_MS = 1000;
/** How long after the last change the start view is kept (so a run of saves keeps it once). */
export const KEEP_VIEW_MS = 1000;
/** The footer's note while the shop's records are being read behind a start view. */
export const LOADING_NOTE = 'দোকানের তথ্য লোড হচ্ছে…';

/** Id of the page shown. */
export let current = 'dashboard';
/** Language of the menu and the titles: "bn" or "en". Never stored. */
export let lang = 'bn';

const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const text = (v) => (v === null || v === undefined ? '' : String(v));
const byId = (id) => document.getElementById(id);
function setText(id, v) {
  const el = byId(id);
  if (el) el.textContent = v;
}
function setSrc(id, v) {
  const el = byId(id);
  if (el) el.src = v;
}

// Looked up once at load.
const sidebar = byId('sidebar');

/** The title of page in the current language; an unknown id stands for itself. */
export function pageTitleOf(page) {
  if (lang === 'bn') {
    const row = MENUS.find((m) => m.id === page);
    return row ? row.label : text(page);
  }
  return has(EN, page) ? EN[page] : text(page);
}

/** Draws the menu from MENUS, current and lang, with the note block below it. */
export function renderNav() {
  if (!sidebar) return;
  sidebar.innerHTML = MENUS.map((m) => `<button type="button" class="navbtn${m.id === current ? ' active' : ''}" data-page="${m.id}">`
    + `<span>${m.icon}</span><span>${lang === 'bn' ? m.label : EN[m.id]}</span></button>`).join('')
    + '<div class="side-note"><b>🔒 Local Data Only</b><br>'
    + 'দোকানের পণ্য, ছবি, সাইজ/কালার, ক্রয়, বিক্রয়, স্টক, বাকি ও হিসাবের কোনো তথ্য কোনো সার্ভারে পাঠানো হয় না।</div>';
  for (const el of $$('[data-page]')) {
    el.onclick = () => openPage(el.getAttribute('data-page'));
  }
  // The phone's bottom bar marks the page shown too.
  for (const el of $$('.phonebar [data-page]')) el.classList.toggle('active', el.getAttribute('data-page') === current);
}

// ---- the menu drawer (phone) and the panel of the right bar (narrower windows) -----------------

/** Opens or closes the menu drawer ('menu') or the right bar's panel ('panel'); one at a time. */
export function setPanel(which, open) {
  const body = document.body;
  const menu = which === 'menu' && open;
  const panel = which === 'panel' && open;
  body.classList.toggle('menu-open', menu);
  body.classList.toggle('panel-open', panel);
  byId('menuBtn')?.setAttribute('aria-expanded', String(menu));
  byId('panelBtn')?.setAttribute('aria-expanded', String(panel));
}

/** Closes whichever of the two is open. */
export function closePanels() {
  setPanel(null, false);
}

/** Makes page the current page, sets both titles and draws it. */
export function openPage(page) {
  closePanels();
  current = page;
  renderNav();
  const title = pageTitleOf(page);
  setText('pageTitle', title);
  const name = state && state.settings ? state.settings.businessName : '';
  setText('windowTitle', `${text(name) || DEFAULT_NAME} — ${title}`);
  resetLists();
  renderPage();
}

/** Draws the current page again (an id without a page function draws the dashboard). */
export function renderPage() {
  updateStatusUI();
  setActions('');
  const content = byId('content');
  if (!content) return;
  const fn = has(PAGES, current) ? PAGES[current] : PAGES.dashboard;
  if (typeof fn === 'function') fn(content);
  else content.innerHTML = '';
}

/** Shows the unsaved-changes mark while the latest save failed (until a save succeeds). */
export function updateSaveMark() {
  const mark = byId('saveMark');
  if (!mark) return;
  const st = saveStatus();
  mark.classList.toggle('hidden', st.saved);
  mark.title = st.saved ? '' : st.message;
}

const footerText = (f) => `${storageMode} • ${qty(f.totalStock)} পণ্য স্টক`;

// The right bar's summary: counts and amounts in bn-BD digits; all are program texts.
function summaryMarkup(f) {
  const lines = [
    ['আজকের বিক্রয়', qty(f.todayBillCount), ''],
    ['মোট পণ্য', qty(f.productCount), ''],
    ['Low Stock', qty(f.lowStockPanelCount), ' class="red"'],
    ['ক্রেতা বাকি', money(f.customerDuesTotal), ''],
    ['মোট বিক্রয়', money(f.salesTotal), ''],
    ['খরচ', money(f.expensesTotal), ''],
  ];
  return lines.map(([label, value, cls]) => `<div><span class="muted">${label}</span><b${cls}>${value}</b></div>`).join('');
}

const written = new WeakMap(); // element -> the markup last written into it
function setMarkupOnce(el, markup) {
  if (written.get(el) === markup) return;
  el.innerHTML = markup;
  written.set(el, markup);
}

/** Redraws the status panel: footer state text, the right bar's summary and the storage note. */
export function updateStatusUI() {
  const f = figures(state);
  setText('footerState', footerText(f));
  // Markup written only when it changed: a page drawn again leaves the panel's layout alone.
  const summary = byId('rightSummary');
  if (summary) setMarkupOnce(summary, summaryMarkup(f));
  const note = byId('storageNote');
  if (note) {
    setMarkupOnce(note, '<b>🔒 Local Data Only</b><br>'
      + (IS_DESKTOP ? 'পণ্য, বিক্রয়, স্টক ও হিসাব এই PC-র Local AppData-তে থাকে।' : 'পণ্য, বিক্রয়, স্টক ও হিসাব এই ব্রাউজারের IndexedDB-তে থাকে।')
      + '<br><br><b>Server business data: NONE</b>'
      + storageNoteExtra()
      + keeper.noteMarkup());
  }
  updateSaveMark();
  updateCapacityMark();
}

/** Writes the shop's settings into the frame, the sign-in gate and the document title. */
export function applySettings() {
  const s = (state && state.settings) || {};
  const name = text(s.businessName);
  const tagline = text(s.tagline) || DEFAULT_TAGLINE;
  setText('brandName', name);
  setText('brandTagline', tagline);
  setText('profilePhone', text(s.phone) || '—');
  setText('profilePlace', text(s.address) || '—');
  setText('profileOwner', text(s.owner) ? `মালিক: ${text(s.owner)}` : 'ব্যবসার মালিক');
  const logo = text(resolvedLogo());
  for (const id of ['brandLogo', 'profileLogo', 'mobileAuthLogo']) setSrc(id, logo);
  setSrc('authLogo', AUTH_PICTURE);
  setText('authBusinessName', name);
  setText('authBusinessTagline', tagline);
  document.title = `${name || DEFAULT_NAME} — গার্মেন্টস দোকান ম্যানেজমেন্ট`;
}

/** Switches the menu and titles to lang ("bn" or "en") and draws the current page again. */
export function setLanguage(next) {
  lang = next === 'en' ? 'en' : 'bn';
  byId('bnBtn')?.classList.toggle('active', lang === 'bn');
  byId('enBtn')?.classList.toggle('active', lang === 'en');
  openPage(current);
}

/** The quick actions: "sale" and "purchase" open their page and then its new-record form. */
export function quickAction(kind) {
  const later = (name) => setTimeout(() => {
    const form = FORMS[name];
    if (typeof form === 'function') form();
  }, 0);
  if (kind === 'sale') {
    openPage('sales');
    later('saleForm');
  } else if (kind === 'purchase') {
    openPage('purchases');
    later('purchaseForm');
  } else if (kind === 'report') {
    openPage('reports');
  }
}

/** Binds the frame's fixed controls once at load: language, quick actions, print, save status. */
export function bindShell() {
  byId('bnBtn')?.addEventListener('click', () => setLanguage('bn'));
  byId('enBtn')?.addEventListener('click', () => setLanguage('en'));
  for (const b of $$('[data-quick]')) b.addEventListener('click', () => quickAction(b.getAttribute('data-quick')));
  byId('printBtn')?.addEventListener('click', () => {
    closePanels();
    window.print();
  });
  byId('menuBtn')?.addEventListener('click', () => setPanel('menu', !document.body.classList.contains('menu-open')));
  byId('panelBtn')?.addEventListener('click', () => setPanel('panel', !document.body.classList.contains('panel-open')));
  for (const el of $$('[data-close-panels]')) el.addEventListener('click', closePanels);
  document.addEventListener('keydown', (e) => {
    const open = document.body.classList.contains('menu-open') || document.body.classList.contains('panel-open');
    if (e.key === 'Escape' && open) closePanels();
  });
  // Lists: cards on a phone (cells labelled by their column), wrapping cells where a table would
  // not fit its box.
  watchLists(byId('content'));
  window.addEventListener('gs:save-status', updateSaveMark);
  // A window closed within a second of its last save still leaves the view for the next start.
  // A view kept already for what the window shows is not drawn again on the way out: that would
  // hold up the next page (a reload) for the dashboard drawn twice.
  window.addEventListener('pagehide', () => {
    if (!viewDue) return;
    clearTimeout(keepTimer);
    keepView();
  });
  subscribe(onStoreChange);
}

// What the store tells: a commit of this window, another window's records drawn in, a view
// that wants drawing again, or the shop stored anew with nothing shown changed. The settings page
// is not drawn again for another window's records, so that a form being filled in keeps its values.
function onStoreChange({ source, settings }) {
  if (source === 'stored') {
    // Stored again at a new revision with nothing shown changed (the kept figures written).
    keepViewSoon();
    return;
  }
  if (settings) applySettings();
  if (source === 'remote' && current === 'settings' && !settings) updateStatusUI();
  else renderPage();
  // The disk's sizes are asked of the host once the page is on the screen: a sale's frame waits
  // for no request but its own.
  if (source === 'local') whenIdle(() => refreshStorageInfo().then((changed) => { if (changed) updateStatusUI(); }, () => {}));
  if (source !== 'view') keepViewSoon();
}

// Runs fn when the window is next idle (at the latest a second from now).
function whenIdle(fn) {
  whenQuiet(fn, KEEP_VIEW_MS);
}

// ---- the start view ------------------------------------------------------------------------------

let keepTimer = null;
let viewDue = false;   // something changed since the start view was last kept
let shopLoaded = false;
// Whether the window is signed in; set by init. The start view holds the shop's figures, so it is
// kept and drawn only for a signed-in window, never behind the sign-in gate.
let signedIn = () => true;

// Keeps the dashboard and status panel of the stored shop for the next start, a moment from now
// and when the window is idle: drawing the dashboard twice must not hold up the counter's next sale.
function keepViewSoon() {
  viewDue = true;
  clearTimeout(keepTimer);
  keepTimer = setTimeout(() => whenIdle(keepView), KEEP_VIEW_MS);
}

// Only a shop that is stored as it is shown (stored at all: not the demo of a first start;
// nothing unsaved, nothing under way). Both modes know the stored revision before the records.
function keepView() {
  if (!shopLoaded || !signedIn() || revision() === 0 || hasUnsavedChanges() ||
      typeof PAGES.dashboard !== 'function') return;
  viewDue = false;
  const day = today();
  // As drawn today, and as it will be drawn on a later day that has no sales yet (the first
  // start of the next morning): today's figures are then 0, every other figure the same.
  const board = (d, f) => {
    const el = document.createElement('div');
    PAGES.dashboard(el, d);
    return { content: el.innerHTML, summary: summaryMarkup(f) };
  };
  const f = figures(state, day);
  const s = (state && state.settings) || {};
  keepStartView({
    revision: revision(),
    day,
    ...board(day, f),
    later: board(NO_SALES_DAY, figures(state, NO_SALES_DAY)),
    busyDays: saleDatesAfter(day),
    footer: footerText(f),
    brand: { name: text(s.businessName), tagline: text(s.tagline) },
  });
}

// A date on which no shop sells: the dashboard drawn for it shows today's figures as 0.
const NO_SALES_DAY = '9999-12-31';

// While a start view stands for the shop, the frame takes no input (inert: no click, no focus).
function setLoading(on) {
  document.body.classList.toggle('shop-loading', on);
  const frame = document.querySelector('.window');
  if (frame) frame.inert = on;
}

// Draws the kept view of this revision, when there is one, while the records are still on their
// way, and resolves once it is on the screen; the frame takes no input until they are in.
function drawStartView(rev) {
  if (!signedIn()) return;
  const view = startViewFor(rev, today());
  if (!view) return;
  setLoading(true);
  setText('pageTitle', pageTitleOf('dashboard'));
  if (view.brand && typeof view.brand === 'object') {
    setText('brandName', text(view.brand.name));
    setText('brandTagline', text(view.brand.tagline) || DEFAULT_TAGLINE);
  }
  const content = byId('content');
  if (content) content.innerHTML = view.content;
  const summary = byId('rightSummary');
  if (summary) setMarkupOnce(summary, view.summary);
  setText('footerState', `${view.footer} • ${LOADING_NOTE}`);
  // Let the view reach the screen before years of records are read and parsed.
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') resolve();
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

/** The clock: every second the local time of day in the bn-BD format; empty until the first tick. */
export function startClock() {
  const fmt = new Intl.DateTimeFormat('bn-BD', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return setInterval(() => setText('clock', fmt.format(new Date())), CLOCK_MS);
}

function heartbeat() {
  try {
    // The answer's head carries the shop's revision: a newer one brings the other windows' records in.
    fetch('/api/heartbeat', { method: 'POST', cache: 'no-store', keepalive: true })
      .then((res) => {
        const rev = headerRevision(res);
        if (rev !== null) noticeRevision(rev);
      })
      .catch(() => {});
  } catch {
    // A fetch that cannot even start is ignored like any other keep-alive failure.
  }
}

/** Desktop mode: tells the host the window is alive, now and every 5 s. Browser mode: nothing. */
export function startKeepAlive() {
  if (!IS_DESKTOP) return null;
  heartbeat();
  return setInterval(heartbeat, KEEP_ALIVE_MS);
}

function markInstalled() {
  setText('installTitle', 'WINDOWS APP · INSTALLED');
  setText('installText', 'PC Local Database · দোকানের ডেটা এই কম্পিউটারেই');
  const link = byId('desktopInstallLink');
  if (link) link.addEventListener('click', (e) => e.preventDefault());
}

/**
 * Start-up: load the stored shop through the store (kept when it has settings, repaired and
 * cleaned once), set the storage
 * mode, write the settings into the frame, draw the menu and the dashboard, then run the account
 * steps. A failure skips the rest and alerts "App load error: <message>". In browser mode the
 * service worker is registered last; its failure is ignored.
 */
export async function init({ accountSteps, signedIn: isSignedIn } = {}) {
  if (isSignedIn) signedIn = isSignedIn;
  try {
    await load({ early: drawStartView });
    shopLoaded = true;
    setLoading(false);
    setStorageMode(MODE_LABEL);
    if (IS_DESKTOP) markInstalled();
    applySettings();
    renderNav();
    openPage('dashboard');
    keepViewSoon();
    if (accountSteps) await accountSteps();
  } catch (err) {
    console.error(err);
    window.alert(`App load error: ${err && err.message !== undefined ? err.message : err}`);
    return false;
  }
  // Browser mode: ask that the shop's data is kept under storage pressure; the storage note
  // tells whether the browser agreed.
  if (!IS_DESKTOP) requestPersistence().then(() => updateStatusUI());
  else refreshStorageInfo({ force: true }).then((changed) => { if (changed) updateStatusUI(); }, () => {});
  if (!IS_DESKTOP && 'serviceWorker' in navigator) {
    try {
      navigator.serviceWorker.register('sw.js').catch(() => {});
    } catch {
      // ignored like a failed registration
    }
  }
  return true;
}
