// One table of requests to the shop interface and the replies expected, in order, from an empty
// data directory. It runs against the page's stand-in host (web/test/change-batches.test.js) and
// against the real host (e2e/change-batches.test.js), so the two cannot drift apart.
// `json`: the reply body parsed; `text`: the exact body; `revision`: the X-Shop-Revision header.

const put = (list, record) => ({ list, record });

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
    json: { revision: 5, reload: false, put: [put('sales', { id: 'S-2', total: 7 }), put('products', { id: 'P-1' })], remove: [], members: { settings: { shopName: 'রবি' } } },
  },
  {
    name: 'the changes since a removal', method: 'GET', path: '/api/changes?since=2', status: 200,
    json: { revision: 5, reload: false, put: [put('sales', { id: 'S-2', total: 7 }), put('products', { id: 'P-1' })], remove: [{ list: 'sales', id: 'S-1' }], members: { settings: { shopName: 'রবি' } } },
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
    json: { revision: 6, reload: true, put: [], remove: [], members: {} },
  },
  { name: 'the replacement comes back byte for byte', method: 'GET', path: '/api/state', status: 200, text: '{"version":1,"sales":[]}', revision: '6' },
  { name: 'the keep-alive tells the revision', method: 'GET', path: '/api/heartbeat', status: 200, text: '{"ok":true}', revision: '6' },
  { name: 'a body that is no JSON', method: 'POST', path: '/api/changes', body: '{"base":6,', status: 400, text: 'invalid json\n' },
  { name: 'a whole document that is no JSON', method: 'POST', path: '/api/state', body: '{"version":', status: 400, text: 'invalid json\n' },
  {
    name: 'nothing was stored by the refusals', method: 'GET', path: '/api/changes?since=6', status: 200,
    json: { revision: 6, reload: false, put: [], remove: [], members: {} },
  },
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

/** The assertions of one step, with node:assert. */
export function checkStep(assert, actual, step) {
  const at = `${step.name}: ${step.method} ${step.path}`;
  assert.equal(actual.status, step.status, `${at} (status; body ${actual.text})`);
  if (step.text !== undefined) assert.equal(actual.text, step.text, `${at} (body)`);
  if (step.json !== undefined) assert.deepEqual(JSON.parse(actual.text), step.json, `${at} (body)`);
  if (step.revision !== undefined) assert.equal(actual.revision, step.revision, `${at} (revision header)`);
}
