// Browser mode's read of the shop from a date: the dated lists through the "date" index, each in
// its stored order, every other list and member whole, the kept figures in the same transaction.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { installDom } from './core-env.js';
import { seed, ARRAYS } from '../src/state.js';
import { storeVersion } from './old-database.js';

installDom('https://shop.example/app.html');
const idb = await import('../src/storage/idb.js');
const store = await import('../src/store.js');
after(() => store.unlisten());
const { DATED } = store;

globalThis.IDBKeyRange = IDBKeyRange;
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

const plain = (v) => JSON.parse(JSON.stringify(v));
const SINCE = '2026-10-01';

// A shop of two years (2025-01-01 to 2026-12-31): a record of each dated list every few days,
// lists not in date order (a bill entered late, the newest first), and the records a date read
// must not trip on: a date on the day itself, a date with a time, a date that is not a text,
// none at all, an id used twice, and lists that are held whole although their records are dated.
// The sales without a text date sit in the list's middle, as an import may leave them.
function twoYears() {
  const doc = seed();
  for (const list of ARRAYS) doc[list] = [];
  const start = Date.UTC(2025, 0, 1);
  for (let d = 0; d < 730; d++) {
    const date = new Date(start + d * 86400000).toISOString().slice(0, 10);
    if (d % 2 === 0) doc.sales.unshift({ id: `S-${d}`, invoice: `INV-${d}`, date, items: [], total: d });
    if (d % 5 === 0) doc.purchases.unshift({ id: `P-${d}`, date, total: d });
    if (d % 7 === 0) doc.payments.unshift({ id: `PM-${d}`, date, amount: d });
    if (d % 3 === 0) doc.expenses.push({ id: `E-${d}`, date, amount: d, title: 'ভাড়া' });
    if (d % 11 === 0) doc.returns.unshift({ id: `R-${d}`, date, total: d });
    if (d % 13 === 0) doc.adjustments.unshift({ id: `A-${d}`, date, qty: 1 });
  }
  doc.sales.splice(3, 0, { id: 'S-late', invoice: 'INV-late', date: '2025-03-02', items: [] });
  doc.sales.push({ id: 'S-edge', date: SINCE }, { id: 'S-time', date: `${SINCE}T09:30` });
  doc.sales.splice(200, 0, { id: 'S-number', date: 20261201 }, { id: 'S-none' }, { date: null, note: 'no id' });
  doc.expenses.push({ id: 'E-twice', date: '2026-11-02' }, { id: 'E-twice', date: '2025-01-02' }, { id: 'E-twice', date: '2026-12-02' });
  doc.products = [{ id: 'PR-1', name: 'শার্ট', date: '2024-01-01' }, { id: 'PR-2', name: 'প্যান্ট' }];
  doc.customers = [{ id: 'C-1', name: 'রহিম', date: '2025-05-05' }];
  return doc;
}

// The whole document with its dated lists cut as a read from `since` must give them: the records
// dated on or after it, and those without a text date.
function cut(doc, since, dated) {
  const out = plain(doc);
  for (const list of dated) out[list] = out[list].filter((r) => typeof r.date !== 'string' || r.date >= since);
  return out;
}

test('a read from a date holds, list by list and in stored order, what the whole read holds from that date', async () => {
  await idb.webSave(twoYears());
  // Saved changes move records: an old bill edited keeps its place, a new one goes first.
  await idb.writeChanges({ base: 1, put: [
    { list: 'sales', record: { id: 'S-100', invoice: 'INV-100', date: '2025-04-11', items: [], total: 1 } },
    { list: 'sales', record: { id: 'S-new', invoice: 'INV-new', date: '2026-12-31', items: [] } },
    { list: 'sales', record: { id: 'S-none', date: '2025-02-02', items: [] } },
    { list: 'sales', record: { id: 'S-2', invoice: 'INV-2', items: [] } },
  ], remove: [{ list: 'sales', id: 'S-728' }] });
  const whole = await idb.readDocument();
  assert.equal(whole.since, null);
  assert.equal(whole.doc.sales.length, 371);

  for (const [since, dated] of [[SINCE, DATED], ['2025-06-15', ['sales', 'payments']], ['2030-01-01', DATED], ['2000-01-01', DATED]]) {
    const read = await idb.readDocument({ since, dated });
    assert.equal(read.since, since);
    assert.equal(read.revision, whole.revision);
    assert.deepEqual(Object.keys(read.doc), Object.keys(whole.doc), 'the same members in the same order');
    const expected = cut(whole.doc, since, dated);
    for (const key of Object.keys(expected)) assert.deepEqual(read.doc[key], expected[key], `${key} from ${since}`);
  }

  const recent = (await idb.readDocument({ since: SINCE, dated: DATED })).doc;
  assert.deepEqual(recent.sales.slice(0, 2).map((r) => r.id), ['S-new', 'S-726']);
  const ids = recent.sales.map((r) => r.id);
  assert.ok(['S-edge', 'S-time', 'S-number', 'S-2'].every((id) => ids.includes(id)), 'the day itself, a time on it, and dates not a text are in');
  assert.ok(!ids.includes('S-none') && recent.sales.some((r) => r.note === 'no id'), 'a date given since counts; a record without an id is read');
  assert.deepEqual(recent.expenses.filter((r) => r.id === 'E-twice').map((r) => r.date), ['2026-11-02', '2026-12-02'], 'each record of a repeated id on its own');
  assert.deepEqual(recent.products.map((r) => r.id), ['PR-1', 'PR-2'], 'a list held whole keeps its dated records');

  // No date, or no dated list: the whole read. A date that is not a day is refused, not read whole.
  assert.deepEqual((await idb.readDocument({ since: null, dated: DATED })).doc, whole.doc);
  const none = await idb.readDocument({ since: SINCE, dated: [] });
  assert.equal(none.since, null);
  assert.deepEqual(none.doc, whole.doc);
  for (const since of ['2026-10', '১০-১০-২০২৬', 20261001]) {
    await assert.rejects(idb.readDocument({ since, dated: DATED }), /since is not a date/);
  }
});

test('a read from a date gives the kept figures of the same transaction as its records', async () => {
  const doc = twoYears();
  await idb.webSave(doc);
  const key = JSON.stringify(['t', 'sales', null]);
  await idb.writeChanges({ base: 1, figuresReset: [[key, 10]] });
  // Another window saves a bill and its figure while this start reads: whichever comes first, the
  // figures read stand for exactly the records read.
  let other;
  const read = await idb.readDocument({
    since: SINCE,
    dated: DATED,
    onRevision: () => {
      other = idb.writeChanges({ base: 2, put: [{ list: 'sales', record: { id: 'S-other', date: '2026-12-20', items: [] } }], figures: [[key, 5]] });
    },
  });
  assert.equal(await other, 3);
  const has = read.doc.sales.some((r) => r.id === 'S-other');
  assert.equal(read.figures.at, read.revision);
  assert.deepEqual(read.figures.rows, [[key, has ? 15 : 10]]);
  assert.equal(read.revision, has ? 3 : 2);
  const later = await idb.readDocument({ since: SINCE, dated: DATED });
  assert.deepEqual(later.figures, { at: 3, rows: [[key, 15]] });

  // Figures behind (a whole replacement): none given, as with the whole read.
  await idb.webSave(doc);
  assert.deepEqual((await idb.readDocument({ since: SINCE, dated: DATED })).figures, { at: null, rows: [] });
  globalThis.indexedDB = new IDBFactory();
  assert.deepEqual(await idb.readDocument({ since: SINCE, dated: DATED }), { doc: null, revision: 0, figures: null, since: SINCE });
});

test('a database of an earlier version is upgraded and read from a date, its kept figures kept', async () => {
  const key = JSON.stringify(['t', 'sales', null]);
  for (const [version, figures] of [[2, { at: null, rows: [] }], [5, { at: 7, rows: [[key, 42]] }]]) {
    globalThis.indexedDB = new IDBFactory();
    const doc = twoYears();
    await storeVersion(version, doc, { figures: figures.at ? figures.rows : null });
    const read = await idb.readDocument({ since: SINCE, dated: DATED });
    assert.equal(read.revision, 7);
    assert.deepEqual(read.figures, figures, `version ${version}`);
    assert.deepEqual(read.doc, cut(doc, SINCE, DATED), `version ${version}`);
    assert.deepEqual((await idb.readDocument()).doc, plain(doc), 'every record still stored');
  }
});
