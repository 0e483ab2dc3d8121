// Backups that happen by themselves in browser mode: the owner picks a folder once, the app
// writes the backup file there (at once, and at the first save of each day), the folder is
// remembered across a reload; and the status panel tells the last backup's time in both modes.
// The folder picker is the browser's own dialog, which a test cannot answer: it is stood in for
// by a folder of the origin's private file system, a real directory handle all the same.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const pickPrivateFolder = (ctx) => ctx.addInitScript(() => {
  window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('দোকান-ব্যাকআপ', { create: true });
});

// The backup files in the stand-in folder: { name: document }.
const folderFiles = (app) => app.page.evaluate(async () => {
  const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('দোকান-ব্যাকআপ', { create: true });
  const out = {};
  for await (const [name, h] of dir.entries()) out[name] = JSON.parse(await (await h.getFile()).text());
  return out;
});
const note = (app) => app.page.locator('#storageNote').innerText();
const today = () => new Date().toISOString().slice(0, 10);

async function addExpense(app, title) {
  await app.shell.open('expenses');
  await app.shell.action('+ খরচ').click();
  await app.modal.waitOpen();
  await app.modal.fill({ title, amount: 100 });
  await app.modal.save();
  await app.modal.waitClosed();
}

test('browser mode: a folder picked once gets the backup file, again at the first save of a new day, and is remembered', async (t) => {
  const app = await openApp(browser, { mode: 'browser', signIn: true, beforeLoad: pickPrivateFolder });
  t.after(() => app.close());
  assert.match(await note(app), /শেষ ব্যাকআপ: এখনো নেওয়া হয়নি/);
  await app.page.getByRole('button', { name: 'ব্যাকআপ ফোল্ডার বেছে নিন' }).click();
  await app.page.waitForFunction(() => /স্বয়ংক্রিয় ব্যাকআপ: ফোল্ডার "দোকান-ব্যাকআপ"/.test(document.getElementById('storageNote').textContent));
  const name = `garments-shop-backup-${today()}.json`;
  let files = await folderFiles(app);
  assert.deepEqual(Object.keys(files), [name]);
  assert.equal(files[name].products.length, 6, 'the whole shop, as the backup button gives it');
  assert.doesNotMatch(await note(app), /এখনো নেওয়া হয়নি/);

  // A save later the same day writes nothing more.
  await addExpense(app, 'প্রথম খরচ');
  await app.waitStored((d) => d.expenses.length === 3);
  files = await folderFiles(app);
  assert.equal(files[name].expenses.length, 2);

  // The next day (the kept record says the folder was last written yesterday): after a reload
  // the folder is still known, and the first save writes the day's file.
  await app.page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('RavikGarmentsShopBackup', 1);
    req.onsuccess = () => {
      const tx = req.result.transaction('folder', 'readwrite');
      const store = tx.objectStore('folder');
      store.get('folder').onsuccess = (e) => store.put({ ...e.target.result, day: '2000-01-01' }, 'folder');
      tx.oncomplete = () => { req.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
    req.onerror = () => reject(req.error);
  }));
  await app.reload();
  await app.page.waitForFunction(() => /স্বয়ংক্রিয় ব্যাকআপ: ফোল্ডার/.test(document.getElementById('storageNote').textContent));
  await addExpense(app, 'দ্বিতীয় খরচ');
  // Read until the day's file holds the new expense (a read while the file is being written fails:
  // it is tried again).
  await app.page.waitForFunction(async () => {
    try {
      const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('দোকান-ব্যাকআপ');
      const file = await (await dir.getFileHandle(`garments-shop-backup-${new Date().toISOString().slice(0, 10)}.json`)).getFile();
      return JSON.parse(await file.text()).expenses.length === 4;
    } catch {
      return false;
    }
  });
  assert.deepEqual(app.errors, []);
});

test('desktop: the backup button\'s file is the last backup the status panel tells', async (t) => {
  const app = await openApp(browser, { signIn: true, contextOptions: { acceptDownloads: true } });
  t.after(() => app.close());
  assert.match(await note(app), /শেষ ব্যাকআপ: এখনো নেওয়া হয়নি/);
  const download = app.page.waitForEvent('download');
  await app.page.locator('#backupBtn').click();
  await download;
  await app.page.waitForFunction(() => /শেষ ব্যাকআপ: [০-৯]/.test(document.getElementById('storageNote').textContent));
  assert.doesNotMatch(await note(app), /ফোল্ডার/, 'no folder in desktop mode');
  await app.reload();
  assert.match(await note(app), /শেষ ব্যাকআপ: [০-৯]/, 'kept across a reload');
  assert.deepEqual(app.errors, []);
});
