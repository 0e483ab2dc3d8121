// A backup of two years restored in desktop mode: the page keeps the recent records only, its
// figures counted from every record of the file as each part was read, and those figures kept
// with the restored shop at once. Figures worked out by hand from the fixture below.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { File as NodeFile } from 'node:buffer';
import { installDom, until } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { state, seed } from '../src/state.js';
import { dayOf } from './old-shop.js';
import { RAW_PART_BYTES } from '../src/storage/backup-scan.js';

const w = installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const store = await import('../src/store.js');
const ledger = await import('../src/ledger.js');
const { today } = await import('../src/ui/format.js');
after(() => store.unlisten());

const TODAY = today();
const back = (n) => dayOf(TODAY, n);
const file = (doc) => new NodeFile([JSON.stringify(doc, null, 2)], 'backup.json', { type: 'application/json' });
const sale = (id, date, qty, paid) => ({
  id, invoice: `GMS-${id}`, date, customerId: 'C-1', status: 'সম্পন্ন', vat: 0,
  items: [{ productId: 'P-1', qty, rate: 150, cost: 100 }], total: 150 * qty, paid,
});
// Old expenses of 1 taka with long notes: the list fills more than one part of the file.
const FILLER = Math.ceil((1.5 * RAW_PART_BYTES) / 1900);

// P-1: opening 10, bought 20, sold 3 + 2 + 4, one back, one lost: stock 21.
// C-1: owed 200 before; dues 250 (S-1) + 0 (S-2) + 500 (S-3); paid 100, and 150 of a return
// settled on the balance: due 700. Sales: S-1 450 a year and a half ago, S-2 300 and S-3 600
// this year: 900 in the last 365 days, 1350 in all. Expenses: the filler, 700, 300, and 50
// without a date.
function backup() {
  const doc = seed();
  doc.products = [{ id: 'P-1', name: 'শার্ট', openingStock: 10, purchasePrice: 100, salePrice: 150 }];
  doc.customers = [{ id: 'C-1', name: 'রহিম', openingBalance: 200 }];
  doc.suppliers = [{ id: 'SP-1', name: 'হোলসেল', openingBalance: 0 }];
  doc.purchases = [{ id: 'PU-1', invoice: 'GMP-0001', date: back(600), productId: 'P-1', supplierId: 'SP-1', qty: 20, rate: 100, total: 2000, paid: 500 }];
  doc.sales = [sale('S-3', back(10), 4, 100), sale('S-2', back(200), 2, 300), sale('S-1', back(500), 3, 200)];
  doc.payments = [{ id: 'PAY-1', date: back(400), type: 'customer', partyId: 'C-1', amount: 100, method: 'ক্যাশ' }];
  doc.returns = [{ id: 'R-1', date: back(150), type: 'customer', saleId: 'S-2', productId: 'P-1', qty: 1, amount: 150, cost: 100, vat: 0, settle: 'balance', partyId: 'C-1' }];
  doc.adjustments = [{ id: 'A-1', date: back(5), productId: 'P-1', qty: -1, reason: 'হারানো', cost: 100 }];
  doc.expenses = [
    { id: 'X-2', date: back(3), category: 'বিদ্যুৎ', amount: 700 },
    { id: 'X-3', category: 'বিদ্যুৎ', amount: 50 },
    ...Array.from({ length: FILLER }, (_, i) => ({ id: `XF-${i}`, date: back(300 + (i % 300)), category: 'অন্যান্য', amount: 1, note: 'ন'.repeat(600) })),
    { id: 'X-1', date: back(700), category: 'দোকান ভাড়া', amount: 300 },
  ];
  return doc;
}

const ids = (list) => state[list].map((r) => r.id).sort();

beforeEach(async () => {
  host = fakeHost(seed());
  w.alerts.length = 0;
  await store.load();
});

test('a restore holds the recent records, shows the whole file\'s figures, and keeps them with the shop at once', async () => {
  const doc = backup();
  assert.equal(await store.restoreFile(file(doc)), true);
  assert.deepEqual(w.alerts, []);
  assert.equal(host.lastRestoreParts >= 3, true, 'the expenses came in more than one part');

  // Held: the last 90 days of the dated lists (and a record without a date), every other list.
  assert.equal(store.heldFrom(), back(90));
  assert.deepEqual(
    [ids('sales'), ids('purchases'), ids('payments'), ids('returns'), ids('adjustments'), ids('expenses')],
    [['S-3'], [], [], [], ['A-1'], ['X-2', 'X-3']],
  );
  assert.deepEqual([ids('products'), ids('customers'), ids('suppliers')], [['P-1'], ['C-1'], ['SP-1']]);

  // The figures shown, by hand.
  const f = ledger.figures(state, TODAY);
  let year = 0;
  for (const [day, d] of f.days) if (day >= back(364)) year += d.total;
  assert.deepEqual(
    { due: f.customerDueOf('C-1'), supplierDue: f.supplierDueOf('SP-1'), stock: f.stockOf('P-1'), sales: f.salesTotal, year, expenses: f.expensesTotal },
    { due: 700, supplierDue: 1500, stock: 21, sales: 1350, year: 900, expenses: FILLER + 1050 },
  );

  // Kept with the restored shop in the same breath, equal to a count of the whole file.
  assert.equal(host.figuresAt, host.revision);
  assert.equal(store.revision(), host.revision);
  assert.equal(host.document().expenses.length, FILLER + 3);
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);

  // An old bill is asked of the store.
  assert.equal((await store.recordById('sales', 'S-1')).total, 450);
  assert.deepEqual((await store.recordsNumbered('sales', 'GMS-S-2')).map((s) => s.id), ['S-2']);

  // The next sale is counted on top, and its figures added to the kept ones.
  store.put('sales', sale('S-4', TODAY, 1, 0));
  await store.commit();
  assert.equal(ledger.figures(state, TODAY).customerDueOf('C-1'), 850);
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);
});

test('changes made while a restore is stored stay on top, counted from the restored shop', async () => {
  const doc = backup();
  // The edit of an old bill of the file, made while the parts go to the host, and a new expense.
  let edited = false;
  host.intercept = (req) => {
    if (!edited && req.path === '/api/changes' && JSON.parse(req.body).final) {
      edited = true;
      store.put('sales', { ...sale('S-1', back(500), 3, 450) });
      store.put('expenses', { id: 'X-NEW', date: TODAY, category: 'বিদ্যুৎ', amount: 20 });
      store.commit().catch(() => {});
    }
    return undefined;
  };
  assert.equal(await store.restoreFile(file(doc)), true);
  assert.ok(edited);
  await until(() => !store.hasUnsavedChanges(), 'the changes saved after the restore');
  assert.ok(state.expenses.some((x) => x.id === 'X-NEW'));
  assert.equal(host.document().sales.find((s) => s.id === 'S-1').paid, 450);
  // S-1 paid in full: C-1 owes 250 less; one more expense of 20.
  const f = ledger.figures(state, TODAY);
  assert.deepEqual([f.customerDueOf('C-1'), f.expensesTotal], [450, FILLER + 1070]);
  assert.equal(host.figuresAt, host.revision);
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);
});

test('figures a restore could not keep at once are kept at the next quiet moment', async () => {
  let refused = 0;
  host.intercept = (req) => {
    if (req.path === '/api/changes' && req.method === 'POST' && JSON.parse(req.body).figuresReset && refused < 1) {
      refused += 1;
      return new Response('x', { status: 500 });
    }
    return undefined;
  };
  assert.equal(await store.restoreFile(file(backup())), true);
  await until(() => host.figuresAt === host.revision, 'the figures kept at the next quiet moment');
  assert.equal(refused, 1);
  assert.equal(store.heldFrom(), back(90));
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);
});
