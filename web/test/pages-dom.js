// A jsdom window with the elements that the pages and the edit cycle draw into, installed as
// the global window before the page modules are imported (import this module first).
import { JSDOM } from 'jsdom';
import { fakeHost } from './fake-host.js';

const dom = new JSDOM(`<!doctype html><html lang="bn"><body>
<div id="pageActions" class="page-actions"></div>
<div id="content" class="content"></div>
<div id="modal" class="modal hidden"><div><h3 id="modalTitle"></h3><button id="modalClose" class="secondary" type="button">×</button>
<form id="modalForm"><div id="modalBody" class="modalbody"></div>
<div><button id="modalCancel" class="secondary" type="button">বাতিল</button><button class="primary" type="submit">সংরক্ষণ</button></div></form></div></div>
<div id="toast" class="toast hidden"></div>
</body></html>`, { url: 'http://127.0.0.1:17873/', pretendToBeVisual: true });

const w = dom.window;
for (const name of ['window', 'document', 'FormData', 'File', 'FileReader', 'HTMLElement', 'Event', 'MouseEvent',
  'localStorage', 'sessionStorage', 'navigator', 'location']) {
  Object.defineProperty(globalThis, name, { value: name === 'window' ? w : w[name], configurable: true, writable: true });
}
// Blob and URL stay Node's own: the CSV export is read back from them byte for byte.
w.Blob = globalThis.Blob;
w.confirm = () => true;
w.alert = () => {};
globalThis.confirm = (...a) => w.confirm(...a);
globalThis.alert = (...a) => w.alert(...a);

// Saves go to a stand-in of the host; the page is drawn again by the store's subscriber.
export const host = fakeHost();
globalThis.fetch = host.fetch;
const { subscribe } = await import('../src/store.js');
let drawFn = () => {};
subscribe((event) => drawFn(event));
/** Makes fn(event) the draw that follows every commit (as the shell's subscription draws the page). */
export function onDraw(fn) {
  drawFn = fn;
}
/** How many change batches the page has saved so far. */
export const saveCount = () => host.batches().length;

export { dom, w as window };
export const $ = (sel) => w.document.querySelector(sel);
export const $$ = (sel) => [...w.document.querySelectorAll(sel)];
export const content = () => $('#content');

/** Clicks an element the way a user does (the event bubbles to the page's delegated listener). */
export function click(el) {
  el.dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
}

/** Every body row of the n-th table under root as arrays of cell texts. */
export function rows(root = content(), n = 0) {
  const t = root.querySelectorAll('table')[n];
  return [...t.querySelectorAll('tbody tr:not(.list-spacer)')].map((tr) => [...tr.cells].map((c) => c.textContent.trim()));
}

/** The figure cards under root as { label, value, sub, color }. */
export function stats(root = content()) {
  return [...root.querySelectorAll('.stat')].map((el) => ({
    label: el.querySelector('.label').textContent,
    value: el.querySelector('.value').textContent,
    sub: el.querySelector('.sub').textContent,
    color: el.querySelector('.value').style.color,
  }));
}

/** Resolves once pending promise callbacks and timers of zero delay have run. */
export const settle = () => new Promise((r) => setTimeout(r, 0));

/** Form data holding values, as a submitted record form gives it to its save action. */
export function form(values) {
  const fd = new w.FormData();
  for (const [k, v] of Object.entries(values)) fd.append(k, v);
  return fd;
}

/** Submits the open record form the way the save button does. */
export const submit = () => $('#modalForm').onsubmit(new w.Event('submit', { cancelable: true }));
/** The value of the open form's field name. */
export const value = (name) => $(`#modalBody [name="${name}"]`).value;
/** Types v into the open form's field name. */
export const setField = (name, v) => { $(`#modalBody [name="${name}"]`).value = v; };
/** The options of the open form's select name as [value, text]. */
export const options = (name) => $$(`#modalBody [name="${name}"] option`).map((o) => [o.value, o.textContent]);
