// Snapshots, the restore preview and the empty start, in the real browser against the real host:
// the day's first save keeps the shop as it was, a snapshot restored from the settings page and
// that restore undone, the newest copied to a second folder, a backup file shown before it
// replaces the shop, and every record removed with the settings and the session kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, SESSION_KEY } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const setting = (app, name) => app.page.locator(`#settingsForm [name="${name}"]`);
const toast = (app, text) => app.page.locator('#toast:not(.hidden)', { hasText: text }).waitFor();
const bn = (n) => n.toLocaleString('bn-BD');

async function saveOwner(app, owner) {
  await setting(app, 'owner').fill(owner);
  await app.page.locator('#settingsForm button[type="submit"]').click();
  await toast(app, 'সেটিংস সংরক্ষণ হয়েছে');
  await app.waitStored((d) => d.settings.owner === owner);
}

const snapshotRows = (app) => app.page.locator('#snapshotList tbody tr');

test('a snapshot at the day\'s first save, restored from the settings page, the restore undone, the newest copied', async (t) => {
  const doc = seed();
  doc.settings.owner = 'সকালের মালিক';
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('settings');
  await saveOwner(app, 'দুপুরের মালিক');
  await saveOwner(app, 'বিকেলের মালিক');  // the second save of the day keeps nothing new

  await app.shell.open('settings');
  await snapshotRows(app).first().waitFor();
  assert.equal(await snapshotRows(app).count(), 1);
  const cells = await snapshotRows(app).first().locator('td').allInnerTexts();
  assert.equal(cells[1], 'দিনের প্রথম সংরক্ষণের আগে');
  assert.equal(cells[3], bn(doc.sales.length));
  assert.ok(await app.page.locator('#undoRestoreBtn').isHidden(), 'nothing to undo yet');

  await snapshotRows(app).first().getByRole('button', { name: 'রিস্টোর' }).click();
  const asked = await app.waitDialog('');
  assert.match(asked.message, new RegExp(`স্ন্যাপশট \\(${bn(doc.sales.length)}টি বিল\\) রিস্টোর করবেন\\?`));
  await toast(app, 'স্ন্যাপশট রিস্টোর হয়েছে');
  assert.equal((await app.waitStored((d) => d.settings.owner === 'সকালের মালিক')).settings.owner, 'সকালের মালিক');
  assert.equal(await app.page.locator('#profileOwner').innerText(), 'মালিক: সকালের মালিক');

  // The state before the restore is kept: one step back to it.
  await app.shell.open('settings');
  const undo = app.page.locator('#undoRestoreBtn:not(.hidden)');
  await undo.waitFor();
  await undo.click();
  await toast(app, 'রিস্টোর ফেরানো হয়েছে');
  await app.waitStored((d) => d.settings.owner === 'বিকেলের মালিক');
  await app.reload();
  assert.equal(await app.page.locator('#profileOwner').innerText(), 'মালিক: বিকেলের মালিক');

  // The newest snapshot copied to a second folder; a folder that is not there is refused.
  const usb = await mkdtemp(join(tmpdir(), 'gs-usb-'));
  t.after(() => rm(usb, { recursive: true, force: true }));
  await app.shell.open('settings');
  await app.page.locator('#snapshotFolder').fill(join(usb, 'missing'));
  await app.page.getByRole('button', { name: 'সর্বশেষ স্ন্যাপশট কপি করুন' }).click();
  assert.match((await app.waitDialog('কপি করা যায়নি')).message, /ফোল্ডারটি পাওয়া যায়নি/);
  await app.page.locator('#snapshotFolder').fill(usb);
  await app.page.getByRole('button', { name: 'সর্বশেষ স্ন্যাপশট কপি করুন' }).click();
  await toast(app, 'কপি হয়েছে');
  const copied = await readdir(usb);
  assert.equal(copied.filter((n) => /^shop-\d{8}-\d{6}-(daily|before)(-\d+)?\.db$/.test(n)).length, 1, copied.join(', '));
  assert.equal((await app.waitStored((d) => d.settings.snapshotFolder === usb)).settings.snapshotFolder, usb);
  assert.deepEqual(app.errors, []);
});

test('a backup file is shown before it replaces the shop: declined, nothing changes; accepted, it is restored', async (t) => {
  const app = await openApp(browser, { signIn: true, state: seed() });
  t.after(() => app.close());
  const dir = await mkdtemp(join(tmpdir(), 'gs-backup-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const incoming = seed();
  incoming.settings.businessName = 'পুরনো হিসাবের দোকান';
  incoming.sales = incoming.sales.slice(0, 2).map((s, i) => ({ ...s, date: i ? '2025-02-14' : '2024-12-31' }));
  const path = join(dir, 'backup.json');
  await writeFile(path, JSON.stringify(incoming, null, 2));

  app.answerNextConfirm(false);
  await app.page.locator('#restoreInput').setInputFiles(path);
  const shown = (await app.waitDialog('এই ব্যাকআপ ফাইলে আছে')).message;
  assert.match(shown, /দোকান: পুরনো হিসাবের দোকান\n২টি বিল, /);
  assert.match(shown, /সর্বশেষ বিল: ১৪ ফেব, ২০২৫/);
  assert.match(shown, new RegExp(`জায়গায় যাবে:\\nদোকান: Ravik Garments Shop\\n${bn(seed().sales.length)}টি বিল`));
  await app.page.locator('#taskProgress').waitFor({ state: 'detached' });
  assert.equal((await app.storedState()).settings.businessName, 'Ravik Garments Shop', 'declined: nothing changed');

  await app.page.locator('#restoreInput').setInputFiles(path);
  await toast(app, 'রিস্টোর সম্পন্ন');
  const stored = await app.waitStored((d) => d.settings.businessName === 'পুরনো হিসাবের দোকান');
  assert.equal(stored.sales.length, 2);
  assert.equal(await app.page.locator('#taskProgress').count(), 0, 'the progress bar is gone');
  assert.deepEqual(app.errors, []);
});

test('start with an empty shop: the confirm names the counts, every record goes, settings and session stay', async (t) => {
  const doc = seed();
  doc.settings.businessName = 'খালি হবে যে দোকান';
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('settings');
  await app.page.locator('#emptyBtn').click();
  const asked = (await app.waitDialog('খালি দোকান দিয়ে শুরু করবেন?')).message;
  assert.match(asked, new RegExp(`মুছে যাবে: ${bn(doc.sales.length)}টি বিল, ${bn(doc.products.length)}টি পণ্য`));
  await toast(app, 'খালি দোকান দিয়ে শুরু হলো');
  const stored = await app.waitStored((d) => Array.isArray(d.sales) && d.sales.length === 0);
  for (const list of ['products', 'customers', 'suppliers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses']) {
    assert.deepEqual(stored[list], [], list);
  }
  assert.equal(stored.settings.businessName, 'খালি হবে যে দোকান');
  await app.reload();
  assert.equal(await app.gate.isShown(), false, 'still signed in');
  assert.equal(await app.page.evaluate((k) => sessionStorage.getItem(k) !== null, SESSION_KEY), true);
  // The shop before the empty start is kept as the undo.
  await app.shell.open('settings');
  await snapshotRows(app).first().waitFor();
  assert.equal(await snapshotRows(app).first().locator('td').nth(1).innerText(), 'রিস্টোর/রিসেটের আগে');
  assert.ok(await app.page.locator('#undoRestoreBtn').isVisible());
  assert.deepEqual(app.errors, []);
});

test('browser mode: the settings page says snapshots are the desktop program\'s', async (t) => {
  const app = await openApp(browser, { mode: 'browser', signIn: true });
  t.after(() => app.close());
  await app.shell.open('settings');
  assert.match(await app.page.locator('#snapshotsCard').innerText(), /শুধু এই কম্পিউটারে ইনস্টল করা ডেস্কটপ প্রোগ্রামে/);
  assert.equal(await app.page.locator('#snapshotList').count(), 0);
});
