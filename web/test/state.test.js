import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ARRAYS, seed, normalize, state, setState, uid, nextInvoice, nextCode, resolvedLogo, DEFAULT_LOGO,
  invoiceInUse, saleMethods, saleMethodText,
} from '../src/state.js';

test('seed builds the demo shop afresh, keys and lists in document order', () => {
  const a = seed();
  const b = seed();
  assert.notEqual(a, b);
  a.products[0].name = 'changed';
  assert.equal(b.products[0].name, 'পুরুষদের ফুলহাতা শার্ট');
  assert.deepEqual(Object.keys(a), ['version', 'settings', ...ARRAYS]);
  assert.deepEqual(ARRAYS.map((k) => a[k].length), [6, 2, 2, 2, 2, 1, 1, 2, 2, 0, 0]);
  assert.deepEqual(Object.keys(a.products[0]), ['id', 'code', 'barcode', 'name', 'category', 'gender', 'brand',
    'fabric', 'size', 'color', 'unit', 'openingStock', 'minStock', 'purchasePrice', 'salePrice', 'photo', 'note']);
  assert.equal(a.settings.whatsapp, a.settings.phone);
  assert.deepEqual([a.settings.lowStock, a.settings.vatPercent, a.settings.logo], [5, 0, '']);
  // Copies of names are taken from the records referred to.
  const [s1] = a.sales;
  assert.equal(s1.customer, a.customers[0].name);
  assert.deepEqual(s1.items.map((i) => [i.productId, i.name, i.size, i.color, i.qty, i.rate]),
    [['P-1', 'পুরুষদের ফুলহাতা শার্ট', 'L', 'নীল', 2, 1050], ['P-2', 'পুরুষদের টি-শার্ট', 'XL', 'কালো', 1, 620]]);
  assert.equal(a.purchases[1].unit, 'সেট');
  assert.equal(a.returns[0].product, 'পুরুষদের টি-শার্ট');
  assert.equal(a.payments[0].party, 'করিম ফ্যাশন হাউস');
  assert.ok(!('type' in a.customers[0]));
  // The document round-trips through JSON unchanged.
  assert.deepEqual(JSON.parse(JSON.stringify(a)), a);
});

test('normalize repairs a loaded document in place', async (t) => {
  const demoSettings = seed().settings;
  const cases = [
    ['only empty settings', { settings: {} }, (d) => {
      assert.equal(d.version, 1);
      assert.deepEqual(d.settings, demoSettings);
      for (const k of ARRAYS) assert.deepEqual(d[k], []);
    }],
    ['unknown keys stay', { settings: { extra: 'x' }, other: [1] }, (d) => {
      assert.equal(d.settings.extra, 'x');
      assert.deepEqual(d.other, [1]);
      assert.ok(JSON.stringify(d).includes('"other":[1]'));
    }],
    ['wrong kinds of lists become empty, others untouched', { settings: {}, products: { a: 1 }, sales: [{ id: 'S-9' }] }, (d) => {
      assert.deepEqual(d.products, []);
      assert.deepEqual(d.expenses, []);
      assert.deepEqual(d.sales, [{ id: 'S-9' }]);
    }],
    ['version 7 becomes 1', { version: 7, settings: {} }, (d) => assert.equal(d.version, 1)],
    ['present keys win whatever their value', { settings: { logo: null, businessName: '', lowStock: 0 } }, (d) => {
      assert.equal(d.settings.logo, null);
      assert.equal(d.settings.businessName, '');
      assert.equal(d.settings.lowStock, 0);
      assert.equal(d.settings.tagline, demoSettings.tagline);
    }],
    ['null settings give the demo settings', { settings: null }, (d) => assert.deepEqual(d.settings, demoSettings)],
    ['settings that are a list count as missing', { settings: ['x'] }, (d) => assert.deepEqual(d.settings, demoSettings)],
  ];
  for (const [name, doc, check] of cases) {
    await t.test(name, () => {
      setState(doc);
      normalize();
      assert.equal(state, doc, 'repaired in place');
      check(state);
    });
  }
  for (const bad of [null, undefined, 7, 'text', [1, 2]]) {
    setState(bad);
    normalize();
    assert.deepEqual(state, seed(), `${JSON.stringify(bad)} becomes the demo document`);
  }
});

test('uid: prefix, base-36 time, five random characters; same millisecond differs only in the tail', () => {
  const a = uid('S');
  const b = uid('S');
  assert.match(a, /^S-[0-9a-z]{8}-[0-9a-z]{1,5}$/);
  const [, ta] = a.split('-');
  assert.ok(Math.abs(parseInt(ta, 36) - Date.now()) < 5000);
  assert.notEqual(a, b);
});

test('document numbers: one above the highest in use with the prefix, never one a record still carries', () => {
  const d = seed();
  assert.equal(nextInvoice('GMS', d.sales), 'GMS-0003');
  assert.equal(nextInvoice('GMP', d.purchases), 'GMP-0003');
  assert.equal(nextCode('GM', d.products), 'GM-007');
  assert.equal(nextCode('EMP', d.employees), 'EMP-003');
  d.sales.shift();
  assert.equal(nextInvoice('GMS', d.sales), 'GMS-0003', 'S-2 still carries GMS-0002 after S-1 is deleted');
  const inv = (...numbers) => numbers.map((invoice) => ({ invoice }));
  const cases = [
    // list, expected
    [[], 'GMS-0001'],
    [inv('GMS-0007', 'GMS-0002'), 'GMS-0008'],
    [inv('GMS-9999'), 'GMS-10000'],
    [inv('GMS-০০১২', 'GMS-0003'), 'GMS-0013'],
    [inv('GMP-0050', 'X-0100', 'GMS-12a', 'GMS-', 'গ্রাহক', null, 'GMS-0004'), 'GMS-0005'],
    [[null, 7, { invoice: 12 }, { id: 'no number' }], 'GMS-0001'],
    [new Array(9999), 'GMS-0001'],
  ];
  for (const [list, want] of cases) assert.equal(nextInvoice('GMS', list), want, JSON.stringify(list));
  assert.equal(nextCode('GM', [{ code: 'GM-999' }, { code: 'GM-010' }]), 'GM-1000');
  assert.equal(nextCode('GM', [{ code: 'GM-004' }]), 'GM-005');
});

test('a number in use: compared trimmed, the records of the bill being edited left out, empty never in use', () => {
  const list = [{ id: 'S-1', invoice: 'GMS-0001' }, { id: 'S-2', invoice: ' GMS-0002 ' }, null, { id: 'S-3', invoice: 12 }, { id: 'S-4', invoice: 'GMS-00011' }];
  const cases = [
    ['GMS-0001', [], true], [' GMS-0002', [], true], ['GMS-0003', [], false], ['GMS-0001', ['S-1'], false],
    ['', [], false], ['  ', [], false], ['gms-0001', [], false], ['12', [], true], ['GMS-0002 ', ['S-1'], true],
  ];
  for (const [invoice, except, want] of cases) assert.equal(invoiceInUse(list, invoice, except), want, `${invoice} ${except}`);
});

test('how a sale was paid: its method, ক্যাশ for a record without one, both parts of a split', () => {
  const cases = [
    [{ paid: 100 }, [{ method: 'ক্যাশ', amount: 100 }], 'ক্যাশ'],
    [{ paid: 50, method: 'বিকাশ' }, [{ method: 'বিকাশ', amount: 50 }], 'বিকাশ'],
    [{ paid: 50, method: 'নগদ', methods: [{ method: 'নগদ', amount: 20 }, { method: 'ক্যাশ', amount: 30 }] },
      [{ method: 'নগদ', amount: 20 }, { method: 'ক্যাশ', amount: 30 }], 'নগদ + ক্যাশ'],
    [{ paid: 5, method: 'কার্ড', methods: [{ method: 'কার্ড', amount: 5 }, null] }, [{ method: 'কার্ড', amount: 5 }], 'কার্ড'],
    [null, [{ method: 'ক্যাশ', amount: 0 }], 'ক্যাশ'],
  ];
  for (const [sale, parts, text] of cases) {
    assert.deepEqual(saleMethods(sale), parts, JSON.stringify(sale));
    assert.equal(saleMethodText(sale), text);
  }
});

test('resolvedLogo falls back to the bundle logo for an empty or missing logo', () => {
  setState(seed());
  assert.equal(resolvedLogo(), DEFAULT_LOGO);
  state.settings.logo = null;
  assert.equal(resolvedLogo(), 'brand-logo.webp');
  state.settings.logo = 'data:image/png;base64,AAAA';
  assert.equal(resolvedLogo(), 'data:image/png;base64,AAAA');
});
