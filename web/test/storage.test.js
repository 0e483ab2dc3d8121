import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { installDom, settle } from './core-env.js';
import { state, setState, seed } from '../src/state.js';
import { hooks } from '../src/hooks.js';
import { today } from '../src/ui/index.js';
import { renderProducts } from '../src/pages/products.js';

const w = installDom('http://127.0.0.1:17873/');
// The mode is fixed when the module loads: one instance of it per mode.
const desk = await import('../src/storage/index.js?mode=desktop');
const pageLocation = globalThis.location;
globalThis.location = new URL('https://shop.example/app.html');
const web = await import('../src/storage/index.js?mode=browser');
globalThis.location = pageLocation;

// fetch under the test's control: every request waits until the test answers it.
let requests;
globalThis.fetch = (path, opts = {}) => new Promise((resolve, reject) => requests.push({ path, opts, resolve, reject }));
const answer = (req, status = 200, body = '{"ok":true}') => req.resolve(new Response(body, { status }));

let calls;
let events;
w.addEventListener('gs:save-status', (e) => events.push(e.detail));
beforeEach(() => {
  setState(seed());
  requests = [];
  calls = [];
  events = [];
  w.alerts.length = 0;
  hooks.updateStatusUI = () => calls.push('status');
  hooks.renderPage = () => calls.push('render');
  hooks.applySettings = () => calls.push('settings');
  globalThis.indexedDB = new IDBFactory();
});

async function until(cond) {
  for (let i = 0; i < 200 && !cond(); i++) await settle();
  assert.ok(cond(), 'condition reached');
}
const leaveBlocked = () => {
  const ev = new w.Event('beforeunload', { cancelable: true });
  w.dispatchEvent(ev);
  return ev.defaultPrevented;
};

test('mode from the page address', () => {
  const cases = [
    ['http://127.0.0.1:17873/', true], ['http://localhost:8080/app.html', true], ['http://localhost/', true],
    ['https://127.0.0.1:17873/', false], ['file:///C:/shop/app.html', false], ['http://192.168.0.2:17873/', false],
    ['https://shop.example/', false],
  ];
  for (const [url, want] of cases) assert.equal(desk.isDesktopLocation(new URL(url)), want, url);
  assert.equal(desk.isDesktopLocation(undefined), false);
  assert.deepEqual([desk.IS_DESKTOP, web.IS_DESKTOP], [true, false]);
  assert.deepEqual([desk.MODE_LABEL, web.MODE_LABEL], ['PC Local Database', 'Browser Local Database']);
});

test('api: no-store, status check, JSON or text', async () => {
  const cases = [
    [200, '{"a":[1]}', { a: [1] }],
    [200, 'null', null],
    [200, 'plain words', 'plain words'],
    [201, '', ''],
  ];
  for (const [status, body, want] of cases) {
    const p = desk.api('/api/state', { method: 'POST', cache: 'reload' });
    answer(requests.at(-1), status, body);
    assert.deepEqual(await p, want, body);
  }
  assert.deepEqual(requests[0].opts, { method: 'POST', cache: 'reload' }, 'options apply over the default');
  const g = desk.storageRead();
  assert.deepEqual(requests.at(-1).opts, { cache: 'no-store' });
  answer(requests.at(-1), 500, 'read failed');
  await assert.rejects(g, { message: 'Local app service error 500' });
});

test('desktop save: whole compact document, then the status panel; bytes recorded', async () => {
  state.version = 3;
  state.settings = { businessName: 'দোকান' };
  desk.setStorageMode('x');
  const p = desk.persist();
  await until(() => requests.length === 1);
  const { path, opts } = requests[0];
  assert.equal(path, '/api/state');
  assert.equal(opts.method, 'POST');
  assert.equal(opts.headers['Content-Type'], 'application/json');
  assert.equal(opts.body, JSON.stringify(state));
  assert.equal(JSON.parse(opts.body).version, 1, 'normalized before it is sent');
  assert.equal(JSON.parse(opts.body).settings.lowStock, 5);
  assert.equal(desk.storageMode, 'PC Local Database');
  assert.deepEqual(calls, []);
  answer(requests[0]);
  assert.equal(await p, true);
  assert.deepEqual(calls, ['status']);
  const st = desk.saveStatus();
  assert.equal(st.saved, true);
  assert.equal(st.bytes, Buffer.byteLength(opts.body));
  assert.deepEqual(events.at(-1), st);
  assert.equal(leaveBlocked(), false);
});

test('saves run one at a time; waiting changes go out together in the newest document', async () => {
  state.expenses = [];
  state.expenses.unshift({ id: 'X-a' });
  const a = desk.persist();
  await until(() => requests.length === 1);
  state.expenses.unshift({ id: 'X-b' });
  const b = desk.persist();
  state.expenses.unshift({ id: 'X-c' });
  const c = desk.persist();
  await settle();
  assert.equal(requests.length, 1, 'nothing is sent while a save is under way');
  assert.equal(desk.saveStatus().pending, true);
  assert.equal(leaveBlocked(), true, 'leaving during a save warns');
  answer(requests[0], 500, 'disk full');
  await assert.rejects(a, { message: 'Local app service error 500' });
  await until(() => requests.length === 2);
  const ids = (req) => JSON.parse(req.opts.body).expenses.map((x) => x.id);
  assert.deepEqual(ids(requests[0]), ['X-a']);
  assert.deepEqual(ids(requests[1]), ['X-c', 'X-b', 'X-a'], 'the next save carries every change, the failed one included');
  answer(requests[1]);
  assert.deepEqual(await Promise.all([b, c]), [true, true]);
  assert.equal(requests.length, 2, 'b and c shared one write');
  assert.equal(desk.saveStatus().saved, true);
  assert.deepEqual(events.map((e) => e.saved), [false, true]);
});

test('a failed save is visible until a save succeeds', async () => {
  const p1 = desk.persist();
  await until(() => requests.length === 1);
  requests[0].reject(new TypeError('Failed to fetch'));
  await assert.rejects(p1, TypeError);
  assert.equal(w.alerts.length, 1);
  assert.match(w.alerts[0], /লোকাল সার্ভিসের সাথে যোগাযোগ হয়নি/);
  const st = desk.saveStatus();
  assert.equal(st.saved, false);
  assert.equal(st.message, w.alerts[0]);
  assert.deepEqual(events.at(-1), st);
  assert.deepEqual(calls, [], 'the status panel is not refreshed by a failed write');
  assert.equal(leaveBlocked(), true);

  // The same cause again: no second dialog, still marked.
  const p2 = desk.persist();
  await until(() => requests.length === 2);
  requests[1].reject(new TypeError('Failed to fetch'));
  await assert.rejects(p2);
  assert.equal(w.alerts.length, 1);
  // Another cause: a new dialog naming it.
  const p3 = desk.persist();
  await until(() => requests.length === 3);
  answer(requests[2], 500, 'cannot write');
  await assert.rejects(p3, { message: 'Local app service error 500' });
  assert.equal(w.alerts.length, 2);
  assert.match(w.alerts[1], /Local app service error 500/);

  const p4 = desk.persist();
  await until(() => requests.length === 4);
  answer(requests[3]);
  await p4;
  assert.equal(desk.saveStatus().saved, true);
  assert.equal(desk.saveStatus().message, '');
  assert.equal(leaveBlocked(), false);
});

test('a document over the host limit is refused before sending', async () => {
  state.settings.logo = `data:image/png;base64,${'A'.repeat(26214400)}`;
  await assert.rejects(desk.persist(), { name: 'TooLargeError', message: /^Local app service error 400/ });
  assert.equal(requests.length, 0);
  assert.match(w.alerts[0], /অনেক বড় \(25\.0 MB\).*সীমা 25\.0 MB/);
  // Under the limit here but refused by the host: a 400 on a large body is named as the size.
  state.settings.logo = `data:image/png;base64,${'A'.repeat(22 * 1048576)}`;
  const big = desk.persist();
  await until(() => requests.length === 1);
  answer(requests.shift(), 400, 'too large');
  await assert.rejects(big, { message: 'Local app service error 400', bytes: Buffer.byteLength(JSON.stringify(state)) });
  assert.match(w.alerts[1], /অনেক বড় \(22\.\d MB\)/);
  state.settings.logo = '';
  const p = desk.persist();
  await until(() => requests.length === 1);
  answer(requests[0]);
  await p;
});

test('the cause is named for every kind of failure', () => {
  const quota = new DOMException('quota', 'QuotaExceededError');
  const cases = [
    [new Error('IndexedDB unavailable'), /IndexedDB পাওয়া যাচ্ছে না/],
    [quota, /স্টোরেজ পূর্ণ/],
    [Object.assign(new Error('Local app service error 500'), { status: 500 }), /Local app service error 500/],
    [Object.assign(new Error('Local app service error 413'), { status: 413 }), /অনেক বড়/],
    [Object.assign(new Error('Local app service error 400'), { status: 400, bytes: 25e6 }), /অনেক বড় \(23\.8 MB\)/],
    [Object.assign(new Error('Local app service error 400'), { status: 400, bytes: 2000 }), /লোকাল সার্ভিস ডেটা সংরক্ষণ করতে পারেনি \(Local app service error 400\)/],
    [new DOMException('aborted', 'AbortError'), /ডেটাবেস লেখা যায়নি \(aborted\)/],
  ];
  for (const [err, re] of cases) {
    const text = desk.describeSaveError(err);
    assert.match(text, re, err.message);
    assert.match(text, /^সংরক্ষণ হয়নি: .*পরের সফল সংরক্ষণে/, 'says the change is kept for the next save');
  }
});

test('browser mode: IndexedDB store, load and save', async () => {
  assert.equal(await web.storageRead(), null, 'nothing stored yet');
  state.sales.unshift({ id: 'S-new' });
  assert.equal(await web.persist(), true);
  assert.equal(web.storageMode, 'Browser Local Database');
  assert.deepEqual(calls, ['status']);
  assert.equal(web.saveStatus().bytes, Buffer.byteLength(JSON.stringify(state)));
  const loaded = await web.webLoad();
  assert.deepEqual(loaded, JSON.parse(JSON.stringify(state)));
  assert.notEqual(loaded, state);
  const db = await web.openDB();
  assert.equal(db.version, 1);
  assert.equal(db.name, 'RavikGarmentsShopDB');
  assert.deepEqual([...db.objectStoreNames], ['app']);
  const tx = db.transaction('app');
  assert.equal(tx.objectStore('app').keyPath, null);
  assert.equal(tx.objectStore('app').autoIncrement, false);
  db.close();
});

test('browser mode failures: no IndexedDB, an aborted write', async () => {
  delete globalThis.indexedDB;
  assert.equal(await web.webLoad(), null);
  await assert.rejects(web.openDB(), { message: 'IndexedDB unavailable' });
  await assert.rejects(web.persist(), { message: 'IndexedDB unavailable' });
  assert.match(w.alerts.at(-1), /IndexedDB unavailable/);
  assert.equal(web.saveStatus().saved, false);

  // A full quota makes the database abort the write transaction; the save must end as failed.
  globalThis.indexedDB = new IDBFactory();
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function quotaFull(...args) {
    const req = put.apply(this, args);
    this.transaction._abort('QuotaExceededError');
    return req;
  };
  try {
    await assert.rejects(web.persist(), { name: 'QuotaExceededError' });
  } finally {
    IDBObjectStore.prototype.put = put;
  }
  assert.match(w.alerts.at(-1), /স্টোরেজ পূর্ণ/);
  assert.equal(await web.webLoad(), null, 'nothing was stored');
  // A plain abort ends the save as well.
  IDBObjectStore.prototype.put = function aborted(...args) {
    const req = put.apply(this, args);
    this.transaction.abort();
    return req;
  };
  try {
    await assert.rejects(web.webSave({ settings: {} }), { name: 'AbortError' });
  } finally {
    IDBObjectStore.prototype.put = put;
  }
  assert.equal(await web.persist(), true);
  assert.equal(web.saveStatus().saved, true);
  assert.equal(leaveBlocked(), false);
});

test('backup downloads the document in memory, indented, named by the UTC date', async () => {
  const blobs = [];
  const revoked = [];
  const clicks = [];
  const { createObjectURL, revokeObjectURL } = URL;
  URL.createObjectURL = (b) => { blobs.push(b); return 'blob:x'; };
  URL.revokeObjectURL = (u) => revoked.push(u);
  const click = w.HTMLAnchorElement.prototype.click;
  w.HTMLAnchorElement.prototype.click = function record() { clicks.push([this.href, this.download, this.isConnected]); };
  try {
    state.sales.unshift({ id: 'S-unsaved' });
    desk.backup();
  } finally {
    URL.createObjectURL = createObjectURL;
    URL.revokeObjectURL = revokeObjectURL;
    w.HTMLAnchorElement.prototype.click = click;
  }
  assert.deepEqual(clicks, [['blob:x', `garments-shop-backup-${today()}.json`, false]]);
  assert.deepEqual(revoked, ['blob:x']);
  assert.equal(blobs[0].type, 'application/json');
  const text = await blobs[0].text();
  assert.equal(text, JSON.stringify(state, null, 2));
  assert.ok(text.includes('S-unsaved'), 'a backup holds changes not yet saved');
  assert.equal(w.document.getElementById('toast').textContent, 'ব্যাকআপ ডাউনলোড হয়েছে');
});

const file = (text) => new w.File([text], 'backup.json', { type: 'application/json' });

test('restore refuses what is not a backup and changes nothing', async () => {
  const before = state;
  for (const text of ['not json', 'null', '[]', '5', '"text"', '{"sales":[]}', '{"settings":0}']) {
    assert.equal(await desk.restoreFile(file(text)), false, text);
    assert.equal(state, before, text);
  }
  assert.deepEqual(w.alerts, Array(7).fill('সঠিক backup JSON নয়'));
  assert.equal(await desk.restoreFile(undefined), false);
  assert.equal(requests.length, 0);
  assert.deepEqual(calls, []);
});

test('restore replaces the document, repairs and saves it, then redraws', async () => {
  const p = desk.restoreFile(file('{"settings":{}}'));
  await until(() => requests.length === 1);
  const sent = JSON.parse(requests[0].opts.body);
  assert.deepEqual(sent.settings, seed().settings);
  assert.equal(sent.products.length, 0);
  answer(requests[0]);
  assert.equal(await p, true);
  assert.deepEqual(calls, ['status', 'settings', 'render']);
  assert.equal(w.document.getElementById('toast').textContent, 'রিস্টোর সম্পন্ন');
  assert.deepEqual(w.alerts, []);
});

test('a restore whose save fails keeps the file in memory and names the save failure', async () => {
  const p = desk.restoreFile(file(JSON.stringify({ settings: { businessName: 'নতুন' } })));
  await until(() => requests.length === 1);
  answer(requests[0], 500);
  assert.equal(await p, false);
  assert.equal(state.settings.businessName, 'নতুন');
  assert.equal(w.alerts.length, 1);
  assert.match(w.alerts[0], /Local app service error 500/);
  assert.deepEqual(calls, []);
  const ok = desk.persist();
  await until(() => requests.length === 2);
  answer(requests[1]);
  await ok;
});

test('a restored record with hostile id and name stays inert on its drawn page', async () => {
  const nasty = `"'></button><script>alert(1)</script>');alert(1);//`;
  const name = `</script><img src=x onerror=alert(1)> ${nasty}`;
  const doc = { settings: {}, products: [{ id: nasty, name, code: `<b onmouseover=alert(1)>` }] };
  // A backup made in one mode restores in the other.
  const p = web.restoreFile(file(JSON.stringify(doc, null, 2)));
  assert.equal(await p, true);
  const content = w.document.getElementById('content');
  renderProducts(content);
  assert.equal(content.querySelectorAll('script, img').length, 0);
  assert.equal(content.querySelector('.stock-card b').textContent, name);
  assert.match(content.textContent, /<b onmouseover=alert\(1\)>/);
  const buttons = [...content.querySelectorAll('.stock-card button')];
  assert.deepEqual(buttons.map((b) => b.dataset.id), [nasty, nasty]);
  const handlers = [...content.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((a) => a.startsWith('on')));
  assert.deepEqual(handlers, []);
});
