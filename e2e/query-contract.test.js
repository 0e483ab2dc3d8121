// The query contract (web/test/query-contract.js) against the real host: its database answers
// every row exactly as the page's own evaluator does, from the shop as the text of a whole
// replacement, from the rows a change batch makes of it (through the search index), after
// later changes to the index's records, and after a restore swaps the records in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from './lib/host.js';
import { contractShop, CONTRACT } from '../web/test/query-contract.js';
import { storedForm } from '../web/src/query.js';
import { restoreParts } from '../web/src/storage/host.js';

const label = ([list, q], stage) => `${stage}: ${list} ${JSON.stringify(q)}`;

async function post(host, path, body, headers = {}) {
  const res = await fetch(`${host.origin}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, revision: Number(res.headers.get('x-shop-revision')), text, json: res.ok ? JSON.parse(text) : null };
}

async function checkAll(host, doc, stage, rows = CONTRACT) {
  for (const row of rows) {
    const [list, q, want, count = want.length] = row;
    const res = await post(host, '/api/query', storedForm(list, q, doc));
    assert.equal(res.status, 200, `${label(row, stage)}: ${res.text}`);
    assert.deepEqual(res.json.records.map((r) => r.id), want, label(row, stage));
    assert.equal(res.json.count, count, label(row, stage));
    assert.equal(res.json.total, doc[list].length, label(row, stage));
  }
}

test('the host answers the query contract from its database, as the shop changes', async () => {
  const host = await startHost();
  try {
    const doc = contractShop();
    let res = await post(host, '/api/state', doc);
    assert.equal(res.status, 200, res.text);
    await checkAll(host, doc, 'the text of a whole replacement');

    // A change batch turns the text into rows: answered through the index from then on.
    const extra = { id: 'E3', title: 'চা', category: 'অন্যান্য', amount: 50, date: '2025-01-01', time: '10:00', note: '' };
    res = await post(host, '/api/changes', { base: res.revision, put: [{ list: 'expenses', record: extra }], remove: [] });
    assert.equal(res.status, 200, res.text);
    doc.expenses = [extra, ...doc.expenses];
    await checkAll(host, doc, 'rows');

    // Changes after the index was made: an edited bill, a removed one, a new one.
    const edited = { ...doc.sales[0], customer: 'নতুন নাম', note: 'INV-101' };
    const added = { ...doc.sales[6], id: 'S13', invoice: 'INV-201', customer: 'রি\u09dfা', date: '2025-03-06' };
    res = await post(host, '/api/changes', {
      base: res.revision, put: [{ list: 'sales', record: edited }, { list: 'sales', record: added }], remove: [{ list: 'sales', id: 'S02' }],
    });
    assert.equal(res.status, 200, res.text);
    doc.sales = [added, edited, ...doc.sales.slice(1).filter((s) => s.id !== 'S02')];
    const changed = [
      ['sales', { text: 'রিয়া' }, ['S13', 'S06']],
      ['sales', { text: 'inv-101' }, ['S11']],
      ['sales', { text: 'নতুন' }, ['S01']],
      ['sales', { filters: { from: '2025-03-05' } }, ['S13', 'S01', 'S03']],
      ['sales', { offset: 10, limit: 5 }, ['S12', 'S09'], 12],
    ];
    await checkAll(host, doc, 'after changes', changed);

    // A restore in parts swaps the records in whole: the index is made again.
    const restored = contractShop();
    for (const part of restoreParts(restored, 'R-contract', 1500)) {
      res = await post(host, '/api/changes', part.body);
      assert.equal(res.status, 200, res.text);
    }
    await checkAll(host, restored, 'after a restore');
  } finally {
    await host.stop();
  }
});

test('the host refuses a malformed query and answers a list it does not hold with nothing', async () => {
  const host = await startHost();
  try {
    const doc = contractShop();
    let res = await post(host, '/api/state', doc);
    res = await post(host, '/api/changes', { base: res.revision, put: [], remove: [], members: { version: '"x"' } });
    const form = storedForm('sales', { text: 'শার্ট' }, doc);
    for (const [bad, why] of [
      [{ ...form, sort: [['date); DROP TABLE records; --', 'desc']] }, /sort\[0\]\[0\] is not a field path/],
      [{ ...form, search: ['items[].name[].x'] }, /search\[0\] is not a field path/],
      [{ ...form, where: [{ path: 'date', op: 'like', value: '%' }] }, /op is not known/],
      [{ ...form, where: [{ path: 'items[].name', op: 'gte', value: 'a' }] }, /a range reads one field/],
      [{ ...form, offset: -1 }, /offset is not a count/],
      [{ ...form, list: 5 }, /list is not a text/],
    ]) {
      res = await post(host, '/api/query', bad);
      assert.equal(res.status, 400, JSON.stringify(bad));
      assert.match(res.text, why);
    }
    // Values are data, never SQL.
    res = await post(host, '/api/query', { ...form, words: ["'); DROP TABLE records; --"], where: [{ path: 'status', op: 'eq', value: ["' OR 1=1 --"] }] });
    assert.equal(res.status, 200, res.text);
    assert.equal(res.json.count, 0);
    res = await post(host, '/api/query', { ...storedForm('sales', {}, doc), list: 'nothing' });
    assert.deepEqual(res.json, { revision: res.revision, count: 0, total: 0, records: [] });
    res = await post(host, '/api/query', storedForm('sales', {}, doc));
    assert.equal(res.json.count, 12);
    res = await fetch(`${host.origin}/api/query`);
    assert.equal(res.status, 405);
  } finally {
    await host.stop();
  }
});
