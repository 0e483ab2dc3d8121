// The backup file's one-pass layout: every record list's chunks, read back, give exactly what
// JSON.parse gives of the whole file, wherever the chunks are cut.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scanBackup, shopSummary } from '../src/storage/backup-scan.js';

const encode = (text) => new TextEncoder().encode(text);

// The document as the layout gives it back: members parsed from their ranges, each record list
// put together from its chunks.
function readBack(bytes, layout) {
  const decoder = new TextDecoder();
  const doc = {};
  for (const [name, m] of layout.members) {
    if (!m.list) {
      doc[name] = JSON.parse(decoder.decode(bytes.subarray(m.start, m.end)));
      continue;
    }
    doc[name] = m.list.chunks.flatMap((c) => JSON.parse(`[${decoder.decode(bytes.subarray(c.start, c.end))}]`));
  }
  return doc;
}

const shop = {
  version: 1,
  settings: { businessName: 'রবিক "গার্মেন্টস"', note: 'ends with a backslash \\' },
  products: [{ id: 'P-1', name: 'শাড়ি', photo: 'data:image/png;base64,AAAA' }],
  sales: [
    { id: 'S-1', date: '2025-03-09', note: 'a "quoted" }, ] word', items: [{ name: 'সালোয়ার-কামিজ', qty: 2 }] },
    { id: 'S-2', date: '2025-11-30', note: '\\"', items: [] },
    { id: 'S-3', date: '2024-01-02', note: 'ন'.repeat(40), total: -1.5e3 },
    { id: 'S-4', note: 'no date', date: null },
  ],
  customers: [7, 'odd', null, { id: 'C-1', name: 'ক্রেতা' }],
  expenses: [],
  extra: { kept: [true, false, null] },
};

test('the chunks of every record list read back what JSON.parse reads, wherever they are cut', () => {
  const texts = [
    ['indented', JSON.stringify(shop, null, 2)],
    ['compact', JSON.stringify(shop)],
    ['with a byte order mark', `\ufeff${JSON.stringify(shop, null, 2)}`],
    ['with \\r\\n and tabs', JSON.stringify(shop, null, '\t').replace(/\n/g, '\r\n')],
  ];
  for (const [what, text] of texts) {
    const bytes = encode(text);
    const whole = JSON.parse(text.replace(/^\ufeff/, ''));
    // Cut after every record (1 byte), and in parts of a few records: multi-byte Bengali, escaped
    // quotes and brackets inside strings fall across and beside the cuts.
    for (const partBytes of [1, 40, 120, 1e6]) {
      const layout = scanBackup(bytes, partBytes);
      assert.ok(layout, `${what} ${partBytes}`);
      assert.deepEqual(readBack(bytes, layout), whole, `${what} ${partBytes}`);
      assert.deepEqual([...layout.members.keys()], Object.keys(whole));
      const sales = layout.members.get('sales').list;
      assert.equal(sales.objects, 4);
      if (partBytes === 1) assert.equal(sales.chunks.length, 4, 'one record a chunk');
      if (partBytes === 1e6) assert.equal(sales.chunks.length, 1);
      assert.equal(layout.members.get('customers').list.objects, 1, 'only objects are records');
      assert.equal(layout.members.get('expenses').list.chunks.length, 0);
      assert.equal(layout.members.get('settings').list, null);
      assert.equal(layout.members.get('extra').list, null, 'a member outside the record lists stays a member');
      assert.equal(layout.newestSale, shopSummary(whole).newestSale);
    }
  }
});

test('a repeated member keeps its first place and its last value, as JSON.parse does', () => {
  const text = '{"sales":[{"id":"S-1","date":"2030-01-01"}],"settings":{},"sales":[{"id":"S-2","date":"2020-01-01"}]}';
  const bytes = encode(text);
  const layout = scanBackup(bytes);
  assert.deepEqual(readBack(bytes, layout), JSON.parse(text));
  assert.deepEqual([...layout.members.keys()], ['sales', 'settings']);
  assert.equal(layout.newestSale, '2020-01-01');
});

test('what is not one JSON object gives no layout', () => {
  const bad = [
    '', '[]', '"text"', '5', 'null', '{', '{"a":1', '{"a":1}}', '{"a":1} x', '{"a" 1}', '{"a":1,}', '{,"a":1}',
    '{"a":tru}', '{"a":01}', '{"a":1.}', '{"a":[1 2]}', '{"a":[1,]}', '{"a":"open}', '{"a":{"b":1]}', '{a:1}',
    '{"a":"x"\u00a0}', JSON.stringify(shop).slice(0, -40),
  ];
  for (const text of bad) assert.equal(scanBackup(encode(text)), null, text);
  // A bad escape is left to the parse of its part, which stops the restore.
  assert.ok(scanBackup(encode('{"settings":{},"sales":[{"id":"\\x"}]}')));
});
