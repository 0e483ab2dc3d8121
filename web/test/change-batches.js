// One table of requests to the shop interface and the replies expected, in order, from an empty
// data directory. It runs against the page's stand-in host (web/test/change-batches.test.js) and
// against the real host (e2e/change-batches.test.js), so the two cannot drift apart.
// `json`: the reply body parsed; `text`: the exact body; `revision`: the X-Shop-Revision header;
// `pick`: only these members of the reply are compared with `json`. Kept figures ([[key, value]])
// compare in key order; a reply's `figuresWhole` absent counts as false.

const put = (list, record) => ({ list, record });
// Keys as the page writes them (the host reads none of them).
// The records' members of a catch-up (its figures are compared by the rows that pin them).
const RECORDS_SINCE = ['revision', 'reload', 'put', 'remove', 'members'];
const KEY = { sales: '["t","sales",null]', sold: '["p","sold","P-1"]', day: '["d","bills","2026-12-16"]' };

export const CHANGE_BATCH_STEPS = [
  { name: 'nothing stored yet', method: 'GET', path: '/api/state', status: 200, text: 'null', revision: '0' },
  { name: 'keep-alive on an empty shop', method: 'POST', path: '/api/heartbeat', status: 200, text: '{"ok":true}', revision: '0' },
  {
    name: 'whole document', method: 'POST', path: '/api/state', body: '{"version":1,"sales":[{"id":"S-1"}],"products":[]}',
    status: 200, text: '{"ok":true}', revision: '1',
  },
  {
    name: 'a batch on the current revision', method: 'POST', path: '/api/changes',
    body: { base: 1, put: [put('sales', { id: 'S-2' })] }, status: 200, json: { ok: true, revision: 2 }, revision: '2',
  },
  {
    name: 'a new record stands at the front', method: 'GET', path: '/api/state',
    status: 200, json: { version: 1, sales: [{ id: 'S-2' }, { id: 'S-1' }], products: [] }, revision: '2',
  },
  {
    name: 'a record changed since the base is refused with its current form', method: 'POST', path: '/api/changes',
    body: { base: 1, put: [put('sales', { id: 'S-2', x: 1 })] },
    status: 409, json: { error: 'conflict', revision: 2, conflicts: [{ list: 'sales', id: 'S-2', record: { id: 'S-2' } }], reload: false },
  },
  {
    name: 'a removal', method: 'POST', path: '/api/changes',
    body: { base: 2, remove: [{ list: 'sales', id: 'S-1' }] }, status: 200, json: { ok: true, revision: 3 }, revision: '3',
  },
  {
    name: 'a put made before the removal is refused: the record is gone', method: 'POST', path: '/api/changes',
    body: { base: 2, put: [put('sales', { id: 'S-1', total: 5 })] },
    status: 409, json: { error: 'conflict', revision: 3, conflicts: [{ list: 'sales', id: 'S-1', record: null }], reload: false },
  },
  {
    name: 'an edit in place and a new list', method: 'POST', path: '/api/changes',
    body: { base: 3, put: [put('sales', { id: 'S-2', total: 7 }), put('products', { id: 'P-1' })] },
    status: 200, json: { ok: true, revision: 4 }, revision: '4',
  },
  {
    name: 'a member', method: 'POST', path: '/api/changes',
    body: { base: 4, members: { settings: { shopName: 'রবি' } } }, status: 200, json: { ok: true, revision: 5 }, revision: '5',
  },
  {
    name: 'a member changed since the base is refused with its current value', method: 'POST', path: '/api/changes',
    body: { base: 4, members: { settings: { shopName: 'x' } } },
    status: 409, json: { error: 'conflict', revision: 5, conflicts: [{ member: 'settings', value: { shopName: 'রবি' } }], reload: false },
  },
  {
    name: 'the changes since a revision', method: 'GET', path: '/api/changes?since=3', status: 200,
    json: { revision: 5, reload: false, put: [put('sales', { id: 'S-2', total: 7 }), put('products', { id: 'P-1' })], remove: [], members: { settings: { shopName: 'রবি' } } }, pick: RECORDS_SINCE,
  },
  {
    name: 'the changes since a removal', method: 'GET', path: '/api/changes?since=2', status: 200,
    json: { revision: 5, reload: false, put: [put('sales', { id: 'S-2', total: 7 }), put('products', { id: 'P-1' })], remove: [{ list: 'sales', id: 'S-1' }], members: { settings: { shopName: 'রবি' } } }, pick: RECORDS_SINCE,
  },
  {
    name: 'the document after the batches', method: 'GET', path: '/api/state', status: 200,
    json: { version: 1, sales: [{ id: 'S-2', total: 7 }], products: [{ id: 'P-1' }], settings: { shopName: 'রবি' } }, revision: '5',
  },
  {
    name: 'a whole replacement made on an old revision is refused', method: 'POST', path: '/api/state',
    headers: { 'X-Shop-Base': '4' }, body: '{"version":1}', status: 409, json: { error: 'conflict', revision: 5, reload: true },
  },
  {
    name: 'a whole replacement on the current revision', method: 'POST', path: '/api/state',
    headers: { 'X-Shop-Base': '5' }, body: '{"version":1,"sales":[]}', status: 200, text: '{"ok":true}', revision: '6',
  },
  {
    name: 'a batch made before the replacement is refused whole', method: 'POST', path: '/api/changes',
    body: { base: 5, put: [put('sales', { id: 'S-9' })] }, status: 409, json: { error: 'conflict', revision: 6, conflicts: [], reload: true },
  },
  {
    name: 'the changes since before the replacement say reload', method: 'GET', path: '/api/changes?since=5', status: 200,
    json: { revision: 6, reload: true, put: [], remove: [], members: {} }, pick: RECORDS_SINCE,
  },
  { name: 'the replacement comes back byte for byte', method: 'GET', path: '/api/state', status: 200, text: '{"version":1,"sales":[]}', revision: '6' },
  { name: 'the keep-alive tells the revision', method: 'GET', path: '/api/heartbeat', status: 200, text: '{"ok":true}', revision: '6' },
  { name: 'a body that is no JSON', method: 'POST', path: '/api/changes', body: '{"base":6,', status: 400, text: 'invalid json\n' },
  { name: 'a whole document that is no JSON', method: 'POST', path: '/api/state', body: '{"version":', status: 400, text: 'invalid json\n' },
  {
    name: 'nothing was stored by the refusals', method: 'GET', path: '/api/changes?since=6', status: 200,
    json: { revision: 6, reload: false, put: [], remove: [], members: {} }, pick: RECORDS_SINCE,
  },
  // The kept figures: integers under keys the page names, brought up to date with the batches.
  {
    name: 'the figures are behind after a whole replacement', method: 'GET', path: '/api/figures', status: 200,
    json: { revision: 6, behind: true, figures: [] }, pick: ['revision', 'behind', 'figures'],
  },
  {
    name: 'a batch with figures while they are behind adds nothing', method: 'POST', path: '/api/changes',
    body: { base: 6, put: [put('sales', { id: 'S-3' })], figures: [[KEY.sales, 5]] }, status: 200, json: { ok: true, revision: 7 }, revision: '7',
  },
  {
    name: 'the figures stay behind', method: 'GET', path: '/api/figures', status: 200,
    json: { revision: 7, behind: true, figures: [] }, pick: ['revision', 'behind', 'figures'],
  },
  {
    name: 'a reset made behind the current revision is refused', method: 'POST', path: '/api/changes',
    body: { base: 6, figuresReset: [[KEY.sales, 10]] }, status: 409, json: { error: 'conflict', revision: 7, conflicts: [], reload: false },
  },
  {
    name: 'a reset on the current revision, its deltas added after it', method: 'POST', path: '/api/changes',
    body: { base: 7, figuresReset: [[KEY.sales, 10], [KEY.sold, -3]], figures: [[KEY.sales, 2]] }, status: 200, json: { ok: true, revision: 8 }, revision: '8',
  },
  {
    name: 'the figures after the reset', method: 'GET', path: '/api/figures', status: 200,
    json: { revision: 8, at: 8, figures: [[KEY.sales, 12], [KEY.sold, -3]] },
  },
  {
    name: 'deltas added in turn, a key repeated, a new key from 0', method: 'POST', path: '/api/changes',
    body: { base: 8, put: [put('sales', { id: 'S-4' })], figures: [[KEY.sales, 5], [KEY.sales, 1], [KEY.day, 70000]] },
    status: 200, json: { ok: true, revision: 9 }, revision: '9',
  },
  {
    name: 'a batch without figures', method: 'POST', path: '/api/changes',
    body: { base: 9, remove: [{ list: 'sales', id: 'S-4' }] }, status: 200, json: { ok: true, revision: 10 }, revision: '10',
  },
  {
    name: 'the figures kept as of the batch before it', method: 'GET', path: '/api/figures', status: 200,
    json: { revision: 10, at: 9, figures: [[KEY.day, 70000], [KEY.sales, 18], [KEY.sold, -3]] },
  },
  {
    name: 'the figures changed since a revision', method: 'GET', path: '/api/changes?since=8', status: 200,
    json: { revision: 10, figuresAt: 9, figures: [[KEY.day, 70000], [KEY.sales, 18]], figuresWhole: false }, pick: ['revision', 'figuresAt', 'figures', 'figuresWhole'],
  },
  {
    name: 'every figure since before a reset', method: 'GET', path: '/api/changes?since=7', status: 200,
    json: { revision: 10, figuresAt: 9, figures: [[KEY.day, 70000], [KEY.sales, 18], [KEY.sold, -3]], figuresWhole: true }, pick: ['revision', 'figuresAt', 'figures', 'figuresWhole'],
  },
  ...[
    ['a delta with a fraction', { figures: [[KEY.sales, 1.5]] }],
    ['a row that is not [key, integer]', { figures: [[KEY.sales]] }],
    ['a key that is not a text', { figures: [[7, 1]] }],
    ['figures that are not an array', { figures: { [KEY.sales]: 1 } }],
    ['a delta out of range', { figures: [[KEY.sales, 9007199254740992]] }],
    ['a key longer than 1024 bytes', { figuresReset: [['ক'.repeat(342), 1]] }],
    ['a key that is not UTF-8', { figuresReset: [['\ud800', 1]] }],
    ['a sum that leaves the range', { figuresReset: [[KEY.sales, 9007199254740991]], figures: [[KEY.sales, 1]] }],
  ].map(([what, extra]) => ({
    name: `refused whole: ${what}`, method: 'POST', path: '/api/changes', body: { base: 10, put: [put('sales', { id: 'S-5' })], ...extra }, status: 400,
  })),
  {
    name: 'nothing of the refused batches was stored', method: 'GET', path: '/api/changes?since=10', status: 200,
    json: { revision: 10, put: [], figures: [] }, pick: ['revision', 'put', 'figures'],
  },
  {
    name: 'a reset alone makes a revision', method: 'POST', path: '/api/changes',
    body: { base: 10, figuresReset: [] }, status: 200, json: { ok: true, revision: 11 }, revision: '11',
  },
  { name: 'the figures after an empty reset', method: 'GET', path: '/api/figures', status: 200, json: { revision: 11, at: 11, figures: [] } },
];

/**
 * Runs every step through `fetchAt(path, { method, headers, body })` (a fetch of the host's
 * origin) and calls `check(actual, step)` for each, with { status, text, revision }.
 */
export async function runChangeBatchSteps(fetchAt, check) {
  for (const step of CHANGE_BATCH_STEPS) {
    const body = step.body === undefined ? undefined : typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
    const res = await fetchAt(step.path, { method: step.method, headers: { 'Content-Type': 'application/json', ...(step.headers || {}) }, body });
    const text = await res.text();
    check({ status: res.status, text, revision: res.headers.get('X-Shop-Revision') }, step);
  }
}

// A reply as a step compares it: its `pick` members only (`behind`: whether `at` is not the
// revision), kept figures in key order.
function comparable(reply, step) {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return reply;
  const out = { ...reply };
  if (step.pick) {
    for (const k of Object.keys(out)) if (!step.pick.includes(k)) delete out[k];
    if (step.pick.includes('behind')) out.behind = reply.at !== reply.revision;
    if (step.pick.includes('figuresWhole')) out.figuresWhole = reply.figuresWhole === true;
  }
  return inKeyOrder(out);
}

function inKeyOrder(reply) {
  if (!reply || !Array.isArray(reply.figures)) return reply;
  return { ...reply, figures: [...reply.figures].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)) };
}

/** The assertions of one step, with node:assert. */
export function checkStep(assert, actual, step) {
  const at = `${step.name}: ${step.method} ${step.path}`;
  assert.equal(actual.status, step.status, `${at} (status; body ${actual.text})`);
  if (step.text !== undefined) assert.equal(actual.text, step.text, `${at} (body)`);
  if (step.json !== undefined) assert.deepEqual(comparable(JSON.parse(actual.text), step), inKeyOrder(step.json), `${at} (body)`);
  if (step.revision !== undefined) assert.equal(actual.revision, step.revision, `${at} (revision header)`);
}
