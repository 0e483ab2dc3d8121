// The figures kept with the shop: what each save carries and the host keeps, worked out by hand
// on a small shop; a start seeded from them answering as a pass over the records; the recount and
// reset when they are behind.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { state, seed, CANCELLED } from '../src/state.js';

installDom('http://127.0.0.1:17873/');
let host = fakeHost();
globalThis.fetch = (...a) => host.fetch(...a);
const store = await import('../src/store.js');
const ledger = await import('../src/ledger.js');
after(() => store.unlisten());

async function until(cond, what = 'condition reached') {
  for (let i = 0; i < 400 && !cond(); i++) await settle();
  assert.ok(cond(), what);
}
const plain = (v) => JSON.parse(JSON.stringify(v));
const kept = () => host.figureRows().filter(([, v]) => v !== 0);
const byKey = (rows) => [...rows].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
const fresh = () => host.figuresAt === host.revision;
const k = (kind, field, id = null) => JSON.stringify([kind, field, id]);

// Starts a page on a host holding doc, and waits for the page to count and keep its figures.
async function start(doc) {
  host = fakeHost(doc);
  await store.load();
  await until(fresh, 'the figures counted and kept after a start that found them behind');
}

beforeEach(() => {
  host = fakeHost();
});

test('each save keeps the figures a hand count gives: a sale with a due, its edit, a return on balance, a payment, a delete', async () => {
  const doc = seed();
  for (const list of ['purchases', 'sales', 'returns', 'payments', 'expenses', 'adjustments']) doc[list] = [];
  doc.products = [{ id: 'P-1', name: 'শার্ট', openingStock: 10, purchasePrice: 60 }];
  doc.customers = [{ id: 'C-1', name: 'রহিম', openingBalance: 0 }];
  await start(doc);
  // The rules the figures were counted by, written with every count.
  const MARK = { [ledger.RULES_KEY]: 20000 };
  assert.deepEqual(kept(), Object.entries(MARK), 'products and parties alone add nothing');
  const reset = host.batches().find((b) => b.figuresReset);
  assert.deepEqual([reset.base, reset.put, reset.remove], [1, [], []]);

  const day = '2026-12-01';
  const sale = {
    id: 'S-1', invoice: 'GMS-0001', date: day, customerId: 'C-1', status: 'সম্পন্ন', vat: 0,
    items: [{ productId: 'P-1', qty: 2, rate: 100, cost: 60 }], total: 200, paid: 150,
  };
  const steps = [
    ['a sale of 200 with 50 due', () => store.put('sales', sale), {
      [k('d', 'bills', day)]: 10000, [k('d', 'count', day)]: 10000, [k('d', 'total', day)]: 2000000, [k('d', 'due', day)]: 500000,
      [k('t', 'sales')]: 2000000, [k('t', 'paidWithSales')]: 1500000, [k('c', 'owed', 'C-1')]: 500000,
      [k('p', 'sold', 'P-1')]: 20000, [k('t', 'costFixed')]: 1200000,
      // Paid 150 naming no method: cash, in all and on its day.
      [k('m', 'ক্যাশ')]: 1500000, [k('md', 'ক্যাশ', day)]: 1500000, ...MARK,
    }],
    ['the sale edited: 3 pieces, 300, 20 due', () => store.put('sales', { ...sale, items: [{ ...sale.items[0], qty: 3 }], total: 300, paid: 280 }), {
      [k('d', 'bills', day)]: 10000, [k('d', 'count', day)]: 10000, [k('d', 'total', day)]: 3000000, [k('d', 'due', day)]: 200000,
      [k('t', 'sales')]: 3000000, [k('t', 'paidWithSales')]: 2800000, [k('c', 'owed', 'C-1')]: 200000,
      [k('p', 'sold', 'P-1')]: 30000, [k('t', 'costFixed')]: 1800000,
      [k('m', 'ক্যাশ')]: 2800000, [k('md', 'ক্যাশ', day)]: 2800000, ...MARK,
    }],
    ['a piece brought back for 100, put on the balance', () => store.put('returns', {
      id: 'R-1', type: 'customer', saleId: 'S-1', productId: 'P-1', qty: 1, amount: 100, cost: 60, partyId: 'C-1', settle: 'balance', date: '2026-12-02',
    }), {
      [k('d', 'bills', day)]: 10000, [k('d', 'count', day)]: 10000, [k('d', 'total', day)]: 3000000, [k('d', 'due', day)]: 200000,
      [k('t', 'sales')]: 3000000, [k('t', 'paidWithSales')]: 2800000, [k('c', 'owed', 'C-1')]: 200000,
      [k('p', 'sold', 'P-1')]: 30000, [k('t', 'costFixed')]: 1200000,
      [k('p', 'back', 'P-1')]: 10000, [k('t', 'returns')]: 1000000, [k('c', 'paid', 'C-1')]: 1000000,
      [k('m', 'ক্যাশ')]: 2800000, [k('md', 'ক্যাশ', day)]: 2800000, ...MARK,
    }],
    ['a payment of 15.50', () => store.put('payments', { id: 'PAY-1', type: 'customer', partyId: 'C-1', amount: 15.5, date: '2026-12-03' }), {
      [k('d', 'bills', day)]: 10000, [k('d', 'count', day)]: 10000, [k('d', 'total', day)]: 3000000, [k('d', 'due', day)]: 200000,
      [k('t', 'sales')]: 3000000, [k('t', 'paidWithSales')]: 2800000, [k('c', 'owed', 'C-1')]: 200000,
      [k('p', 'sold', 'P-1')]: 30000, [k('t', 'costFixed')]: 1200000,
      [k('p', 'back', 'P-1')]: 10000, [k('t', 'returns')]: 1000000, [k('c', 'paid', 'C-1')]: 1155000, [k('t', 'dueCollected')]: 155000,
      [k('m', 'ক্যাশ')]: 2955000, [k('md', 'ক্যাশ', day)]: 2800000, [k('md', 'ক্যাশ', '2026-12-03')]: 155000, ...MARK,
    }],
    ['the sale deleted', () => store.remove('sales', 'S-1'), {
      [k('t', 'costFixed')]: -600000,
      [k('p', 'back', 'P-1')]: 10000, [k('t', 'returns')]: 1000000, [k('c', 'paid', 'C-1')]: 1155000, [k('t', 'dueCollected')]: 155000,
      [k('m', 'ক্যাশ')]: 155000, [k('md', 'ক্যাশ', '2026-12-03')]: 155000, ...MARK,
    }],
  ];
  for (const [what, change, want] of steps) {
    change();
    await store.commit();
    assert.ok(fresh(), `${what}: the figures kept up to date`);
    assert.deepEqual(kept(), byKey(Object.entries(want)), what);
    assert.deepEqual(byKey(ledger.recountFigures(state).rows), kept(), `${what}: a recount says the same`);
  }
  // A record changed twice before a save counts once: from its stored version to its last.
  store.put('payments', { id: 'PAY-1', type: 'customer', partyId: 'C-1', amount: 20, date: '2026-12-03' });
  store.put('payments', { id: 'PAY-1', type: 'customer', partyId: 'C-1', amount: 1, date: '2026-12-03' });
  await store.commit();
  assert.deepEqual(host.batches().at(-1).figures.sort(), [[k('c', 'paid', 'C-1'), -145000], [k('t', 'dueCollected'), -145000],
    [k('m', 'ক্যাশ'), -145000], [k('md', 'ক্যাশ', '2026-12-03'), -145000]].sort());
  assert.equal(new Map(kept()).get(k('t', 'dueCollected')), 10000);
  // A new record removed before its save sends nothing.
  store.put('expenses', { id: 'X-1', amount: 5 });
  store.remove('expenses', 'X-1');
  store.put('expenses', { id: 'X-2', amount: 7 });
  await store.commit();
  assert.deepEqual(host.batches().at(-1).figures, [[k('t', 'expenses'), 70000]]);
});

// A shop of every kind of record, amounts with paisa, made the same way each run.
function generatedShop(n = 400) {
  let s = 12345;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 8) / 16777216;
  const pick = (arr) => arr[Math.floor(rnd() * arr.length)];
  const money = () => Math.round(rnd() * 100000) / 100;
  const doc = seed();
  const products = doc.products.map((p) => p.id).concat(['P-gone']);
  const customers = doc.customers.map((c) => c.id).concat(['', 'C-gone', undefined]);
  const suppliers = doc.suppliers.map((c) => c.id);
  const date = () => `2026-${String(1 + Math.floor(rnd() * 12)).padStart(2, '0')}-${String(1 + Math.floor(rnd() * 28)).padStart(2, '0')}`;
  const makers = {
    sales: (i) => {
      const items = Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => ({
        productId: pick(products), qty: 1 + Math.floor(rnd() * 3), rate: money(), ...(rnd() < 0.5 ? { cost: money() } : {}),
      }));
      const total = money();
      return {
        id: `GS-${i}`, invoice: `G-${i}`, date: rnd() < 0.05 ? undefined : date(), customerId: pick(customers), items, total,
        paid: rnd() < 0.4 ? Math.round(total * 50) / 100 : total, vat: rnd() < 0.2 ? money() / 10 : 0,
        status: rnd() < 0.1 ? CANCELLED : 'সম্পন্ন', ...(rnd() < 0.1 ? { returned: money() } : {}),
      };
    },
    purchases: (i) => ({ id: `GP-${i}`, date: date(), productId: pick(products), supplierId: pick(suppliers), qty: 1 + Math.floor(rnd() * 20), total: money(), paid: money() }),
    returns: (i) => (rnd() < 0.7
      ? { id: `GR-${i}`, type: 'customer', date: date(), productId: pick(products), qty: 1, amount: money(), vat: rnd() < 0.3 ? 1.25 : 0, partyId: pick(customers), settle: pick(['balance', 'money', undefined]), ...(rnd() < 0.5 ? { cost: money() } : {}) }
      : { id: `GR-${i}`, type: 'supplier', date: date(), productId: pick(products), qty: 2, amount: money(), partyId: pick(suppliers), settle: pick(['balance', 'money']) }),
    payments: (i) => ({ id: `GY-${i}`, date: date(), type: pick(['customer', 'supplier']), partyId: pick([...customers, ...suppliers]), amount: money() }),
    expenses: (i) => ({ id: `GX-${i}`, date: date(), amount: money() }),
    adjustments: (i) => ({ id: `GA-${i}`, date: date(), productId: pick(products), qty: pick([-2, -1, 3]), ...(rnd() < 0.5 ? { cost: money() } : {}) }),
  };
  const lists = Object.keys(makers);
  for (let i = 0; i < n; i++) {
    const list = pick(lists);
    doc[list].unshift(makers[list](i));
  }
  return { doc, rnd, pick, makers, lists };
}

// Every figure the dashboard, status panel, dues and stock read. A kept figure is its decimal
// value to 1/10000, a pass's the binary sum of its terms: they may differ in the last bit, so
// numbers compare to a millionth.
function everyFigure(f, doc) {
  return JSON.parse(JSON.stringify(figuresOf(f, doc), (key, v) => (typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v)));
}
function figuresOf(f, doc) {
  const per = (list, fn) => doc[list].map((r) => [r.id, fn(r.id)]);
  return {
    stock: per('products', f.stockOf),
    sold: per('products', f.soldOf),
    netSold: per('products', f.netSoldOf),
    customerDue: per('customers', f.customerDueOf),
    supplierDue: per('suppliers', f.supplierDueOf),
    ...Object.fromEntries(Object.entries(f).filter(([, v]) => typeof v === 'number' || (v && typeof v === 'object' && !(v instanceof Map)))),
    days: [...f.days].filter(([, d]) => d.bills !== 0).sort(),
    lowStockProducts: f.lowStockProducts.map((l) => [l.product.id, l.stock]),
    bestSellers: f.bestSellers.map((b) => [b.product.id, b.qty]),
    categorySummary: f.categorySummary,
  };
}

test('a start seeded from the kept figures answers every figure as a pass over the records, after a run of edits and deletes', async () => {
  const { doc, rnd, pick, makers, lists } = generatedShop();
  await start(doc);
  for (let round = 0; round < 12; round++) {
    for (let j = 0; j < 8; j++) {
      const list = pick(lists);
      const held = state[list];
      const r = rnd();
      if (r < 0.3 && held.length) store.remove(list, pick(held).id);
      else if (r < 0.7 && held.length) store.put(list, { ...makers[list](1000 + round * 10 + j), id: pick(held).id });
      else store.put(list, makers[list](2000 + round * 10 + j));
    }
    if (round === 5) store.put('products', { ...state.products[0], purchasePrice: 999.99, openingStock: 3 });
    await store.commit();
    assert.ok(fresh(), `round ${round}: kept up to date`);
  }
  const day = state.sales[0].date;
  const pass = everyFigure(ledger.figures(plain(state), day), state);

  const reads = host.requests.length;
  await store.load();
  assert.deepEqual(host.requests.slice(reads).map((r) => r.path.split('?')[0]), ['/api/figures', '/api/state']);
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, [], 'the kept rows are a recount of the records');
  const seeded = everyFigure(ledger.figures(state, day), state);
  assert.deepEqual(seeded, pass);
  assert.deepEqual(ledger.salesOn(state, day).map((s) => s.id).sort(), state.sales.filter((s) => s.date === day).map((s) => s.id).sort());
  await settle();
  assert.equal(host.batches().filter((b) => b.figuresReset).length, 1, 'no reset after a start that found the figures kept');

  // The seeded figures go on as a pass would: a new sale and a delete.
  store.put('sales', makers.sales(5000));
  store.remove('sales', state.sales.at(-1).id);
  await store.commit();
  assert.ok(store.heldFrom() !== null, 'read from a date: the shop holds records of years');
  assert.deepEqual(everyFigure(ledger.figures(state, day), state), everyFigure(ledger.figures(host.document(), day), state));
  assert.deepEqual(ledger.salesOn(state, day).map((s) => s.id).sort(), state.sales.filter((s) => s.date === day).map((s) => s.id).sort());
  assert.deepEqual(ledger.recountFigures(host.document(), host.figureRows()).differ, []);
});

test('figures behind the shop are counted again and reset: a batch of an older page, a term that cannot be counted, a refused reset', async () => {
  await start(seed());
  const rows = host.figureRows();
  // An older page saves without figures: they stay behind until a start counts them again.
  host.commitElsewhere({ base: host.revision, put: [{ list: 'expenses', record: { id: 'X-old', amount: 40 } }] });
  assert.equal(fresh(), false);
  assert.deepEqual(host.figureRows(), rows, 'the rows left as they were');
  await store.load();
  await until(fresh, 'reset after the start');
  assert.deepEqual(ledger.recountFigures(state, host.figureRows()).differ, []);
  assert.equal(new Map(host.figureRows()).get(k('t', 'expenses')), 138400000);

  // A term that cannot be counted: the batch goes without figures, the pass still counts it.
  store.put('expenses', { id: 'X-huge', amount: 1e300 });
  await store.commit();
  assert.equal('figures' in host.batches().at(-1), false);
  assert.equal(fresh(), false);
  assert.equal(ledger.figures().expensesTotal, 1e300 + 13840);

  // The reset is refused while another window saved first: the page catches up and tries again.
  store.remove('expenses', 'X-huge');
  await store.commit();
  let refusals = 0;
  host.intercept = (req) => {
    if (req.method !== 'POST' || !req.body.includes('figuresReset') || refusals) return undefined;
    refusals++;
    host.commitElsewhere({ base: host.revision, put: [{ list: 'expenses', record: { id: 'X-other', amount: 2 } }], figures: [] });
    return undefined;
  };
  await store.load();
  await until(() => fresh() && refusals === 1, 'reset after catching up');
  assert.ok(state.expenses.some((x) => x.id === 'X-other'), 'the other window\'s record drawn in');
  assert.deepEqual(ledger.recountFigures(state, host.figureRows()).differ, []);
  const resets = host.batches().filter((b) => b.figuresReset);
  assert.equal(resets.at(-1).base, host.revision - 1);
});

test('a whole replacement is counted again and reset: a restore, the empty start', async () => {
  await start(seed());
  const doc = seed();
  doc.expenses.push({ id: 'X-r', amount: 0.0001 });
  store.replaceAll(doc, { restore: true });
  await store.commit();
  await until(fresh, 'reset after the restore');
  assert.equal(new Map(host.figureRows()).get(k('t', 'expenses')), 138000001);

  host = fakeHost();
  await store.load();
  store.put('expenses', { id: 'X-1', amount: 1 });
  await store.commit();
  await until(fresh, 'reset after the first save of an empty start');
  assert.deepEqual(ledger.recountFigures(state, host.figureRows()).differ, []);
});

test('a key names any id with its type, as well-formed text the host takes (a lone surrogate of a restored id included)', () => {
  const rows = ledger.figureDeltas([
    { list: 'payments', before: null, after: { type: 'customer', partyId: 'C-\ud800', amount: 1 } },
    { list: 'payments', before: null, after: { type: 'supplier', partyId: 7, amount: 2 } },
  ]);
  assert.ok(rows.every(([key]) => key.isWellFormed()));
  assert.deepEqual(rows.map(([key, v]) => [JSON.parse(key), v]), [
    [['c', 'paid', 'C-\ud800'], 10000], [['s', 'paid', 7], 20000], [['t', 'dueCollected', null], 10000],
    [['m', 'ক্যাশ', null], 10000], [['md', 'ক্যাশ', null], 10000],
  ]);
});
