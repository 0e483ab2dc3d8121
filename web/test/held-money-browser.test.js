// Browser mode (IndexedDB) with the page holding only the last 90 days of a two-year shop: a
// report period of last year, a statement spanning the years and the backup file as with every
// record held.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { installDom } from './core-env.js';
import { dayOf } from './old-shop.js';
import { moneyShop } from './old-shop-money.js';

installDom('https://shop.example/app.html');
globalThis.IDBKeyRange = IDBKeyRange;
const { today } = await import('../src/ui/format.js');
const storage = await import('../src/storage/index.js');
const store = await import('../src/store.js');
const doc = await import('../src/state.js');
const { storedReport } = await import('../src/money/periods.js');
const { partyStatement } = await import('../src/money/statement.js');
const { backupFile } = await import('../src/safekeeping.js');
after(() => store.unlisten());

const TODAY = today();
const SHOP = moneyShop(TODAY);

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  await storage.webSave(structuredClone(SHOP));
  await store.load();
});

// The report's figures without its functions (soldOf, days' Map kept as entries).
const figuresOf = (rep) => JSON.parse(JSON.stringify(rep, (k, v) => (v instanceof Map ? [...v] : v)));

test('browser mode: a report of last year, a statement spanning the years and the backup file', async () => {
  assert.equal(storage.IS_DESKTOP, false);
  const range = { from: dayOf(TODAY, 420), to: dayOf(TODAY, 391), before: { from: dayOf(TODAY, 450), to: dayOf(TODAY, 421) } };
  const whole = { rep: figuresOf(await storedReport(range)), st: await partyStatement(doc.state, 'customers', 'C-3') };
  store.holdFrom(dayOf(TODAY, 90));
  assert.equal(store.holds('sales', range.from), false);
  const rep = figuresOf(await storedReport(range));
  assert.deepEqual(rep, whole.rep);
  assert.equal(rep.now.salesTotal, 29920);
  assert.deepEqual(await partyStatement(doc.state, 'customers', 'C-3'), whole.st);
  const file = JSON.parse(await (await backupFile()).text());
  for (const list of store.DATED) assert.deepEqual(file[list].map((r) => r.id).sort(), SHOP[list].map((r) => r.id).sort(), list);
});
