// What the status panel tells of the shop's storage: in desktop mode the database size and the
// free disk space the host reports (warned when the disk runs short), and that a shop larger
// than one request still saves; in browser mode whether the browser keeps the shop's data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

const LIMIT = 26214400;
const MB = 1048576;
const CAPACITY_TOAST = 'সতর্কতা: কম্পিউটারের ডিস্কে খালি জায়গা কমে আসছে। ডিস্ক পূর্ণ হলে কোনো পরিবর্তন আর সংরক্ষণ হবে না; অপ্রয়োজনীয় ফাইল মুছে জায়গা খালি করুন।';
const ADVICE_START = 'ডিস্ক প্রায় পূর্ণ';
const SIZE_LINE = /ডেটাবেস: ([০-৯]+(?:\.[০-৯])?) (KB|MB|GB) · ডিস্কে খালি: ([০-৯]+(?:\.[০-৯])?) (KB|MB|GB)/;

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// Records every text the toast shows, from the first script of each page load.
const recordToasts = (ctx) => ctx.addInitScript(() => {
  window.__toasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('toast');
    if (el) new MutationObserver(() => window.__toasts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
});
const toasts = (app) => app.page.evaluate(() => window.__toasts);

// The host's storage figures as the page will see them (free space made up by the test).
const freeSpace = (freeBytes) => async (ctx) => {
  await recordToasts(ctx);
  await ctx.route('**/api/storage', async (route) => {
    const res = await route.fetch();
    const real = await res.json();
    await route.fulfill({ json: { databaseBytes: real.databaseBytes, freeBytes } });
  });
};

async function sizeLine(app) {
  await app.page.waitForFunction((re) => new RegExp(re).test(document.getElementById('storageNote').textContent), SIZE_LINE.source);
  return SIZE_LINE.exec(await app.shell.storageNote());
}

test('the status panel shows the database size and the free disk space the host reports', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: recordToasts });
  t.after(() => app.close());
  const line = await sizeLine(app);
  assert.ok(['KB', 'MB'].includes(line[2]), line[0]);
  assert.ok(await app.page.locator('#capacityMark').evaluate((el) => el.classList.contains('hidden')));
  assert.ok(!(await toasts(app)).includes(CAPACITY_TOAST));
  assert.deepEqual(app.errors, []);
});

test('a disk running short: a toast once per session; nearly full: a lasting warning that says what to do', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: freeSpace(600 * MB) });
  t.after(() => app.close());
  assert.equal((await sizeLine(app)).slice(3, 5).join(' '), '৬০০.০ MB');
  await app.shell.open('expenses');
  await app.page.waitForFunction((text) => window.__toasts.includes(text), CAPACITY_TOAST);
  await app.reload();
  await sizeLine(app);
  assert.ok(!(await toasts(app)).includes(CAPACITY_TOAST), 'no toast again in the same session');
  // One host at a time: the next one serves on the same port.
  await app.close();

  const full = await openApp(browser, { signIn: true, beforeLoad: freeSpace(50 * MB) });
  t.after(() => full.close());
  await sizeLine(full);
  const note = await full.shell.storageNote();
  assert.ok(note.includes(ADVICE_START) && note.includes('ব্যাকআপ'), note);
  const mark = full.page.locator('#capacityMark');
  await mark.waitFor({ state: 'visible' });
  assert.equal(await mark.textContent(), '⚠ ডিস্কে খালি ৫০.০ MB');
  await mark.click();
  assert.ok((await full.waitDialog(ADVICE_START)).message.includes('ব্যাকআপ'));
});

test('a shop larger than one request of the host still saves each change', async (t) => {
  const doc = seed();
  doc.products[0].note = 'x'.repeat(LIMIT + MB);
  const app = await openApp(browser, { state: doc, signIn: true });
  t.after(() => app.close());
  await app.shell.open('expenses');
  await app.shell.action('+ খরচ').click();
  await app.modal.waitOpen();
  await app.modal.fill({ title: 'চা', amount: 50 });
  await app.modal.save();
  await app.modal.waitClosed();
  const stored = await app.waitStored((d) => d.expenses.some((x) => x.title === 'চা'));
  assert.equal(stored.products[0].note.length, LIMIT + MB);
  assert.deepEqual(app.dialogs, []);
  assert.deepEqual(app.errors, []);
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
