// How full the saved document is (desktop mode) and whether the browser keeps the shop's data
// (browser mode), as the status panel shows it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

const LIMIT = 26214400;
const CAPACITY_TOAST = 'সতর্কতা: ডেটা ফাইল সংরক্ষণের সীমার 80% পেরিয়েছে। বড় ছবিগুলো মুছুন বা ছোট ছবি দিন।';
const ADVICE_START = 'ডেটা ফাইল প্রায় পূর্ণ';
const SIZE_LINE = /ডেটা ফাইল: (\d+(?:\.\d)?) (KB|MB) \/ 25 MB \((\d+)%\)/;

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The demo shop padded (a long product note) to about `share` of the host's limit.
function shopOfShare(share) {
  const doc = seed();
  const bare = Buffer.byteLength(JSON.stringify(doc));
  doc.products[0].note = 'x'.repeat(Math.round(LIMIT * share) - bare);
  return doc;
}

// Records every text the toast shows, from the first script of each page load.
const recordToasts = (ctx) => ctx.addInitScript(() => {
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('toast');
    if (el) new MutationObserver(() => window.__toasts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
});
const toasts = (app) => app.page.evaluate(() => window.__toasts);

async function sizeLine(app) {
  const m = SIZE_LINE.exec(await app.shell.storageNote());
  assert.ok(m, 'the storage note carries the size line');
  return { value: m[1], unit: m[2], percent: Number(m[3]) };
}

test('the status panel shows the saved size; from 80 % a toast once per session', async (t) => {
  const app = await openApp(browser, { state: shopOfShare(0.84), signIn: true, beforeLoad: recordToasts });
  t.after(() => app.close());
  assert.equal((await sizeLine(app)).percent, 84);
  assert.ok(await app.page.locator('#capacityMark').evaluate((el) => el.classList.contains('hidden')), 'no lasting warning below 95 %');
  // The toast is kept for the first draw after sign-in, where it can be seen.
  await app.shell.open('expenses');
  await app.page.waitForFunction((text) => window.__toasts.includes(text), CAPACITY_TOAST);

  // After a save the line is the size of the document just stored.
  await app.shell.action('+ খরচ').click();
  await app.modal.waitOpen();
  await app.modal.fill({ title: 'চা', amount: 50 });
  await app.modal.save();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.expenses.some((x) => x.title === 'চা'));
  const line = await sizeLine(app);
  assert.equal(line.value, (Buffer.byteLength(await app.host.storedText()) / 1048576).toFixed(1));

  // The same session: no second toast after a reload.
  await app.reload();
  assert.equal((await sizeLine(app)).percent, 84);
  assert.ok(!(await toasts(app)).includes(CAPACITY_TOAST), 'no toast again in the same session');
  assert.deepEqual(app.errors, []);
});

test('from 95 % a lasting warning says what to do; a save over the limit shows the save failure', async (t) => {
  const app = await openApp(browser, { state: shopOfShare(0.99), signIn: true });
  t.after(() => app.close());
  assert.equal((await sizeLine(app)).percent, 99);
  const note = await app.shell.storageNote();
  assert.ok(note.includes(ADVICE_START) && note.includes('ব্যাকআপ'), 'the note says to remove photos and take a backup');
  const mark = app.page.locator('#capacityMark');
  await mark.waitFor({ state: 'visible' });
  assert.equal(await mark.textContent(), '⚠ ডেটা ফাইল 99% ভরা');
  await mark.click();
  assert.ok((await app.waitDialog(ADVICE_START)).message.includes('ব্যাকআপ'));

  // 300 KB more goes over the host's limit: the save is refused with the save-failure message.
  const storedBefore = await app.host.storedText();
  await app.shell.open('products');
  await app.shell.action('+ পণ্য যোগ').click();
  await app.modal.waitOpen();
  await app.modal.fill({ name: 'শেষ পণ্য', note: 'n'.repeat(300 * 1024) });
  await app.modal.save();
  const failure = await app.waitDialog('সংরক্ষণ হয়নি: ডেটা ফাইলটি অনেক বড়');
  assert.ok(failure.message.includes('25.0 MB'), failure.message);
  assert.equal(await app.host.storedText(), storedBefore, 'the stored document is unchanged');
  assert.equal((await sizeLine(app)).percent, 99, 'the line keeps the last saved size');
});

test('browser mode asks for persistent storage at start and the storage note tells the answer', async (t) => {
  const countPersist = (ctx) => ctx.addInitScript(() => {
    window.__persistCalls = 0;
    const persist = StorageManager.prototype.persist;
    StorageManager.prototype.persist = function () {
      window.__persistCalls++;
      return persist.call(this);
    };
  });
  const app = await openApp(browser, { mode: 'browser', signIn: true, beforeLoad: countPersist });
  t.after(() => app.close());
  await app.page.waitForFunction(() => /স্থায়ী স্টোরেজ: (?!যাচাই)/.test(document.getElementById('storageNote').textContent));
  const { persisted, calls } = await app.page.evaluate(async () => ({ persisted: await navigator.storage.persisted(), calls: window.__persistCalls }));
  const note = await app.shell.storageNote();
  if (persisted) assert.match(note, /স্থায়ী স্টোরেজ: চালু/);
  else assert.match(note, /স্থায়ী স্টোরেজ: ব্রাউজার অনুমতি দেয়নি/);
  assert.equal(calls, 1, 'a fresh profile is asked once');
  assert.ok(!SIZE_LINE.test(note), 'no size line in browser mode');
});
