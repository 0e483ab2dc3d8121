// The list of a page: a search field, the list's filters, the count of what answers, and the
// records as table rows (or cards), of which only those in sight, and a margin around them,
// are in the document. Space before and after them keeps the scroll bar true, so every record
// is reached by scrolling; a shop of years costs the same to draw as a shop of a week. Printing
// draws the whole answer.
//
// The records come from the store's query (store.js): a list never scans records itself. A page
// describes its list once (drawList's spec); drawing the page again (after a save, or another
// window's records) keeps the search field as it is and replaces only the rows whose markup
// changed. A list whose records the page does not all hold (the older bills stay in the store
// that keeps the shop) asks that store instead, and draws each answer when it arrives.
import { query, storedQuery, laidOver, holds, recentHeld, prepareList, whenQuiet, watch } from '../store.js';
import { LISTS } from '../query.js';
import { esc, qty } from './format.js';
import { dataBtn } from './markup.js';

const asked = new Map();    // list name -> { text, filters }: what the user asked, kept across draws
const views = new Set();    // the lists on screen
const MARGIN_ROWS = 24;     // rows drawn beyond each edge of the view
const MARGIN_CARD_ROWS = 3; // rows of cards drawn beyond each edge
const FIRST_MARGIN = 1;     // rows beyond each edge at a list's first draw (the rest come when idle)
const STEP_MS = 8;          // the longest piece of idle work at a time
const pitches = new Map();  // list name and kind -> { pitch, perRow } last measured
const DEFAULT_ROW = 32;     // a row's height before one has been measured (or without layout)
let printing = false;

/**
 * A row template from column descriptions: (record, ctx) -> '<tr>…</tr>'. A column is
 * { label, cell(record, ctx) -> markup } or, for the row's buttons, { label, actions(record) ->
 * [[label, action, cls], …] } (buttons carry data-action and data-id). Every cell carries
 * data-label with its column's header; the buttons' cell has the class row-actions. rowClass(record)
 * gives the row a class (a cancelled bill).
 */
export function rowTemplate(columns, { rowClass } = {}) {
  return (r, ctx) => `<tr data-id="${esc(r.id)}"${rowClass && rowClass(r) ? ` class="${rowClass(r)}"` : ''}>${columns.map((c) => (c.actions
    ? `<td class="row-actions" data-label="${c.label}"><div class="actionrow">${c.actions(r, ctx)
      .map(([label, action, cls]) => dataBtn(label, action, { id: r.id }, cls)).join('')}</div></td>`
    : `<td data-label="${c.label}"${c.cls ? ` class="${c.cls}"` : ''}>${c.cell(r, ctx)}</td>`)).join('')}</tr>`;
}

/** What the user asked of list `name` (search text and filters), as the list keeps it. */
export function askedOf(name) {
  if (!asked.has(name)) asked.set(name, { text: '', filters: {} });
  return asked.get(name);
}

/** Forgets every list's search and filters (on opening a page). */
export function resetAsked() {
  asked.clear();
}

function filterMarkup(f, value) {
  const label = esc(f.label);
  if (f.kind === 'check') {
    return `<label class="list-filter"><input type="checkbox" data-filter="${esc(f.name)}"${value ? ' checked' : ''}> ${label}</label>`;
  }
  if (f.kind === 'date') {
    return `<label class="list-filter">${label} <input type="date" data-filter="${esc(f.name)}" value="${esc(value || '')}"></label>`;
  }
  const opts = [['', f.all || `সব ${f.label}`], ...(f.options || []).map((o) => (Array.isArray(o) ? o : [o, o]))];
  return `<select class="list-filter" data-filter="${esc(f.name)}" aria-label="${label}">${opts
    .map(([v, t]) => `<option value="${esc(v)}"${String(v) === String(value ?? '') ? ' selected' : ''}>${esc(t)}</option>`).join('')}</select>`;
}

function skeleton(spec, a) {
  const tools = `<div class="list-tools"><input type="search" class="list-search" data-list-search autocomplete="off"
    placeholder="${esc(spec.placeholder || 'খুঁজুন')}" aria-label="খুঁজুন" value="${esc(a.text)}">`
    + (spec.filters || []).map((f) => filterMarkup(f, a.filters[f.name])).join('')
    + '<span class="list-count" aria-live="polite"></span></div>';
  const body = spec.cards
    ? '<div class="cards-list list-body"></div>'
    : `<div class="tablewrap"><table><thead><tr>${spec.columns.map((c) => `<th>${c.label}</th>`).join('')}</tr></thead>`
      + '<tbody class="list-body"></tbody></table></div>';
  return `<div class="list-view" data-list="${esc(spec.list)}">${tools}${body}</div>`;
}

// The element that scrolls the list: the nearest ancestor that scrolls, else the window. The
// body and the root element stop the search: an overflow set on them scrolls the window itself
// (a phone's one scrolling column), and their own box moves with it.
function scroller(el) {
  const doc = el.ownerDocument;
  for (let p = el.parentElement; p && p !== doc.body && p !== doc.documentElement; p = p.parentElement) {
    const oy = globalThis.getComputedStyle ? getComputedStyle(p).overflowY : '';
    if ((oy === 'auto' || oy === 'scroll') && p.clientHeight > 0 && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

function viewport(view) {
  const s = scroller(view.root);
  if (s) {
    const r = s.getBoundingClientRect();
    return { top: r.top, bottom: r.top + s.clientHeight };
  }
  return { top: 0, bottom: globalThis.innerHeight || 800 };
}

// Where the view and the list's body stand, read from the layout and kept with the view: a list
// drawn again after a save (nothing scrolled) uses the kept reading, so the save's frame forces
// no layout after the page's writes; the reading is taken afresh when the window is idle.
function geometry(view, kept) {
  if (!kept || !view.geo) view.geo = { vp: viewport(view), top: view.body.getBoundingClientRect().top };
  return view.geo;
}

// Row pitch and items per row, measured on the drawn items (cards sit several to a row): the
// mean distance between the tops of the first and the last drawn row, so rows of different
// heights (a phone's cards, wrapped cells, a larger text size) still give true spacers.
function measure(view) {
  const items = view.items;
  if (!items.length) return;
  const first = items[0].getBoundingClientRect();
  if (!(first.height > 0)) return;
  let perRow = 1;
  if (view.cards) {
    while (perRow < items.length && Math.abs(items[perRow].getBoundingClientRect().top - first.top) < 1) perRow++;
  }
  const rows = Math.ceil(items.length / perRow);
  const pitch = rows > 1
    ? (items[(rows - 1) * perRow].getBoundingClientRect().top - first.top) / (rows - 1)
    : first.height;
  if (pitch > 0) {
    view.pitch = pitch;
    view.perRow = perRow;
  }
}

function spacer(view, className) {
  const el = document.createElement(view.cards ? 'div' : 'tr');
  el.className = `list-spacer ${className}`;
  el.setAttribute('aria-hidden', 'true');
  if (!view.cards) el.innerHTML = `<td colspan="${view.spec.columns.length}"></td>`;
  return el;
}

function setGap(el, px) {
  el.style.height = `${Math.max(0, px)}px`;
  el.style.display = px > 0 ? '' : 'none';
}

// The range of the answer in sight: { first, last } (the whole answer while printing), or null
// when the rows drawn already cover it.
function rangeInSight(view, count, { force, fresh, kept }) {
  if (printing) return { first: 0, last: count };
  const perRow = view.perRow || 1;
  const pitch = view.pitch || DEFAULT_ROW;
  const { vp, top } = geometry(view, kept);
  const rows = Math.ceil(count / perRow);
  let fromRow = Math.floor((vp.top - top) / pitch);
  let toRow = Math.ceil((vp.bottom - top) / pitch);
  fromRow = Math.min(Math.max(0, fromRow), Math.max(0, rows - 1));
  toRow = Math.max(fromRow + 1, Math.min(rows, toRow));
  if (!force && view.count === count && view.first !== null && fromRow * perRow >= view.first
    && Math.min(count, toRow * perRow) <= view.last) return null;
  const margin = fresh ? FIRST_MARGIN : view.cards ? MARGIN_CARD_ROWS : MARGIN_ROWS;
  return { first: Math.max(0, fromRow - margin) * perRow, last: Math.min(count, (toRow + margin) * perRow) };
}

// Whether the list's records are asked of the store that keeps the shop (the page does not hold
// them all).
const stored = (view) => {
  const decl = LISTS[view.spec.list];
  return Boolean(decl && !decl.held && !decl.where && !holds(decl.from, null));
};

// Draws the rows of the answer that are in sight (all of them while printing).
function paint(view, options = {}) {
  if (stored(view)) {
    paintStored(view, options);
    return;
  }
  const { spec } = view;
  const a = askedOf(spec.list);
  const q = { text: a.text, filters: a.filters };
  const { count, total } = query(spec.list, { ...q, limit: 0 });
  const range = rangeInSight(view, count, options);
  if (!range) return;
  const { records } = query(spec.list, { ...q, offset: range.first, limit: range.last - range.first });
  drawAnswer(view, { ...range, count, total, records }, options);
}

// The same from the store that keeps the shop: one question for the count and the rows in sight
// (the count of the last answer places them); the rows drawn stay until the answer arrives. One
// question at a time: what is asked meanwhile (a scroll, keystrokes) waits, the newest in place of
// the others, and the answer of a question that has a newer one waiting is dropped. A question
// whose rows in sight turn out other than asked (the answer is shorter) is asked once more.
function paintStored(view, options) {
  if (!options.later && heldAnswer(view, options)) {
    // The store's true count is asked once the window is quiet, after the frame that shows this.
    whenQuiet(() => { if (view.root.isConnected) paintStored(view, { ...options, later: true }); });
    return;
  }
  if (view.asking) {
    view.waitingAsk = { ...(view.waitingAsk || {}), ...options, force: true };
    return;
  }
  const { spec } = view;
  const a = askedOf(spec.list);
  const q = { text: a.text, filters: a.filters };
  const key = JSON.stringify(q);
  const known = view.storedKey === key && view.count !== null ? view.count : Infinity;
  const range = rangeInSight(view, known, { ...options, force: options.force || known === Infinity });
  if (!range) return;
  const asked = ++view.asked;
  if (view.count === null) view.countEl.textContent = 'লোড হচ্ছে...';
  const limit = Number.isFinite(range.last) ? range.last - range.first : null;
  view.asking = true;
  // The next question, once this one is answered: the one waiting, if any.
  const next = () => {
    view.asking = false;
    const waiting = view.waitingAsk;
    view.waitingAsk = null;
    if (waiting && view.root.isConnected) paintStored(view, waiting);
    return Boolean(waiting);
  };
  storedQuery(spec.list, { ...q, offset: range.first, limit }).then((answer) => {
    if (next() || asked !== view.asked || !view.root.isConnected) return;
    const count = Number(answer.count) || 0;
    view.storedKey = key;
    const fits = rangeInSight(view, count, { ...options, force: true });
    if (!printing && fits && (fits.first !== range.first || (fits.last !== range.last && fits.last > range.first + answer.records.length))) {
      view.count = count;
      paintStored(view, { ...options, force: true });
      return;
    }
    if (key === PLAIN) view.recentAt = recentHeld(LISTS[spec.list].from);
    // The page's own changes not yet stored (a failed save) show over the stored rows.
    const records = laidOver(LISTS[spec.list].from, answer.records);
    drawAnswer(view, { first: range.first, last: range.first + records.length, count, total: Number(answer.total) || 0, records }, options);
  }, (err) => {
    if (next() || asked !== view.asked) return;
    view.countEl.textContent = `তালিকা আনা যায়নি: ${err && err.message ? err.message : err}`;
  });
}

// The question of the whole list in its first order (no words, no filters).
const PLAIN = JSON.stringify({ text: '', filters: {} });

// The rows in sight of the whole list in its first order (newest first) drawn at once from the
// records held, when every one of them is among the recent ones the page holds (all newer than
// any record it does not hold): a new bill's frame waits for no reply. The count is the last
// stored answer's plus the records the page holds now beyond those it held then; the store is
// asked once the window is quiet, and its answer (the true count) drawn when it arrives.
function heldAnswer(view, options) {
  const a = askedOf(view.spec.list);
  if (printing || JSON.stringify({ text: a.text, filters: a.filters }) !== PLAIN || view.storedKey !== PLAIN
    || view.count === null || view.recentAt === undefined || view.recentAt === null) return false;
  const recent = recentHeld(LISTS[view.spec.list].from);
  if (recent === null) return false;
  const count = Math.max(0, view.count + recent - view.recentAt);
  const range = rangeInSight(view, count, { ...options, force: true });
  if (!range || range.last > recent) return false;
  const { records } = query(view.spec.list, { offset: range.first, limit: range.last - range.first });
  view.recentAt = recent;
  drawAnswer(view, { ...range, count, total: count, records }, options);
  return true;
}

// Draws an answer's rows [first, last) of count, with their spacers and the count line.
function drawAnswer(view, { first, last, count, total, records }, { again = false, first: fresh = false, kept = false } = {}) {
  const { spec } = view;
  const a = askedOf(spec.list);
  const perRow = view.perRow || 1;
  const pitch = view.pitch || DEFAULT_ROW;
  const ctx = spec.context ? spec.context() : undefined;
  const markup = records.map((r) => (spec.cards ? spec.cards(r, ctx) : spec.pure ? pureRow(spec.row, r) : spec.row(r, ctx)));
  if (!records.length && total > 0 && !spec.cards) {
    markup.push(`<tr class="list-none"><td colspan="${spec.columns.length}">কিছু মেলেনি</td></tr>`);
  } else if (!records.length && total > 0) {
    markup.push('<div class="empty list-none">কিছু মেলেনি</div>');
  }
  place(view, markup);
  setGap(view.before, (first / perRow) * pitch - (view.cards && first ? view.gap : 0));
  setGap(view.after, ((Math.ceil(count / perRow) - Math.ceil(last / perRow)) * pitch) - (view.cards && last < count ? view.gap : 0));
  view.first = first;
  view.last = last;
  view.count = count;
  const shown = a.text.trim() || Object.values(a.filters).some((v) => v !== '' && v !== false && v != null);
  view.countEl.textContent = shown
    ? `${qty(count)}টি ${spec.noun || 'তথ্য'} মিলেছে · মোট ${qty(total)}`
    : `মোট ${qty(total)}টি ${spec.noun || 'তথ্য'}`;
  if (!printing && kept) {
    // Drawn on the kept reading: the rows in sight and their spacers are checked once the
    // window is idle, after the frame that shows them.
    checkSoon(view);
  } else if (!printing) {
    // Spacers sized by a guessed or stale pitch (the first draw, a phone's cards, a new text
    // size) are drawn once more with the measured one, so the scroll bar's end is the list's end.
    measure(view);
    if (view.pitch) pitches.set(pitchKey(view), { pitch: view.pitch, perRow: view.perRow });
    if (!again && view.pitch && (view.perRow !== perRow || Math.abs(view.pitch - pitch) > 1)) {
      paint(view, { force: true, again: true, first: fresh });
    }
  }
}

// The rows of a list whose row is a function of its record alone (spec `pure`: no context, no
// figures of other records), kept per record until the store tells that the record changed: a
// list drawn again after a sale writes the markup of its one new row, not of every row in sight.
const rowsMade = new WeakMap();   // record -> { row, markup }
watch((list, before) => {
  for (const r of before) if (r !== null && typeof r === 'object') rowsMade.delete(r);
});

function pureRow(row, r) {
  if (r === null || typeof r !== 'object') return row(r);
  const kept = rowsMade.get(r);
  if (kept && kept.row === row) return kept.markup;
  const markup = row(r);
  rowsMade.set(r, { row, markup });
  return markup;
}

const pitchKey = (view) => `${view.spec.list}\u0000${view.cards ? 'cards' : 'rows'}`;

// Work for a moment when the browser has nothing else to do (and no save waits for its reply).
function whenIdle(fn) {
  if (typeof globalThis.requestIdleCallback === 'function') whenQuiet(fn, 1000);
  else setTimeout(fn, 30);
}

// After a list's first draw: the margin rows beyond the view, then the list's sorted order and
// search index, a piece at a time while the browser is idle, so that neither the first draw nor
// the first keystroke waits for them.
function prepareSoon(view) {
  if (view.waiting) return;
  view.waiting = true;
  whenIdle(() => {
    view.waiting = false;
    if (!view.root.isConnected) return;
    if (!view.widened) {
      view.widened = true;
      paint(view, { force: true });
    }
    const step = () => {
      if (view.root.isConnected && !stored(view) && !prepareList(view.spec.list, STEP_MS)) whenIdle(step);
    };
    step();
  });
}

// After a draw on the kept reading: the layout read afresh (the frame has laid it out), the
// row pitch measured, and the rows drawn again only when the view needs others.
function checkSoon(view) {
  if (view.checking) return;
  view.checking = true;
  whenIdle(() => {
    view.checking = false;
    if (!view.root.isConnected || printing) return;
    const pitch = view.pitch;
    const perRow = view.perRow;
    measure(view);
    if (view.pitch) pitches.set(pitchKey(view), { pitch: view.pitch, perRow: view.perRow });
    paint(view, { force: view.perRow !== perRow || Math.abs(view.pitch - pitch) > 1 });
  });
}

// Puts the rows' markup between the two spacers; an element whose markup is unchanged stays.
function place(view, markup) {
  const unused = new Map();
  view.markup.forEach((m, i) => {
    if (!unused.has(m)) unused.set(m, []);
    unused.get(m).push(view.items[i]);
  });
  const items = markup.map((m) => {
    const same = unused.get(m);
    return same && same.length ? same.shift() : null;
  });
  const fresh = markup.filter((m, i) => items[i] === null);
  if (fresh.length) {
    const t = document.createElement('template');
    t.innerHTML = view.cards ? fresh.join('') : `<table><tbody>${fresh.join('')}</tbody></table>`;
    const made = Array.from(view.cards ? t.content.children : t.content.querySelector('tbody').children);
    let k = 0;
    for (let i = 0; i < items.length; i++) if (items[i] === null) items[i] = made[k++];
  }
  const { body, before, after } = view;
  let at = before.nextSibling;
  for (const el of items) {
    if (el === at) at = at.nextSibling;
    else body.insertBefore(el, at);
  }
  while (at && at !== after) {
    const next = at.nextSibling;
    body.removeChild(at);
    at = next;
  }
  view.items = items;
  view.markup = markup;
}

/**
 * Draws the list `spec.list` into container, or, when container already shows it, draws again
 * only what changed (the search field, its text and focus stay). spec:
 *   list         the store's list name (query.js)
 *   columns      column descriptions (rowTemplate) for the table's head; row(record, ctx) the
 *                row template (rowTemplate(columns) when absent)
 *   cards        (record, ctx) -> markup: the list is a grid of cards instead of a table
 *   context()    worked out once per draw and handed to every row (figures, lookups)
 *   pure         true when a row is a function of its record alone (no context): its markup is
 *                kept with the record until the record changes
 *   filters      [{ name, label, kind: 'select' | 'date' | 'check', options, all }]
 *   noun         what the count counts ("বিল")
 *   placeholder  the search field's hint
 * Returns the view.
 */
export function drawList(container, spec) {
  const full = { ...spec, row: spec.row || (spec.columns && rowTemplate(spec.columns)) };
  let view = [...views].find((v) => v.container === container);
  const root = container.querySelector(':scope > .list-view');
  if (!view || view.root !== root || !root || root.dataset.list !== spec.list
    || view.cards !== Boolean(spec.cards) || view.spec.columns !== spec.columns) {
    if (view) views.delete(view);
    container.innerHTML = skeleton(full, askedOf(spec.list));
    const rootEl = container.querySelector(':scope > .list-view');
    const body = rootEl.querySelector('.list-body');
    view = {
      container, root: rootEl, body, spec: full, cards: Boolean(spec.cards), items: [], markup: [],
      first: null, last: null, count: null, asked: 0, asking: false, waitingAsk: null, storedKey: null, pitch: 0, perRow: 1, gap: 0, widened: false, waiting: false, checking: false, geo: null,
      countEl: rootEl.querySelector('.list-count'),
    };
    const known = pitches.get(pitchKey(view));
    if (known) Object.assign(view, known);
    if (view.cards) {
      const g = globalThis.getComputedStyle ? parseFloat(getComputedStyle(body).rowGap) : 0;
      view.gap = Number.isFinite(g) ? g : 0;
    }
    view.before = spacer(view, 'before');
    view.after = spacer(view, 'after');
    body.append(view.before, view.after);
    bindTools(view);
    views.add(view);
    paint(view, { force: true, first: true });
    prepareSoon(view);
    return view;
  }
  view.spec = full;
  paint(view, { force: true, kept: true });
  prepareSoon(view);
  return view;
}

function bindTools(view) {
  const tools = view.root.querySelector('.list-tools');
  const onChange = (event) => {
    const el = event.target;
    const a = askedOf(view.spec.list);
    if (el.matches('[data-list-search]')) a.text = el.value;
    else if (el.dataset.filter) a.filters[el.dataset.filter] = el.type === 'checkbox' ? el.checked : el.value;
    else return;
    // A new question starts at the top of its answer.
    const s = scroller(view.root);
    const top = view.body.getBoundingClientRect().top;
    const vp = viewport(view);
    if (top < vp.top) {
      if (s) s.scrollTop -= vp.top - top;
      else globalThis.scrollBy?.(0, top - vp.top);
    }
    // The rows in sight first; their margin when the browser is idle.
    view.widened = false;
    paint(view, { force: true, first: true });
    prepareSoon(view);
  };
  tools.addEventListener('input', onChange);
  tools.addEventListener('change', (event) => { if (!event.target.matches('[data-list-search]')) onChange(event); });
}

function repaintAll(options) {
  for (const view of [...views]) {
    if (!view.root.isConnected) views.delete(view);
    else paint(view, options);
  }
}

let frame = 0;
function onScroll() {
  if (frame) return;
  const raf = globalThis.requestAnimationFrame || ((fn) => setTimeout(fn, 16));
  frame = raf(() => {
    frame = 0;
    repaintAll();
  });
}

const win = globalThis.window;
if (win && win.document && typeof win.addEventListener === 'function') {
  win.document.addEventListener('scroll', onScroll, { capture: true, passive: true });
  win.addEventListener('resize', () => repaintAll({ force: true }));
  win.addEventListener('beforeprint', () => {
    printing = true;
    repaintAll({ force: true });
  });
  win.addEventListener('afterprint', () => {
    printing = false;
    repaintAll({ force: true });
  });
}
