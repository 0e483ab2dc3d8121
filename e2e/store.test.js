// The shop's store in the real browser against the real host: a save carries one record and
// survives a reload, two windows save in turn (both changes kept, each window shows the other's),
// a backup larger than one request restores in parts, and an old state.json opens unchanged.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, hostState, Gate, Shell, Modal, Content, TEST_ACCOUNT } from './lib/index.js';
import { makeShop } from '../bench/save-size/shop.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// A tiny WebP picture (1x1), as a data URL and as bytes.
const WEBP = Buffer.from('UklGRiIAAABXRUJQVlA4IBYAAAAwAQCdASoBAAEADsD+JaQAA3AAAAAA', 'base64');
const WEBP_URL = `data:image/webp;base64,${WEBP.toString('base64')}`;

async function addExpense(shell, modal, title, amount) {
  await shell.open('expenses');
  await shell.action('+ খরচ').click();
  await modal.waitOpen();
  await modal.fill({ title, amount });
  await modal.save();
  await modal.waitClosed();
}

// A second window of the same browser profile onto the same host, signed in.
const secondWindow = (app) => signedInPage(app.context, app.url);

async function signedInPage(context, url) {
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.accept().catch(() => {}); });
  await page.goto(url);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
  const gate = new Gate(page);
  await gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
  await gate.waitHidden();
  return { page, dialogs, shell: new Shell(page), modal: new Modal(page), content: new Content(page) };
}

async function editAmount(w, title, amount) {
  await w.content.rowAction(title, 'এডিট');
  await w.modal.waitOpen();
  await w.modal.fill({ amount });
  await w.modal.save();
  await w.modal.waitClosed();
}

const expenseTitles = (page) => page.$$eval('#content tbody tr[data-id]', (trs) => trs.map((tr) => tr.cells[2]?.textContent));

test('a save sends only the changed record and survives a reload', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const bodies = [];
  app.page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/changes')) bodies.push(r.postData()); });
  // The first save of a first start stores the demo shop with it; the next carries one record.
  await addExpense(app.shell, app.modal, 'প্রথম খরচ', 100);
  await app.waitStored((d) => d.expenses.length === 3);
  await addExpense(app.shell, app.modal, 'দোকান পরিষ্কার', 250);
  const doc = await app.waitStored((d) => d.expenses.length === 4);
  assert.deepEqual(doc.expenses.map((x) => x.title), ['দোকান পরিষ্কার', 'প্রথম খরচ', 'মাসিক ভাড়া', 'বিদ্যুৎ বিল']);
  const batch = JSON.parse(bodies.at(-1));
  assert.deepEqual(batch.put.map((p) => [p.list, p.record.title]), [['expenses', 'দোকান পরিষ্কার']]);
  assert.ok(bodies.at(-1).length < 1000, 'one small batch');
  await app.reload();
  await app.shell.open('expenses');
  assert.deepEqual((await expenseTitles(app.page)).slice(0, 2), ['দোকান পরিষ্কার', 'প্রথম খরচ']);
  assert.deepEqual(app.errors, []);
});

test('two windows save in turn: both changes are kept and each window shows the other\'s', async (t) => {
  const app = await openApp(browser, { signIn: true, state: seed() });
  t.after(() => app.close());
  const b = await secondWindow(app);
  await addExpense(app.shell, app.modal, 'উইন্ডো A', 111);
  await app.waitStored((d) => d.expenses.some((x) => x.title === 'উইন্ডো A'));
  // B saved on the revision it loaded; its batch touches another record, so it is kept too.
  await addExpense(b.shell, b.modal, 'উইন্ডো B', 222);
  const doc = await app.waitStored((d) => d.expenses.some((x) => x.title === 'উইন্ডো B'));
  assert.deepEqual(doc.expenses.map((x) => x.title).slice(0, 2), ['উইন্ডো B', 'উইন্ডো A']);
  // A draws B's expense without a reload; B shows A's.
  await app.page.waitForFunction(() => [...document.querySelectorAll('#content tbody tr[data-id]')].some((tr) => tr.cells[2]?.textContent === 'উইন্ডো B'));
  assert.deepEqual((await expenseTitles(b.page)).slice(0, 2), ['উইন্ডো B', 'উইন্ডো A']);

  assert.deepEqual(app.errors, []);

  // A window of another browser profile (no channel to the others) whose keep-alive is held back,
  // so it has not learnt of A's edit: its edit of the same expense is refused, it takes A's record
  // and says so in Bengali.
  const other = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  t.after(() => other.close());
  const c = await signedInPage(other, app.url);
  await c.page.route('**/api/heartbeat', (route) => route.abort());
  await c.shell.open('expenses');
  await editAmount(app, 'উইন্ডো A', 333);
  await app.waitStored((d) => d.expenses.some((x) => x.amount === 333));
  await editAmount(c, 'উইন্ডো A', 444);
  await c.page.waitForFunction(() => [...document.querySelectorAll('#content tbody tr[data-id]')]
    .some((tr) => tr.cells[2]?.textContent === 'উইন্ডো A' && tr.cells[3]?.textContent === '৳ ৩৩৩'));
  assert.ok(c.dialogs.some((m) => m.startsWith('অন্য একটি উইন্ডো থেকে একই তথ্য আগেই বদলানো হয়েছে')), c.dialogs.join('|'));
  const kept = await hostState(app.origin);
  assert.equal(kept.expenses.find((x) => x.title === 'উইন্ডো A').amount, 333);

  // With its keep-alive back, it learns of the next commit from the revision the host reports.
  await c.page.unroute('**/api/heartbeat');
  await addExpense(app.shell, app.modal, 'কিপ-অ্যালাইভ', 5);
  await c.page.waitForFunction(() => [...document.querySelectorAll('#content tbody tr[data-id]')]
    .some((tr) => tr.cells[2]?.textContent === 'কিপ-অ্যালাইভ'), null, { timeout: 15000 });
});

test('a backup larger than one request restores in parts and reads back equal after a reload', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const doc = makeShop({ years: 2.5, products: 300, photos: [WEBP_URL, ''] });
  const text = JSON.stringify(doc, null, 2);
  assert.ok(Buffer.byteLength(text) > 26214400, `backup of ${Buffer.byteLength(text)} bytes`);
  const dir = mkdtempSync(join(tmpdir(), 'gs-restore-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const path = join(dir, 'garments-shop-backup.json');
  writeFileSync(path, text);
  // The parts go as Blobs, whose bytes the request event does not carry: their sizes as the page sends them.
  await app.page.evaluate(() => {
    const send = window.fetch;
    window.partSizes = [];
    window.fetch = (url, options) => {
      // The restore's parts (the figures kept after them go as a text).
      if (String(url).endsWith('/api/changes') && options?.method === 'POST' && options.body instanceof Blob) window.partSizes.push(options.body.size);
      return send(url, options);
    };
  });
  await app.page.locator('#restoreInput').setInputFiles(path);
  await app.page.waitForFunction(() => document.getElementById('toast')?.textContent === 'রিস্টোর সম্পন্ন', null, { timeout: 60000 });
  const parts = await app.page.evaluate(() => window.partSizes);
  assert.ok(parts.length >= 3, `${parts.length} parts`);
  assert.ok(parts.every((n) => n > 0 && n <= 12 * 1048576), `each part a few MB: ${parts}`);
  assert.deepEqual(app.dialogs.map((d) => d.message.split('\n')[0]), ['এই ব্যাকআপ ফাইলে আছে:'], 'asked once, before anything changed');
  // The page holds the recent bills only, and the shop's figures were kept with it at once.
  const held = await app.page.evaluate(() => {
    const detail = {};
    window.dispatchEvent(new CustomEvent('gs:held', { detail }));
    return detail;
  });
  assert.match(String(held.from), /^\d{4}-\d{2}-\d{2}$/);
  const recent = doc.sales.filter((s) => s.date >= held.from).length;
  assert.ok(recent > 0 && recent < doc.sales.length);
  assert.equal(held.sales, recent);
  const kept = await (await fetch(`${app.origin}/api/figures`, { cache: 'no-store' })).json();
  assert.equal(kept.at, kept.revision, 'the figures kept with the restored shop');

  const stored = await hostState(app.origin);
  assert.equal(stored.sales.length, doc.sales.length);
  const address = stored.products[0].photo;
  assert.match(address, /^\/api\/pictures\/[0-9a-f]{64}$/);
  const pic = await fetch(`${app.origin}${address}`);
  assert.deepEqual(Buffer.from(await pic.arrayBuffer()), WEBP);
  const expected = { ...doc, products: doc.products.map((p) => ({ ...p, photo: p.photo ? address : '' })) };
  assert.deepEqual(stored, expected);

  await app.reload();
  await app.shell.open('sales');
  assert.equal(await app.page.locator('#content tbody tr[data-id]').first().locator('td').first().innerText(), doc.sales[0].invoice);
  assert.equal(await app.content.count(), `মোট ${new Intl.NumberFormat('bn-BD').format(doc.sales.length)}টি বিল`);
  assert.deepEqual(app.errors, []);
});

test('an old state.json opens as it was, stays untouched, and its photos move out when saved', async (t) => {
  const old = seed();
  old.products[0].photo = WEBP_URL;
  old.products[1].photo = WEBP_URL;
  const oldText = JSON.stringify(old);
  const app = await openApp(browser, { signIn: true, state: oldText });
  t.after(() => app.close());
  await app.shell.open('products');
  assert.equal(await app.page.locator('#content .stock-card img').count(), 2);
  assert.deepEqual(await hostState(app.origin), old, 'the host took the document in as it was');

  await app.page.locator('#content [data-action="edit"][data-id="P-1"]').click();
  await app.modal.waitOpen();
  await app.modal.fill({ salePrice: 1111 });
  await app.modal.save();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.products[0].salePrice === 1111);
  const doc = await hostState(app.origin);
  assert.match(doc.products[0].photo, /^\/api\/pictures\//, 'the saved record keeps the picture\'s address');
  assert.equal(doc.products[1].photo, WEBP_URL, 'a record not saved since keeps its data URL');
  assert.equal(readFileSync(app.host.file('state.json'), 'utf8'), oldText, 'state.json is left as it was');
  await app.reload();
  await app.shell.open('products');
  assert.equal(await app.page.locator('#content .stock-card img').count(), 2);
  const loaded = await app.page.locator('#content .stock-card img').first().evaluate((img) => img.complete && img.naturalWidth);
  assert.equal(loaded, 1, 'the stored picture is served and shown');
  assert.deepEqual(app.errors, []);
});

// Records, in the page, the moment the dashboard's first figure card appears: whether the frame
// still took no input then (drawn from the kept start view, before the records were in) and the
// text drawn.
function watchFirstDashboard() {
  window.__firstDashboard = null;
  const seen = () => {
    const content = document.getElementById('content');
    if (window.__firstDashboard || !content || !content.querySelector('.stat')) return;
    window.__firstDashboard = { inert: document.querySelector('.window').inert, text: content.textContent };
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
}

test('a start draws the dashboard kept at the last save before the records arrive, for that revision only', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: (context) => context.addInitScript(watchFirstDashboard) });
  t.after(() => app.close());
  const first = () => app.page.evaluate(() => window.__firstDashboard);
  assert.equal((await first()).inert, false, 'the very first start has nothing kept: it waits for the records');
  await addExpense(app.shell, app.modal, 'দোকান ভাড়া', '7000');
  await app.shell.open('dashboard');
  // The first save writes the shop whole; the page then writes its kept figures (a revision of
  // their own, nothing shown changed), and keeps the view again for it.
  let stored = 0;
  for (let i = 0; i < 100 && !stored; i++) {
    const kept = await (await fetch(`${app.origin}/api/figures`, { cache: 'no-store' })).json();
    if (kept.at > 0 && kept.at === kept.revision) stored = kept.revision;
    else await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(stored > 0, 'the kept figures are written after the first save');
  await app.page.waitForFunction((rev) => JSON.parse(localStorage.getItem('ravik_garments_shop_start_view_v1') || 'null')?.revision === rev, stored);

  const reads = [];
  app.page.on('request', (r) => { if (r.method() === 'GET' && r.url().includes('/api/')) reads.push(new URL(r.url()).pathname); });
  await app.reload();
  const early = await first();
  assert.equal(early.inert, true, 'drawn while the frame still waited for the records');
  assert.equal(early.text, await app.page.locator('#content').textContent(), 'the same dashboard as drawn from the records');
  assert.equal(await app.page.locator('.window').evaluate((w) => w.inert), false, 'the frame takes input once the records are in');
  assert.match(await app.page.locator('#footerState').textContent(), /পণ্য স্টক$/);
  // The keep-alive's revision, heard while the shop was still loading, fetched nothing more (the
  // status panel's lines ask for the storage figures and the newest snapshot, not for records;
  // the shop's kept figures are read beside its records).
  const panel = new Set(['/api/account', '/api/storage', '/api/snapshots']);
  assert.deepEqual(reads.filter((p) => !panel.has(p)).sort(), ['/api/figures', '/api/state']);

  // A change from elsewhere moves the revision: the kept view no longer stands for the shop.
  const reply = await fetch(`${app.origin}/api/changes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ base: stored, put: [{ list: 'expenses', record: { id: 'EX-outside', title: 'বাইরে', amount: 10, date: '2026-01-01' } }] }),
  });
  assert.equal(reply.status, 200);
  const page = await app.context.newPage();
  await page.goto(app.url);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
  assert.equal((await page.evaluate(() => window.__firstDashboard)).inert, false);
  await page.close();
  assert.deepEqual(app.errors, []);
});

test('browser mode: a start draws the kept dashboard before the records are read from IndexedDB, for that revision only', async (t) => {
  const app = await openApp(browser, { mode: 'browser', signIn: true, beforeLoad: (context) => context.addInitScript(watchFirstDashboard) });
  t.after(() => app.close());
  const first = () => app.page.evaluate(() => window.__firstDashboard);
  // The stored revision (IndexedDB "app"/"meta") and the revision of the view kept in localStorage.
  const revisions = () => app.page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('RavikGarmentsShopDB');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const get = req.result.transaction('app').objectStore('app').get('meta');
      get.onsuccess = () => {
        req.result.close();
        resolve({ stored: get.result?.revision ?? 0, kept: JSON.parse(localStorage.getItem('ravik_garments_shop_start_view_v1') || 'null')?.revision ?? null });
      };
    };
  }));
  assert.equal((await first()).inert, false, 'the very first start has nothing kept');
  await addExpense(app.shell, app.modal, 'দোকান ভাড়া', '7000');
  await app.shell.open('dashboard');
  for (let i = 0; ; i++) {
    const r = await revisions();
    if (r.stored > 0 && r.kept === r.stored) break;
    assert.ok(i < 100, `the view of the stored revision is kept (${JSON.stringify(r)})`);
    await new Promise((ok) => setTimeout(ok, 50));
  }

  await app.reload();
  const early = await first();
  assert.equal(early.inert, true, 'drawn while the frame still waited for the records');
  assert.match(early.text, /৭,০০০/, 'the kept figures: the expense of the last start');
  assert.equal(early.text, await app.page.locator('#content').textContent(), 'the same dashboard as drawn from the records');
  await app.page.waitForFunction(() => !document.querySelector('.window').inert && !document.body.classList.contains('shop-loading'));
  assert.match(await app.page.locator('#footerState').textContent(), /^Browser Local Database • .*পণ্য স্টক$/);

  // Another window saved since (the stored revision moved): the kept view no longer stands for the shop.
  await app.page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('RavikGarmentsShopDB');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const tx = req.result.transaction('app', 'readwrite');
      const store = tx.objectStore('app');
      const get = store.get('meta');
      get.onsuccess = () => store.put({ ...get.result, revision: get.result.revision + 1 }, 'meta');
      tx.oncomplete = () => { req.result.close(); resolve(); };
    };
  }));
  await app.reload();
  assert.equal((await first()).inert, false);
  assert.deepEqual(app.errors, []);
});
