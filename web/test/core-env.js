// A jsdom window with the elements that the kit works on, installed as the global window and
// document (import this before the modules under test). Node's own Blob, URL and fetch stay.
import { JSDOM } from 'jsdom';

export function installDom(url = 'http://127.0.0.1:17873/') {
  const dom = new JSDOM(`<!doctype html><html lang="bn"><body>
<div id="pageActions"></div><div id="content"></div>
<div id="modal" class="modal hidden"><h3 id="modalTitle"></h3><button id="modalClose" type="button">×</button>
<form id="modalForm"><div id="modalBody"></div>
<button id="modalCancel" type="button">বাতিল</button><button class="primary" type="submit">সংরক্ষণ</button></form></div>
<div id="toast" class="toast hidden"></div></body></html>`, { url });
  const w = dom.window;
  for (const name of ['window', 'document', 'FormData', 'File', 'FileReader', 'location']) {
    Object.defineProperty(globalThis, name, { value: name === 'window' ? w : w[name], configurable: true, writable: true });
  }
  w.alerts = [];
  w.alert = (t) => w.alerts.push(t);
  w.confirm = () => true;
  return w;
}

/** Resolves after pending promise callbacks and zero-delay timers have run. */
export const settle = () => new Promise((r) => setTimeout(r, 0));

/** Waits (a few hundred settles at most) until `cond()` (may be async) holds; fails with `what` otherwise. */
export async function until(cond, what = 'condition reached') {
  for (let i = 0; i < 400 && !(await cond()); i++) await settle();
  if (!(await cond())) throw new Error(`not reached: ${what}`);
}
