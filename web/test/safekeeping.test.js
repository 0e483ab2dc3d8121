// Backups that happen by themselves in browser mode (a folder the owner picked once, written at
// the first save of each day), the reminder where no folder can be picked, and the time of the
// last backup in the status panel; driven by an injected clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './core-env.js';

installDom('https://shop.example/');
const { makeKeeper, REMINDER, LAST_BACKUP_KEY } = await import('../src/safekeeping.js');

const DAY = 86400000;
const T0 = Date.parse('2026-12-10T09:00:00Z');

// A clock the test moves, a localStorage, the kept folder record and a folder of files.
function world({ permission = 'granted', picker = true, desktop = false, failWrite = false } = {}) {
  let t = T0;
  const items = new Map();
  const files = new Map();
  let record = null;
  const asked = [];
  const handle = {
    name: 'Shop backups',
    queryPermission: async () => permission,
    requestPermission: async () => { asked.push('request'); permission = 'granted'; return permission; },
    getFileHandle: async (name) => ({
      createWritable: async () => {
        let buf = null;
        return {
          write: async (text) => { if (failWrite) throw new Error('disk full'); buf = text; },
          close: async () => { files.set(name, buf); },
          abort: async () => {},
        };
      },
    }),
  };
  let n = 0;
  const keeper = makeKeeper({
    desktop,
    now: () => new Date(t),
    local: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)) },
    folders: { get: async () => record, set: async (r) => { record = r; } },
    picker: picker ? async () => handle : undefined,
    text: async () => `backup ${++n}`,
  });
  return {
    keeper,
    files,
    asked,
    items,
    later: (ms) => { t += ms; },
    drop: () => { permission = 'prompt'; },
    mend: () => { failWrite = false; },
    record: () => record,
  };
}
const note = (k) => {
  const el = document.createElement('div');
  el.innerHTML = k.noteMarkup();
  return { text: el.textContent, actions: [...el.querySelectorAll('[data-keep]')].map((b) => b.dataset.keep) };
};

test('a picked folder gets the backup at once, then one file at the first save of each day', async () => {
  const w = world();
  await w.keeper.start();
  assert.deepEqual(note(w.keeper).actions, ['choose'], 'the folder is offered');
  assert.equal(await w.keeper.chooseFolder(), true);
  assert.deepEqual([...w.files.keys()], ['garments-shop-backup-2026-12-10.json']);
  assert.equal(w.record().name, 'Shop backups');
  assert.match(note(w.keeper).text, /স্বয়ংক্রিয় ব্যাকআপ: ফোল্ডার "Shop backups"/);

  w.later(3 * 3600000);
  assert.equal(await w.keeper.afterSave(), false, 'the second save of the day writes nothing');
  w.later(DAY);
  // Two saves in a row on a new day: one file.
  const [first, second] = await Promise.all([w.keeper.afterSave(), w.keeper.afterSave()]);
  assert.deepEqual([first, second], [true, false]);
  assert.deepEqual([...w.files.keys()], ['garments-shop-backup-2026-12-10.json', 'garments-shop-backup-2026-12-11.json']);
  assert.equal(w.files.get('garments-shop-backup-2026-12-11.json'), 'backup 2');
  assert.equal(w.keeper.lastBackup().toISOString(), '2026-12-11T12:00:00.000Z');

  // The kept folder is found again by the next window, and the day is not written twice.
  const again = makeKeeper({ now: () => new Date(T0 + DAY + 3 * 3600000), local: { getItem: (k) => w.items.get(k) ?? null, setItem() {} },
    folders: { get: async () => w.record(), set: async () => {} }, picker: async () => null, text: async () => 'x' });
  await again.start();
  assert.equal(await again.afterSave(), false);
  assert.equal(w.files.size, 2);
});

test('a folder whose permission the browser dropped: nothing written, the panel asks, a click allows and writes', async () => {
  const w = world();
  await w.keeper.start();
  await w.keeper.chooseFolder();
  w.drop();
  w.later(DAY);
  assert.equal(await w.keeper.afterSave(), false);
  assert.equal(w.files.size, 1);
  assert.deepEqual(note(w.keeper).actions, ['choose', 'allow'], 'another folder, or the permission again');
  assert.deepEqual(w.asked, [], 'never asked without a click');
  assert.equal(await w.keeper.allow(), true);
  assert.deepEqual(w.asked, ['request']);
  assert.ok(w.files.has('garments-shop-backup-2026-12-11.json'));
  assert.deepEqual(note(w.keeper).actions, ['choose']);
});

test('a failed write is told with a retry, and the day is written once it works', async () => {
  const w = world({ failWrite: true });
  await w.keeper.start();
  assert.equal(await w.keeper.chooseFolder(), false);
  assert.match(note(w.keeper).text, /ফোল্ডারে ব্যাকআপ লেখা যায়নি \(disk full\)/);
  assert.deepEqual(note(w.keeper).actions, ['choose', 'allow']);
  w.mend();
  assert.equal(await w.keeper.afterSave(), true, 'the next save tries again');
  assert.equal(w.files.size, 1);
});

test('without a folder: reminded when the last backup is more than 7 days old (counted from the first start without one)', async () => {
  const w = world({ picker: false });
  await w.keeper.start();
  assert.match(note(w.keeper).text, /শেষ ব্যাকআপ: এখনো নেওয়া হয়নি/);
  w.later(7 * DAY);
  assert.equal(w.keeper.reminderDue(), false, '7 days');
  w.later(3600000);
  assert.equal(w.keeper.reminderDue(), true, '7 days and an hour');
  const shown = note(w.keeper);
  assert.ok(shown.text.includes(REMINDER));
  assert.deepEqual(shown.actions, ['backup']);

  await w.keeper.noteBackup();
  assert.equal(w.keeper.reminderDue(), false);
  assert.match(note(w.keeper).text, /শেষ ব্যাকআপ: ১৭ ডিসে, ২০২৬ · /);
  w.later(8 * DAY);
  assert.equal(w.keeper.reminderDue(), true);
  assert.ok(JSON.parse(w.items.get(LAST_BACKUP_KEY)).at, 'kept in localStorage');
});

test('desktop: the last backup made is shown, no reminder or folder; the source can be pointed elsewhere', async () => {
  const w = world({ desktop: true });
  await w.keeper.start();
  w.later(30 * DAY);
  assert.deepEqual(note(w.keeper), { text: 'শেষ ব্যাকআপ: এখনো নেওয়া হয়নি', actions: [] });
  assert.equal(w.keeper.reminderDue(), false);
  await w.keeper.noteBackup();
  assert.match(note(w.keeper).text, /^শেষ ব্যাকআপ: ০৯ জানু, ২০২৭ · [০-৯]{2}:০০$/);
  await w.keeper.setLastBackupSource(async () => new Date('2027-01-01T08:30:00Z'));
  assert.match(note(w.keeper).text, /^শেষ ব্যাকআপ: ০১ জানু, ২০২৭/);
  await settle();
});
