// The Settings page, the demo reset, and a backup restored in the other storage mode, in the real
// browser against the real host (desktop mode) and a static server (browser mode).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, SESSION_KEY } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// A 1 x 1 PNG, small enough to be stored exactly as read.
const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const PNG_FILE = { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') };
const PNG_URL = `data:image/png;base64,${PNG_BASE64}`;

const text = (app, id) => app.page.locator(`#${id}`).innerText();
// A stored logo is shown from its own address; compared here as the picture it serves.
const src = async (app, sel) => app.pictureOf(await app.page.locator(sel).getAttribute('src'));
const setting = (app, name) => app.page.locator(`#settingsForm [name="${name}"]`);

async function saveSettings(app) {
  await app.page.locator('#settingsForm button[type="submit"]').click();
  await app.page.locator('#toast:not(.hidden)', { hasText: 'সেটিংস সংরক্ষণ হয়েছে' }).waitFor();
}

test('settings are saved trimmed, shown in the frame, and the logo follows the file and the box', async (t) => {
  const doc = seed();
  doc.settings.printerWidth = 58;
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('settings');
  assert.equal(await setting(app, 'businessName').inputValue(), 'Ravik Garments Shop');

  const typed = {
    businessName: '  নতুন ফ্যাশন  ', tagline: ' পোশাক ও আরও ', owner: ' করিম উদ্দিন ', phone: ' 01999000000 ',
    address: '  বন্দরবাজার, সিলেট ', lowStock: '', vatPercent: '৫', invoiceNote: '  আবার আসবেন  ',
  };
  for (const [name, value] of Object.entries(typed)) await setting(app, name).fill(value);
  await setting(app, 'logoFile').setInputFiles(PNG_FILE);
  await setting(app, 'resetLogo').check();
  await saveSettings(app);

  let stored = await app.waitStored((d) => d.settings.businessName === 'নতুন ফ্যাশন');
  assert.deepEqual(stored.settings, {
    ...doc.settings, businessName: 'নতুন ফ্যাশন', tagline: 'পোশাক ও আরও', owner: 'করিম উদ্দিন', phone: '01999000000',
    address: 'বন্দরবাজার, সিলেট', lowStock: 0, vatPercent: 5, invoiceNote: 'আবার আসবেন', logo: PNG_URL, printerWidth: 58,
    roundTotals: false, paper: 'A4', tagLayout: 'a4-3x8',
  });
  assert.equal(await text(app, 'brandName'), 'নতুন ফ্যাশন');
  assert.equal(await text(app, 'brandTagline'), 'পোশাক ও আরও');
  assert.equal(await text(app, 'profileOwner'), 'মালিক: করিম উদ্দিন');
  assert.equal(await text(app, 'profilePhone'), '01999000000');
  assert.equal(await text(app, 'profilePlace'), 'বন্দরবাজার, সিলেট');
  assert.equal(await app.page.title(), 'নতুন ফ্যাশন — গার্মেন্টস দোকান ম্যানেজমেন্ট');
  assert.equal(await src(app, '#brandLogo'), PNG_URL);
  assert.equal(await src(app, '#profileLogo'), PNG_URL);
  assert.equal(await src(app, '.settings-logo-preview'), PNG_URL);
  assert.equal(await app.shell.pageTitle(), 'সেটিংস', 'the Settings page stays open');

  // Neither a file nor the box: the stored logo stays.
  await setting(app, 'owner').fill('রহিম');
  await saveSettings(app);
  stored = await app.waitStored((d) => d.settings.owner === 'রহিম');
  assert.equal(stored.settings.logo, PNG_URL);

  // The box alone: back to the default logo everywhere.
  await setting(app, 'resetLogo').check();
  await saveSettings(app);
  stored = await app.waitStored((d) => d.settings.logo === '');
  // The frame is written again after the store has answered: wait for it rather than race it.
  await app.page.waitForFunction(() => document.querySelector('#brandLogo').getAttribute('src') === 'brand-logo.webp');
  assert.equal(await src(app, '#brandLogo'), 'brand-logo.webp');
  assert.equal(await src(app, '.settings-logo-preview'), 'brand-logo.webp');

  // A file that is no picture is refused with a message, and nothing of the form is assigned.
  await setting(app, 'owner').fill('অন্য কেউ');
  await setting(app, 'logoFile').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await app.page.locator('#settingsForm button[type="submit"]').click();
  assert.match((await app.waitDialog('ছবিটি খোলা যায়নি')).message, /^ছবিটি খোলা যায়নি/);
  assert.equal((await app.storedState()).settings.owner, 'রহিম');
  assert.equal(await text(app, 'profileOwner'), 'মালিক: রহিম');

  await app.reload();
  assert.equal(await text(app, 'brandName'), 'নতুন ফ্যাশন');
  assert.equal(await text(app, 'profileOwner'), 'মালিক: রহিম');
  assert.deepEqual(app.errors, []);
});

test('the demo reset asks first, then brings back the demo data and keeps the account and the session', async (t) => {
  const doc = seed();
  doc.products = [];
  doc.settings.businessName = 'আমার দোকান';
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('settings');
  const account = await app.storedAccount();

  app.answerNextConfirm(false);
  await app.page.locator('#resetBtn').click();
  assert.equal((await app.waitDialog('সব Local data')).message, 'সব Local data মুছে ডেমো ডেটা ফেরত আনবেন?');
  assert.equal(await setting(app, 'businessName').inputValue(), 'আমার দোকান');
  assert.equal((await app.storedState()).settings.businessName, 'আমার দোকান');

  await app.page.locator('#resetBtn').click();
  await app.page.locator('#toast:not(.hidden)', { hasText: 'ডেমো ডেটা রিসেট হয়েছে' }).waitFor();
  const stored = await app.storedState();
  assert.deepEqual(stored, seed());
  assert.equal(await setting(app, 'businessName').inputValue(), 'Ravik Garments Shop');
  assert.equal(await text(app, 'brandName'), 'Ravik Garments Shop');
  assert.equal(await app.shell.pageTitle(), 'সেটিংস');
  assert.equal(await app.gate.isShown(), false);
  assert.deepEqual(await app.storedAccount(), account);
  assert.equal(await app.page.evaluate((k) => sessionStorage.getItem(k) !== null, SESSION_KEY), true);

  await app.reload();
  assert.equal(await app.gate.isShown(), false, 'still signed in after a reload');
  assert.equal((await app.content.stats())[2].value, '১৩১');
  assert.deepEqual(app.errors, []);
});

// Downloads the backup into dir (the browser's own copy goes with its context).
async function downloadBackup(app, dir) {
  const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.locator('#backupBtn').click()]);
  const name = download.suggestedFilename();
  assert.equal(name, `garments-shop-backup-${new Date().toISOString().slice(0, 10)}.json`);
  const path = join(dir, `${app.mode}-${name}`);
  await download.saveAs(path);
  return { path, doc: JSON.parse(await readFile(path, 'utf8')) };
}

async function restore(app, path) {
  await app.page.locator('#restoreInput').setInputFiles(path);
  await app.page.locator('#toast:not(.hidden)', { hasText: 'রিস্টোর সম্পন্ন' }).waitFor();
}

test('a backup taken in desktop mode restores in browser mode, and one taken there restores in desktop mode', async (t) => {
  const doc = seed();
  doc.settings.businessName = 'ডেস্কটপ দোকান';
  doc.customers.unshift({ id: 'C-9', name: 'নতুন ক্রেতা', phone: '', address: '', type: '', note: '' });
  const dir = await mkdtemp(join(tmpdir(), 'gs-backup-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const desk = await openApp(browser, { signIn: true, state: doc, contextOptions: { acceptDownloads: true } });
  t.after(() => desk.close());
  const fromDesk = await downloadBackup(desk, dir);
  assert.deepEqual(fromDesk.doc, doc);
  await desk.close(); // one host at a time on the fixed port

  const web = await openApp(browser, { mode: 'browser', signIn: true, contextOptions: { acceptDownloads: true } });
  t.after(() => web.close());
  assert.equal(await text(web, 'brandName'), 'Ravik Garments Shop');
  await restore(web, fromDesk.path);
  assert.deepEqual(await web.waitStored((d) => d.settings.businessName === 'ডেস্কটপ দোকান'), doc);
  assert.equal(await text(web, 'brandName'), 'ডেস্কটপ দোকান');
  await web.shell.open('customers');
  assert.equal((await web.content.rows())[0][0], 'নতুন ক্রেতা');

  await web.shell.open('settings');
  await setting(web, 'owner').fill('ব্রাউজার মালিক');
  await saveSettings(web);
  await web.waitStored((d) => d.settings.owner === 'ব্রাউজার মালিক');
  const fromWeb = await downloadBackup(web, dir);
  assert.equal(fromWeb.doc.settings.owner, 'ব্রাউজার মালিক');

  const desk2 = await openApp(browser, { signIn: true });
  t.after(() => desk2.close());
  await restore(desk2, fromWeb.path);
  assert.deepEqual(await desk2.waitStored((d) => d.settings.owner === 'ব্রাউজার মালিক'), fromWeb.doc);
  assert.equal(await text(desk2, 'profileOwner'), 'মালিক: ব্রাউজার মালিক');
  await desk2.reload();
  assert.equal(await text(desk2, 'brandName'), 'ডেস্কটপ দোকান');
  assert.deepEqual([...desk.errors, ...web.errors, ...desk2.errors], []);
});
