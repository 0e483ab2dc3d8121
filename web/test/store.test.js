// The store in desktop mode against a stand-in of the host: what a save carries, coalescing,
// failures, conflicts with another window, catching up, pictures, backup and restore in parts.
import { test, beforeEach, after } from 'node:test';
import { File as NodeFile } from 'node:buffer';
import assert from 'node:assert/strict';
import { installDom, settle } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { state, seed } from '../src/state.js';

const w = installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const storage = await import('../src/storage/index.js');
const { today } = await import('../src/ui/index.js');
const store = await import('../src/store.js');
const { PART_BYTES, RESTORE_PART_BYTES } = await import('../src/storage/host.js');

let events;
let reloads;
w.addEventListener('gs:save-status', (e) => events.push(e.detail));
store.subscribe((e) => events.push(e));
const realLocation = globalThis.location;
after(() => store.unlisten());

const leaveBlocked = () => {
  const ev = new w.Event('beforeunload', { cancelable: true });
  w.dispatchEvent(ev);
  return ev.defaultPrevented;
};
async function until(cond) {
  for (let i = 0; i < 400 && !cond(); i++) await settle();
  assert.ok(cond(), 'condition reached');
}
const plain = (v) => JSON.parse(JSON.stringify(v));
// Node's own File: jsdom's reads a large file slowly.
const file = (text) => new NodeFile([text], 'backup.json', { type: 'application/json' });
const sale = (id, extra = {}) => ({ id, invoice: id, date: '2026-10-01', items: [], total: 100, paid: 100, status: 'সম্পন্ন', ...extra });

// Each test starts from a shop stored in a fresh host, loaded as at start.
beforeEach(async () => {
  host = fakeHost(seed());
  events = [];
  reloads = 0;
  w.alerts.length = 0;
  globalThis.location = realLocation;
  await store.load();
  // A save that failed in an earlier test is done with: clear it through a save that succeeds.
  if (store.hasUnsavedChanges()) await store.commit();
  host.requests.length = 0;
  events = [];
  w.alerts.length = 0;
});

test('mode from the page address', () => {
  const cases = [
    ['http://127.0.0.1:17873/', true], ['http://localhost:8080/app.html', true], ['http://localhost/', true],
    ['https://127.0.0.1:17873/', false], ['file:///C:/shop/app.html', false], ['http://192.168.0.2:17873/', false],
    ['https://shop.example/', false],
  ];
  for (const [url, want] of cases) assert.equal(storage.isDesktopLocation(new URL(url)), want, url);
  assert.equal(storage.isDesktopLocation(undefined), false);
  assert.equal(storage.IS_DESKTOP, true);
  assert.equal(storage.MODE_LABEL, 'PC Local Database');
});

test('api: no-store, status check, JSON or text; a 409 carries the conflict', async () => {
  const replies = [[200, '{"a":[1]}', { a: [1] }], [200, 'null', null], [200, 'plain words', 'plain words'], [201, '', '']];
  for (const [status, body, want] of replies) {
    host.intercept = () => new Response(body, { status });
    assert.deepEqual(await storage.api('/x', { method: 'POST' }), want, body);
  }
  host.intercept = () => new Response('gone', { status: 500 });
  await assert.rejects(storage.api('/x'), { message: 'Local app service error 500', status: 500 });
  host.intercept = () => new Response('{"error":"conflict","revision":9,"conflicts":[{"member":"settings","value":{}}],"reload":false}', { status: 409 });
  await assert.rejects(storage.api('/x'), (err) => err instanceof storage.ConflictError && err.revision === 9 && err.conflicts.length === 1 && !err.reload);
});

test('a first start shows the demo shop, writes nothing, and its first save stores it whole', async () => {
  host = fakeHost();
  await store.load();
  assert.deepEqual(plain(state), seed());
  assert.equal(store.hasUnsavedChanges(), false, 'nothing to warn about before any change');
  assert.deepEqual(host.requests.map((r) => `${r.method} ${r.path}`), ['GET /api/figures', 'GET /api/state']);
  store.put('expenses', { id: 'X-9', amount: 5 });
  await store.commit();
  const post = host.requests.at(-1);
  assert.equal(`${post.method} ${post.path}`, 'POST /api/state');
  assert.equal(post.headers['X-Shop-Base'], '0');
  assert.deepEqual(host.document(), plain(state));
  assert.equal(store.revision(), host.revision);
});

test('a save carries only what changed since the last acknowledged save', async () => {
  const base = store.revision();
  store.put('sales', sale('S-new'));
  store.put('sales', { ...state.sales.find((s) => s.id === 'S-2'), note: 'edited' });
  store.remove('expenses', 'X-1');
  state.settings.tagline = 'নতুন';
  store.setMember('settings');
  await store.commit({ message: 'সংরক্ষণ হয়েছে' });
  const [batch] = host.batches();
  assert.equal(batch.base, base);
  assert.deepEqual(batch.put.map((p) => `${p.list}/${p.record.id}`), ['sales/S-new', 'sales/S-2']);
  assert.deepEqual(batch.remove, [{ list: 'expenses', id: 'X-1' }]);
  assert.deepEqual(Object.keys(batch.members), ['settings']);
  assert.equal(host.requests.at(-1).headers['Content-Type'], 'application/json');
  assert.deepEqual(host.document(), plain(state), 'the stored shop is the one in memory, in the same order');
  assert.deepEqual(state.sales.map((s) => s.id), ['S-new', 'S-1', 'S-2']);
  assert.equal(store.revision(), host.revision);
  assert.deepEqual(events.filter((e) => e.source).map((e) => [e.source, e.settings]), [['local', true]]);
  assert.equal(w.document.getElementById('toast').textContent, 'সংরক্ষণ হয়েছে');

  // Nothing changed: nothing is sent, the page is drawn and confirmed all the same.
  host.requests.length = 0;
  await store.commit();
  assert.deepEqual(host.requests, []);
  // A record added and removed again before a save never reaches the host; new ones go oldest first.
  store.put('payments', { id: 'PAY-a' });
  store.put('payments', { id: 'PAY-b' });
  store.put('payments', { id: 'PAY-c' });
  store.remove('payments', 'PAY-b');
  await store.commit();
  const last = host.batches().at(-1);
  assert.deepEqual(last.put.map((p) => p.record.id), ['PAY-a', 'PAY-c']);
  assert.deepEqual(last.remove, []);
  assert.deepEqual(host.document().payments.map((p) => p.id), ['PAY-c', 'PAY-a', 'PAY-1']);
});

test('saves run one at a time; changes made meanwhile go out together in the next batch', async () => {
  host.hold();
  store.put('expenses', { id: 'X-a' });
  const a = store.commit();
  await until(() => host.requests.length === 1);
  store.put('expenses', { id: 'X-b' });
  const b = store.commit();
  store.put('expenses', { id: 'X-c' });
  const c = store.commit();
  await settle();
  assert.equal(host.requests.length, 1, 'nothing is sent while a save is under way');
  assert.equal(store.saveStatus().pending, true);
  assert.equal(leaveBlocked(), true, 'leaving during a save warns');
  host.release();
  assert.deepEqual(await Promise.all([a, b, c]), [true, true, true]);
  assert.deepEqual(host.batches().map((x) => x.put.map((p) => p.record.id)), [['X-a'], ['X-b', 'X-c']]);
  assert.equal(host.batches()[1].base, host.batches()[0].base + 1, 'the second batch is made on the first one\'s revision');
  assert.deepEqual(host.document().expenses.map((x) => x.id).slice(0, 3), ['X-c', 'X-b', 'X-a']);
  assert.equal(leaveBlocked(), false);
});

test('a failed save is visible until a save succeeds, and its changes go out with the next one', async () => {
  let answer = 'network';
  host.intercept = (req) => {
    if (req.method !== 'POST') return undefined;
    if (answer === 'network') throw new TypeError('Failed to fetch');
    if (answer === 500) return new Response('cannot write\n', { status: 500 });
    return undefined;
  };
  store.put('sales', sale('S-a'));
  await assert.rejects(store.commit(), TypeError);
  assert.equal(w.alerts.length, 1);
  assert.match(w.alerts[0], /লোকাল সার্ভিসের সাথে যোগাযোগ হয়নি/);
  const st = store.saveStatus();
  assert.equal(st.saved, false);
  assert.equal(st.message, w.alerts[0]);
  assert.deepEqual(events.filter((e) => e.saved !== undefined).at(-1), st);
  assert.ok(!events.some((e) => e.source), 'nothing is drawn after a failed save');
  assert.equal(leaveBlocked(), true);

  // The same cause again: no second dialog. Another cause: a dialog naming it.
  store.put('sales', sale('S-b'));
  await assert.rejects(store.commit());
  assert.equal(w.alerts.length, 1);
  answer = 500;
  await assert.rejects(store.commit(), { message: 'Local app service error 500' });
  assert.equal(w.alerts.length, 2);
  assert.match(w.alerts[1], /Local app service error 500/);

  // The keep-alive finds the host alive again: the pending changes go out by themselves.
  answer = null;
  store.noticeRevision(host.revision);
  await until(() => store.saveStatus().saved);
  assert.deepEqual(host.batches().at(-1).put.map((p) => p.record.id), ['S-a', 'S-b']);
  assert.deepEqual(host.document().sales.map((s) => s.id), ['S-b', 'S-a', 'S-1', 'S-2']);
  assert.equal(leaveBlocked(), false);
});

test('two windows: a refused batch takes the newer records, tells the user and sends the rest', async () => {
  // The other window, on the same revision, edits S-1, adds an expense and changes the settings.
  const theirs = { ...plain(state.sales[0]), note: 'অন্য উইন্ডো' };
  host.commitElsewhere({ put: [{ list: 'sales', record: theirs }, { list: 'expenses', record: { id: 'X-other', amount: 7 } }] });
  // This window edits S-1 and S-2 on the revision it saw.
  store.put('sales', { ...state.sales[0], note: 'এই উইন্ডো' });
  store.put('sales', { ...state.sales[1], note: 'এটাও' });
  await store.commit();
  assert.deepEqual(w.alerts, [store.CONFLICT_MESSAGE]);
  const batches = host.batches();
  assert.equal(batches.length, 2, 'the refused batch, then what is left of it');
  assert.deepEqual(batches[1].put.map((p) => p.record.id), ['S-2']);
  assert.equal(state.sales.find((s) => s.id === 'S-1').note, 'অন্য উইন্ডো', 'the newer record is taken');
  assert.equal(state.expenses[0].id, 'X-other', 'the other window\'s new record is drawn in');
  assert.deepEqual(host.document(), plain(state), 'both windows\' changes are kept');
  assert.ok(events.some((e) => e.source === 'remote'));
});

test('another window\'s commit is drawn in: keep-alive revision and a message on the channel', async () => {
  host.commitElsewhere({ put: [{ list: 'sales', record: sale('S-there') }], remove: [{ list: 'expenses', id: 'X-2' }] });
  store.put('customers', { id: 'C-mine', name: 'এখনো সংরক্ষণ হয়নি' });
  store.noticeRevision(host.revision);
  await until(() => state.sales[0].id === 'S-there');
  assert.deepEqual(state.expenses.map((x) => x.id), ['X-1']);
  assert.equal(state.customers[0].id, 'C-mine', 'this window\'s unsaved change stays');
  assert.equal(store.revision(), host.revision);
  assert.deepEqual(events.filter((e) => e.source).map((e) => e.source), ['remote']);

  host.commitElsewhere({ members: { settings: { ...state.settings, businessName: 'নতুন নাম' } } });
  const channel = new BroadcastChannel(store.CHANNEL_NAME);
  store.listen();
  channel.postMessage({ revision: host.revision });
  await until(() => state.settings.businessName === 'নতুন নাম');
  channel.close();
  assert.deepEqual(events.filter((e) => e.source).at(-1), { source: 'remote', settings: true });
  await store.commit();
  assert.deepEqual(host.document(), plain(state));
});

test('a shop replaced whole elsewhere: the batch is refused and the document reloads', async () => {
  host.load({ ...seed(), sales: [] });
  globalThis.location = { reload: () => { reloads++; } };
  store.put('sales', sale('S-late'));
  await assert.rejects(store.commit(), { name: 'ConflictError', reload: true });
  assert.deepEqual(w.alerts, [store.RELOAD_MESSAGE]);
  assert.equal(reloads, 1);
  assert.deepEqual(host.document().sales, [], 'nothing of the refused batch was stored');
});

test('pictures are stored once beside the records; a backup inlines them again', async () => {
  const photo = `data:image/webp;base64,${Buffer.from('a picture of a shirt').toString('base64')}`;
  const odd = 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=';
  store.put('products', { ...state.products[0], photo });
  store.put('products', { ...state.products[1], photo });
  store.put('products', { ...state.products[2], photo: odd });
  state.settings.logo = photo;
  store.setMember('settings');
  await store.commit();
  const uploads = host.requests.filter((r) => r.path === '/api/pictures');
  assert.equal(uploads.length, 1, 'the same photo once; the type the store does not take stays inline');
  const address = state.products[0].photo;
  assert.match(address, /^\/api\/pictures\/[0-9a-f]{64}$/);
  assert.equal(state.products[1].photo, address);
  assert.equal(state.settings.logo, address);
  assert.equal(state.products[2].photo, odd);
  assert.equal(host.document().products[0].photo, address);

  const text = await storage.backupText();
  const back = JSON.parse(text);
  assert.equal(back.products[0].photo, photo);
  assert.equal(back.products[1].photo, photo);
  assert.equal(back.settings.logo, photo);
  assert.equal(state.products[0].photo, address, 'the document in memory keeps its addresses');
  assert.equal(text, JSON.stringify(back, null, 2));
  assert.equal(storage.backupName(), `garments-shop-backup-${today()}.json`);
});

test('restore refuses what is not a backup and changes nothing', async () => {
  const before = state;
  for (const text of ['not json', 'null', '[]', '5', '"text"', '{"sales":[]}', '{"settings":0}']) {
    assert.equal(await store.restoreFile(file(text)), false, text);
    assert.equal(state, before, text);
  }
  assert.deepEqual(w.alerts, Array(7).fill('সঠিক backup JSON নয়'));
  assert.equal(await store.restoreFile(undefined), false);
  assert.deepEqual(host.requests, []);
});

test('a restore first shows what the file holds and what it replaces; declined, nothing changes; the bar moves with the parts', async () => {
  const { restoreChosenFile } = await import('../src/backup/restore.js');
  const doc = seed();
  doc.settings.businessName = 'পুরনো দোকান';
  doc.sales = [sale('S-1', { date: '2025-03-09' }), sale('S-2', { date: '2025-11-30' }), sale('S-3', { date: '2024-01-02' })];
  doc.customers = [];
  const text = JSON.stringify(doc, null, 2);
  const asked = [];
  const before = state;
  assert.equal(await restoreChosenFile(file(text), (q) => { asked.push(q); return false; }), false);
  assert.equal(state, before);
  assert.deepEqual(host.requests, []);
  assert.equal(w.document.getElementById('taskProgress'), null, 'the bar is gone');
  const q = asked[0];
  assert.match(q, /এই ব্যাকআপ ফাইলে আছে:\nদোকান: পুরনো দোকান\n৩টি বিল, /);
  assert.match(q, /সর্বশেষ বিল: ৩০ নভে, ২০২৫/);
  assert.match(q, /জায়গায় যাবে:\nদোকান: Ravik Garments Shop\n/);
  assert.match(q, /স্ন্যাপশটে রাখা হবে/, 'desktop mode: the restore can be undone');

  const seen = [];
  const observer = new w.MutationObserver(() => {
    const bar = w.document.querySelector('#taskProgress progress');
    if (bar && bar.hasAttribute('value')) seen.push(Number(bar.value));
  });
  observer.observe(w.document.body, { subtree: true, childList: true, attributes: true });
  assert.equal(await restoreChosenFile(file(text), () => true), true);
  await settle();
  observer.disconnect();
  assert.deepEqual(state.sales.map((x) => x.id), ['S-1', 'S-2', 'S-3']);
  assert.equal(seen.at(-1), 100, `the bar reached its end: ${seen}`);
  assert.equal(w.document.getElementById('taskProgress'), null);
});

test('a large backup is restored in staged parts, pictures moved out, and reads back equal', async () => {
  const photo = `data:image/jpeg;base64,${Buffer.alloc(3000, 7).toString('base64')}`;
  const doc = seed();
  doc.products[0].photo = photo;
  doc.extra = { kept: true };
  doc.sales = Array.from({ length: 12000 }, (_, i) => sale(`S-${i}`, { note: 'ন'.repeat(700) }));
  const text = JSON.stringify(doc, null, 2);
  assert.ok(text.length > 2 * PART_BYTES);
  assert.equal(await store.restoreFile(file(text)), true);
  assert.equal(w.document.getElementById('toast').textContent, 'রিস্টোর সম্পন্ন');
  const parts = host.requests.filter((r) => r.path === '/api/changes').map((r) => r.body);
  assert.ok(parts.length >= 3 && host.lastRestoreParts === parts.length, `${parts.length} parts`);
  for (const body of parts) assert.ok(Buffer.byteLength(body) <= RESTORE_PART_BYTES + 65536, 'each part is a few MB');
  assert.equal(parts.filter((b) => JSON.parse(b).final).length, 1);
  const stored = host.document();
  assert.equal(stored.sales.length, 12000);
  assert.deepEqual(stored.sales.map((s) => s.id).slice(0, 3), ['S-0', 'S-1', 'S-2']);
  assert.deepEqual(stored.extra, { kept: true });
  assert.match(stored.products[0].photo, /^\/api\/pictures\//);
  assert.deepEqual(stored, plain(state));
  assert.equal(store.revision(), host.revision);
  assert.deepEqual(events.filter((e) => e.source).at(-1), { source: 'local', settings: true });
  // The next change is a small batch again, on the restored revision.
  store.put('sales', sale('S-after'));
  await store.commit();
  assert.equal(host.batches().at(-1).put.length, 1);
  // And the backup of the restored shop is the file again, its picture inlined.
  const again = JSON.parse(await storage.backupText());
  assert.equal(again.products[0].photo, photo);
  assert.equal(again.sales.length, 12001);
});

test('a restore whose part fails midway sends nothing after the parts on the wire and leaves the stored shop as it was', async () => {
  const before = host.document();
  const doc = seed();
  doc.settings.businessName = 'নতুন দোকান';
  doc.sales = Array.from({ length: 12000 }, (_, i) => sale(`S-${i}`, { note: 'ন'.repeat(700) }));
  let parts = 0;
  host.intercept = (req) => {
    if (req.path !== '/api/changes' || req.method !== 'POST') return undefined;
    parts += 1;
    return parts === 2 ? new Response('write shop.db: database or disk is full', { status: 507 }) : undefined;
  };
  assert.equal(await store.restoreFile(file(JSON.stringify(doc))), false);
  assert.equal(parts, 3, 'after the failed part, only the one on the wire beside it was sent');
  assert.deepEqual(host.document(), before, 'nothing of the restore shows in the stored shop');
  assert.match(w.alerts[0], /ডিস্ক পূর্ণ/);
  assert.equal(state.settings.businessName, 'নতুন দোকান', 'the restored shop stays in memory, pending');
  assert.equal(store.hasUnsavedChanges(), true);
  // The next save restores it whole, from a first part again.
  host.intercept = null;
  await store.commit();
  const sent = host.requests.filter((r) => r.path === '/api/changes').map((r) => JSON.parse(r.body));
  const again = sent.slice(3).map((b) => b.part);
  assert.ok(again.length >= 2);
  assert.deepEqual(again, again.map((_, k) => k));
  assert.notEqual(sent[3].restore, sent[0].restore, 'under a new token');
  assert.equal(host.document().sales.length, 12000);
  assert.equal(host.document().settings.businessName, 'নতুন দোকান');
});

test('a record list that is not JSON stops the restore after the question: nothing replaced, waiting changes kept', async () => {
  const before = host.document();
  store.put('expenses', { id: 'X-waiting' });
  host.intercept = (req) => (req.path === '/api/changes' && !JSON.parse(req.body).restore ? new Response('x', { status: 500 }) : undefined);
  await store.commit({ quiet: true }).catch(() => {});
  host.intercept = null;
  const doc = seed();
  doc.sales = Array.from({ length: 3000 }, (_, i) => sale(`S-${i}`, { note: 'ন'.repeat(700) }));
  // A bad escape deep in the sales: the one pass over the file does not read escapes.
  const text = JSON.stringify(doc, null, 2).replace('"S-2999"', '"S-\\x"');
  const asked = [];
  assert.equal(await store.restoreFile(file(text), { confirm: (s) => { asked.push(s); return true; } }), false);
  assert.equal(asked[0].counts.sales, 3000);
  assert.deepEqual(w.alerts, ['সঠিক backup JSON নয়']);
  assert.deepEqual(host.document(), before);
  assert.equal(state.sales.length, before.sales.length);
  assert.ok(state.expenses.some((x) => x.id === 'X-waiting'));
  await store.commit();
  assert.ok(host.document().expenses.some((x) => x.id === 'X-waiting'), 'the waiting change is saved after');
});

test('a record whose bytes are not UTF-8 is restored as the page reads it', async () => {
  const doc = seed();
  doc.sales = [sale('S-1', { note: 'XX' }), sale('S-2')];
  const bytes = Buffer.from(JSON.stringify(doc, null, 2));
  const at = bytes.indexOf('XX');
  bytes[at] = 0xff;
  bytes[at + 1] = 0xc3;
  assert.equal(await store.restoreFile(new NodeFile([bytes], 'b.json')), true);
  assert.equal(state.sales[0].note, '\ufffd\ufffd');
  assert.deepEqual(host.document().sales, plain(state.sales));
});

test('a restore whose save fails keeps the file in memory, pending, and names the failure', async () => {
  host.intercept = (req) => (req.method === 'POST' ? new Response('x', { status: 500 }) : undefined);
  assert.equal(await store.restoreFile(file(JSON.stringify({ settings: { businessName: 'নতুন' } }))), false);
  assert.equal(state.settings.businessName, 'নতুন');
  assert.equal(w.alerts.length, 1);
  assert.match(w.alerts[0], /Local app service error 500/);
  assert.equal(store.hasUnsavedChanges(), true);
  host.intercept = null;
  await store.commit();
  assert.equal(host.document().settings.businessName, 'নতুন');
  assert.deepEqual(host.document().sales, []);
});

test('records are cleaned once on load; repaired members go out with the first save', async () => {
  const doc = seed();
  doc.version = 7;
  delete doc.settings.vatPercent;
  doc.sales.push(null, 'junk');
  doc.sales[0].items.push(7);
  host = fakeHost(doc);
  await store.load();
  assert.deepEqual(state.sales.map((s) => s.id), ['S-1', 'S-2']);
  assert.equal(state.sales[0].items.length, 2);
  assert.equal(store.hasUnsavedChanges(), false);
  store.put('expenses', { id: 'X-new' });
  await store.commit();
  const [batch] = host.batches();
  assert.deepEqual(Object.keys(batch.members).sort(), ['settings', 'version']);
  assert.equal(host.document().version, 1);
  assert.equal(host.document().settings.vatPercent, 0);
});

test('the cause is named for every kind of failure', () => {
  const quota = new DOMException('quota', 'QuotaExceededError');
  const cases = [
    [new Error('IndexedDB unavailable'), /IndexedDB পাওয়া যাচ্ছে না/],
    [quota, /স্টোরেজ পূর্ণ/],
    [Object.assign(new Error('Local app service error 500'), { status: 500 }), /Local app service error 500/],
    [Object.assign(new Error('Local app service error 507'), { status: 507 }), /ডিস্ক পূর্ণ/],
    [Object.assign(new Error('Local app service error 500'), { status: 500, detail: 'write /d/shop.db: attempt to write a readonly database' }), /শুধু-পড়ার.*readonly database/],
    [Object.assign(new Error('Local app service error 413'), { status: 413 }), /অনেক বড়/],
    [Object.assign(new Error('Local app service error 400'), { name: 'TooLargeError', status: 400, bytes: 30e6 }), /অনেক বড় \(28\.6 MB\)/],
    [Object.assign(new Error('Local app service error 400'), { status: 400, bytes: 2000 }), /লোকাল সার্ভিস ডেটা সংরক্ষণ করতে পারেনি \(Local app service error 400\)/],
    [new DOMException('aborted', 'AbortError'), /ডেটাবেস লেখা যায়নি \(aborted\)/],
  ];
  for (const [err, re] of cases) {
    const text = storage.describeSaveError(err);
    assert.match(text, re, err.message);
    assert.match(text, /^সংরক্ষণ হয়নি: .*পরের সফল সংরক্ষণে/, 'says the change is kept for the next save');
  }
});

test('a restored record with hostile id and name stays inert on its drawn page', async () => {
  const { renderProducts } = await import('../src/pages/products.js');
  const nasty = `"'></button><script>alert(1)</script>');alert(1);//`;
  const name = `</script><img src=x onerror=alert(1)> ${nasty}`;
  const doc = { settings: {}, products: [{ id: nasty, name, code: '<b onmouseover=alert(1)>' }] };
  assert.equal(await store.restoreFile(file(JSON.stringify(doc, null, 2))), true);
  const content = w.document.createElement('div');
  w.document.body.append(content);
  renderProducts(content);
  assert.equal(content.querySelectorAll('script, img').length, 0);
  assert.equal(content.querySelector('.stock-card b').textContent, name);
  assert.match(content.textContent, /<b onmouseover=alert\(1\)>/);
  const buttons = [...content.querySelectorAll('.stock-card button')];
  assert.ok(buttons.length > 0 && buttons.every((b) => b.dataset.id === nasty), 'the row buttons carry the id as data');
  const handlers = [...content.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((n) => n.startsWith('on')));
  assert.deepEqual(handlers, []);
  content.remove();
});

test('put replaces the record of its id and puts a new one in front, also after the list changed behind the store\'s back', () => {
  const ids = () => state.sales.map((s) => s.id);
  const start = ids();
  store.put('sales', sale('S-new'));
  store.put('sales', sale('S-new', { total: 5 }));
  assert.deepEqual(ids(), ['S-new', ...start]);
  assert.equal(state.sales[0].total, 5);
  state.sales.push(sale('S-side'));          // a list grown behind the store's back
  store.put('sales', sale('S-side', { total: 7 }));
  assert.deepEqual(ids(), ['S-new', ...start, 'S-side']);
  state.sales = state.sales.filter((s) => s.id !== 'S-new');  // replaced behind its back
  store.put('sales', sale('S-new', { total: 9 }));
  assert.deepEqual(ids(), ['S-new', ...start, 'S-side']);
  store.remove('sales', 'S-new');
  store.put('sales', sale('S-new', { total: 11 }));
  assert.deepEqual(ids(), ['S-new', ...start, 'S-side']);
  assert.equal(state.sales.filter((s) => s.id === 'S-new').length, 1);
});

test('a put after a new document came in and a remove finds the record it replaces, not one of the old document', async () => {
  store.put('sales', sale('S-a'));
  await store.commit();
  host.commitElsewhere({ base: host.revision, put: [{ list: 'sales', record: sale('S-b') }] });
  await store.load();                       // a new document, with another window's bill
  store.remove('sales', 'S-a');
  store.put('sales', sale('S-b', { total: 3 }));
  assert.deepEqual(state.sales.filter((s) => s.id === 'S-b').map((s) => s.total), [3]);
});

test('the bills carrying a number follow every put and remove, and a list changed behind the store\'s back', () => {
  // What a scan of the whole list says: the records whose number, without surrounding spaces, is n.
  const scan = (n) => state.sales.filter((s) => s && s.invoice !== undefined && s.invoice !== null && String(s.invoice).trim() === String(n).trim() && String(n).trim());
  const ids = (n) => store.withNumber('sales', n).map((s) => s.id).sort();
  const agree = (numbers) => { for (const n of numbers) assert.deepEqual(ids(n), scan(n).map((s) => s.id).sort(), `number ${n}`); };
  const numbers = ['GMS-7', ' GMS-7 ', 'GMS-8', 'GMS-9', '', '  ', 77];
  agree(numbers);
  store.put('sales', sale('S-a', { invoice: 'GMS-7' }));
  store.put('sales', sale('S-b', { invoice: ' GMS-7' }));     // the same number, typed with a space
  store.put('sales', sale('S-c', { invoice: 77 }));            // stored by hand as a number
  agree(numbers);
  assert.deepEqual(ids('GMS-7 '), ['S-a', 'S-b']);
  store.put('sales', sale('S-a', { invoice: 'GMS-8' }));       // renumbered
  store.remove('sales', 'S-b');
  agree(numbers);
  assert.deepEqual(ids('GMS-7'), []);
  state.sales.unshift(sale('S-side', { invoice: 'GMS-9' }));   // behind the store's back
  agree(numbers);
  state.sales = state.sales.filter((s) => s.id !== 'S-a');
  agree(numbers);
  assert.deepEqual(ids(''), []);
});

test('bills made in idle pieces agree with a scan whether a sale comes before, during or after', () => {
  const scan = (n) => state.sales.filter((s) => String(s.invoice).trim() === n).map((s) => s.id).sort();
  const ids = (n) => store.withNumber('sales', n).map((s) => s.id).sort();
  const idle = [];
  globalThis.requestIdleCallback = (fn) => idle.push(fn);
  try {
    for (const steps of [0, 1, Infinity]) {
      const old = Array.from({ length: 5000 }, (_, i) => sale(`S-old-${i}`, { invoice: `GMS-${i % 2500}` }));
      store.replaceAll({ ...seed(), sales: old });
      idle.length = 0;
      store.warmKeys(0);
      for (let i = 0; i < steps && idle.length; i++) idle.shift()();
      if (steps === 1) assert.ok(idle.length, 'a piece is left for later');
      store.put('sales', sale('S-new', { invoice: 'GMS-17' }));   // a number old bills carry too
      store.remove('sales', 'S-old-18');
      while (idle.length) idle.shift()();
      for (const n of ['GMS-17', 'GMS-18', 'GMS-2499', 'GMS-2500']) assert.deepEqual(ids(n), scan(n), `${steps} steps, ${n}`);
      assert.deepEqual(ids('GMS-17'), ['S-new', 'S-old-17', 'S-old-2517'].sort());
      assert.equal(store.recordOf('sales', 'S-old-18'), undefined);
      assert.equal(store.recordOf('sales', 'S-old-4999').invoice, 'GMS-2499');
    }
  } finally {
    delete globalThis.requestIdleCallback;
  }
});
