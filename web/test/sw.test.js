// The service worker run in a small fake worker global: its listeners, a CacheStorage
// kept in maps, a scripted network and the clients object.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../sw.js', import.meta.url), 'utf8');
const ORIGIN = 'https://shop.example';
const SW_URL = `${ORIGIN}/app/sw.js`;
const CACHE = 'ravik-garments-shop-v1';
const PRECACHE = [
  './', './app.html', './garments-shop-app.js', './brand-logo.webp', './login-garments.webp',
  './brand-icon-192.png', './brand-icon-512.png', './manifest.webmanifest',
].map((path) => new URL(path, SW_URL).href);

const keyOf = (request) => (typeof request === 'string' ? new URL(request, SW_URL).href : request.url);

class FakeCache {
  constructor(log) { this.entries = new Map(); this.log = log; }
  async match(request) { return this.entries.get(keyOf(request))?.clone(); }
  async put(request, response) { this.log.push(`put ${keyOf(request)}`); this.entries.set(keyOf(request), response); }
  // As in browsers: nothing is stored unless every address answers with an ok status.
  async addAll(requests) {
    const responses = await Promise.all(requests.map(async (r) => {
      const response = await this.worker.fetch(new Request(keyOf(r)));
      if (!response.ok) throw new TypeError(`bad status ${response.status}`);
      return response;
    }));
    responses.forEach((response, i) => this.entries.set(keyOf(requests[i]), response));
  }
}

function loadWorker({ network = async () => { throw new TypeError('offline'); } } = {}) {
  const log = [];
  const listeners = {};
  const stores = new Map();
  const worker = {
    log,
    stores,
    fetched: [],
    fetch: async (request) => { worker.fetched.push(request.url); return network(request); },
  };
  const caches = {
    async open(name) {
      if (!stores.has(name)) { const cache = new FakeCache(log); cache.worker = worker; stores.set(name, cache); }
      return stores.get(name);
    },
    async keys() { return [...stores.keys()]; },
    async delete(name) { log.push(`delete ${name}`); return stores.delete(name); },
    async match(request) {
      for (const cache of stores.values()) {
        const hit = await cache.match(request);
        if (hit) return hit;
      }
      return undefined;
    },
  };
  const global = {
    caches,
    fetch: (request) => worker.fetch(request),
    Response,
    Request,
    clients: { claim: async () => { log.push('claim'); } },
    skipWaiting: async () => { log.push('skipWaiting'); },
    addEventListener: (type, fn) => { listeners[type] = fn; },
  };
  global.self = global;
  vm.runInNewContext(SOURCE, global, { filename: 'sw.js' });

  worker.extendable = async (type) => {
    let pending;
    listeners[type]({ waitUntil(p) { pending = p; } });
    assert.ok(pending, `${type} must hand its work to waitUntil`);
    return pending;
  };
  // Resolves to the answer the worker gave, or undefined when it left the request alone.
  worker.dispatchFetch = (request) => {
    let answer;
    listeners.fetch({ request, respondWith(p) { answer = Promise.resolve(p); } });
    return answer;
  };
  worker.seed = async (name, entries) => {
    const cache = await caches.open(name);
    for (const [url, body] of Object.entries(entries)) cache.entries.set(keyOf(url), new Response(body));
    log.length = 0;
  };
  return worker;
}

test('install stores the eight addresses in order, then skips waiting', async () => {
  const worker = loadWorker({ network: async (r) => new Response(`body of ${r.url}`) });
  await worker.extendable('install');
  assert.deepEqual(worker.fetched, PRECACHE);
  assert.deepEqual([...worker.stores.keys()], [CACHE]);
  const cache = worker.stores.get(CACHE);
  assert.deepEqual([...cache.entries.keys()], PRECACHE);
  assert.equal(await cache.entries.get(`${ORIGIN}/app/app.html`).text(), `body of ${ORIGIN}/app/app.html`);
  assert.deepEqual(worker.log, ['skipWaiting']);
});

test('install fails without skipping waiting when an address answers an error or the network fails', async () => {
  const cases = {
    'error status': async (r) => new Response('', { status: r.url.endsWith('.webp') ? 404 : 200 }),
    'network down': async () => { throw new TypeError('offline'); },
  };
  for (const [name, network] of Object.entries(cases)) {
    const worker = loadWorker({ network });
    await assert.rejects(worker.extendable('install'), TypeError, name);
    assert.deepEqual(worker.log, [], name);
  }
});

test('activate deletes every other cache, then claims the open pages', async () => {
  const worker = loadWorker();
  await worker.seed('ravik-garments-shop-v0', { './app.html': 'old' });
  await worker.seed(CACHE, { './app.html': 'current' });
  await worker.seed('other-app', { './x': 'x' });
  await worker.extendable('activate');
  assert.deepEqual([...worker.stores.keys()], [CACHE]);
  assert.deepEqual(worker.log.slice(-1), ['claim']);
  assert.deepEqual(worker.log.slice(0, -1).sort(), ['delete other-app', 'delete ravik-garments-shop-v0']);
});

test('requests other than GET are left to the browser', async () => {
  const worker = loadWorker({ network: async () => new Response('net') });
  for (const method of ['POST', 'PUT', 'DELETE', 'HEAD']) {
    assert.equal(worker.dispatchFetch(new Request(`${ORIGIN}/app/api/state`, { method })), undefined, method);
  }
  assert.deepEqual(worker.fetched, []);
});

test('a GET answers from the network whatever the status and stores a copy', async () => {
  for (const status of [200, 404, 500]) {
    const worker = loadWorker({ network: async () => new Response(`net ${status}`, { status }) });
    await worker.seed(CACHE, { './app.html': 'cached' });
    const request = new Request(`${ORIGIN}/app/app.html`);
    const answer = await worker.dispatchFetch(request);
    assert.equal(answer.status, status);
    assert.equal(await answer.text(), `net ${status}`, 'the page reads the body');
    await new Promise((resolve) => setImmediate(resolve));
    const stored = worker.stores.get(CACHE).entries.get(request.url);
    assert.equal(stored.status, status);
    assert.equal(await stored.text(), `net ${status}`, 'the cache has its own copy of the body');
  }
});

test('the network answer does not wait for the cache, and a failed put is ignored', { timeout: 5000 }, async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  try {
    for (const put of [() => new Promise(() => {}), async () => { throw new DOMException('quota', 'QuotaExceededError'); }]) {
      const worker = loadWorker({ network: async () => new Response('net') });
      await worker.seed(CACHE, {});
      worker.stores.get(CACHE).put = put;
      const answer = await worker.dispatchFetch(new Request(`${ORIGIN}/app/garments-shop-app.js`));
      assert.equal(await answer.text(), 'net');
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});

test('offline, a GET answers from the cache, then with the app page, then fails', async () => {
  const worker = loadWorker();
  await worker.seed(CACHE, { './app.html': 'app page', './brand-logo.webp': 'logo' });
  const cases = [
    ['/app/brand-logo.webp', 'logo'],
    ['/app/', 'app page'],
    ['/app/reports?x=1', 'app page'],
  ];
  for (const [path, body] of cases) {
    const answer = await worker.dispatchFetch(new Request(ORIGIN + path));
    assert.equal(await answer.text(), body, path);
  }
  worker.stores.get(CACHE).entries.delete(`${ORIGIN}/app/app.html`);
  const answer = await worker.dispatchFetch(new Request(`${ORIGIN}/app/missing.js`));
  assert.equal(answer.type, 'error', 'with nothing cached the request fails as a network error');
});
