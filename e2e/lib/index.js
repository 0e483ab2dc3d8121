// Harness of the real-browser tests: the real host binary, Debian's Chromium, page models.
//
// Run a suite with `scripts/isolated node --test e2e/<file>.test.js` after `make build` (the host
// always listens on 127.0.0.1:17873, so run files one at a time: the Makefile passes
// --test-concurrency=1, and tests inside a file run one after another).
//
// Typical test:
//   import { test, before, after } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { launchBrowser, openApp } from './lib/index.js';
//   let browser;
//   before(async () => { browser = await launchBrowser(); });
//   after(() => browser.close());
//   test('a sale lowers the stock', async (t) => {
//     const app = await openApp(browser, { signIn: true });    // desktop mode, demo data
//     t.after(() => app.close());                              // closes the page, stops the host
//     await app.shell.open('sales');
//     await app.shell.action('+ নতুন বিক্রয়').click();
//     await app.modal.fill({ qty: 2 });  await app.modal.save();  await app.modal.waitClosed();
//     const doc = await app.waitStored((d) => d.sales.length === 3);   // proven by the store
//     await app.reload();                                      // and by a reload
//   });
//
// openApp(browser, options) -> App. Options (all optional):
//   mode:     'desktop' (default: the real host on 127.0.0.1:17873) or 'browser' (a static server
//             on 127.0.0.2 serving build/bundle; documents in IndexedDB and localStorage)
//   viewport: { width, height }, default 1200 x 740 (the app window the host opens)
//   state:    a state document (object or raw text) stored before the page loads
//             (desktop: state.json; browser: IndexedDB, then a reload)
//   account:  { name, mobile, password } of an account stored before the page loads
//             (desktop: account.json; browser: localStorage), or a raw account document
//   signIn:   true to sign in through the gate with `account` (defaults to TEST_ACCOUNT when
//             no account is given) and wait until the gate hides
//   ready:    false to skip waiting for the menu to be drawn (for start-up failures)
//   prepare(dataDir): desktop only, lays out the data directory before the host starts
//   hostOptions / staticOptions: passed to startHost / startStatic
//   contextOptions: passed to browser.newContext (e.g. { acceptDownloads: true })
//   beforeLoad(context): runs before the first navigation (init scripts, routes, fake clock:
//             `(ctx) => ctx.clock.install()` lets a test drive the timers with page.clock.runFor)
// App members:
//   page, context, mode, origin, url; host (desktop: the startHost handle) or web (browser: the
//   startStatic handle)
//   gate (Gate), shell (Shell), modal (Modal), content (Content), counter (Counter: the sale form
//   and the supplier's bill): page models, see gate.js etc.
//   dialogs: [{ type, message }] of every alert/confirm; each is accepted unless
//            answerNextConfirm(false) was called before it
//   errors:  uncaught page errors and console errors other than failed requests (texts); assert
//            it stays empty
//   waitDialog(prefix): resolves to the first dialog (recorded or coming) whose message starts with prefix
//   storedState(): the stored document (desktop: GET /api/state of the host with its stored pictures inlined
//             as data URLs, null when none; browser: IndexedDB); hostState(origin) gives it as stored
//   pictureOf(value): the data URL of a stored picture's address ("/api/pictures/<hex>"), else value
//   storedAccount(): the stored account document, or null
//   waitStored(pred): polls storedState() until pred(doc) is true (10 s), resolves to the doc
//   reload(): reloads and waits for the menu again
//   close(): closes the context and stops the host or static server
// Lower-level pieces: startHost(options) (host.js: state, account, prepare; handle with pid,
//   dataDir, readJSON(name), readText(name), exists(name), opened(), stop()), startStatic()
//   (static.js), launchBrowser() (browser.js), accountDocument({ mobile, password, name }).
import { createHash } from 'node:crypto';
import { startHost, HOST_ORIGIN } from './host.js';
import { startStatic } from './static.js';
import { launchBrowser, CHROMIUM_ARGS } from './browser.js';
import { Gate } from './gate.js';
import { Shell } from './shell.js';
import { Modal } from './modal.js';
import { Content } from './content.js';
import { Counter } from './counter.js';

export { startHost, startStatic, launchBrowser, CHROMIUM_ARGS, HOST_ORIGIN, Gate, Shell, Modal, Content, Counter };

export const ACCOUNT_KEY = 'ravik_garments_shop_account_v1';
export const SESSION_KEY = 'ravik_garments_shop_session_v1';
export const TEST_ACCOUNT = Object.freeze({ name: 'পরীক্ষক', mobile: '01712345678', password: 'pass1234' });

// An account document as registration stores it (salt, then SHA-256 of salt + password).
export function accountDocument({ name = TEST_ACCOUNT.name, mobile, password }) {
  const salt = `SALT-${Date.now().toString(36)}-e2e00`;
  const hash = createHash('sha256').update(salt + password, 'utf8').digest('hex');
  return { name, mobile, salt, hash };
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Browser mode's database, as the page keeps it: one record per key ("records":
// [list, id] -> { pos, record }), the other members by name ("members"), and "app"/"meta" with the
// document's key order and revision. Opened at whatever version the page left (a database made
// here is version 1, and the page upgrades it, its query digests made from the rows written).
const DB = { name: 'RavikGarmentsShopDB' };
const LISTS = ['products', 'suppliers', 'customers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses', 'closings', 'adjustments'];

// Reads the whole stored shop of the page's origin (browser mode), or null.
function idbRead(page) {
  return page.evaluate(([db, lists]) => new Promise((resolve, reject) => {
    const req = indexedDB.open(db.name);
    req.onupgradeneeded = () => {
      for (const s of ['app', 'records', 'members']) if (!req.result.objectStoreNames.contains(s)) req.result.createObjectStore(s);
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const conn = req.result;
      const tx = conn.transaction(['app', 'records', 'members'], 'readonly');
      const get = (r) => new Promise((ok) => { r.onsuccess = () => ok(r.result); });
      Promise.all([get(tx.objectStore('app').get('meta')), get(tx.objectStore('members').getAllKeys()),
        get(tx.objectStore('members').getAll()), get(tx.objectStore('records').getAllKeys()), get(tx.objectStore('records').getAll())])
        .then(([meta, mk, mv, rk, rv]) => {
          conn.close();
          if (!meta) { resolve(null); return; }
          const members = new Map(mk.map((k, i) => [k, mv[i]]));
          const rows = new Map();
          rk.forEach(([list], i) => { if (!rows.has(list)) rows.set(list, []); rows.get(list).push(rv[i]); });
          const doc = {};
          for (const k of meta.keys) {
            if (rows.has(k)) doc[k] = rows.get(k).sort((x, y) => x.pos - y.pos).map((r) => r.record);
            else if (members.has(k)) doc[k] = members.get(k);
            else if (lists.includes(k)) doc[k] = [];
          }
          resolve(doc);
        }, reject);
    };
  }), [DB, LISTS]);
}

// Replaces the stored shop of the page's origin with doc (browser mode).
function idbWrite(page, doc) {
  return page.evaluate(([db, lists, d]) => new Promise((resolve, reject) => {
    const req = indexedDB.open(db.name);
    req.onupgradeneeded = () => {
      for (const s of ['app', 'records', 'members']) if (!req.result.objectStoreNames.contains(s)) req.result.createObjectStore(s);
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const conn = req.result;
      const tx = conn.transaction(['app', 'records', 'members'], 'readwrite');
      tx.objectStore('records').clear();
      tx.objectStore('members').clear();
      for (const [k, v] of Object.entries(d)) {
        if (lists.includes(k) && Array.isArray(v)) {
          v.forEach((record, pos) => tx.objectStore('records').put({ pos, record }, [k, typeof record.id === 'string' ? record.id : `\u0001${pos}`]));
        } else {
          tx.objectStore('members').put(v, k);
        }
      }
      tx.objectStore('app').put({ keys: Object.keys(d), revision: 1 }, 'meta');
      tx.oncomplete = () => { conn.close(); resolve(true); };
      tx.onerror = () => { conn.close(); reject(tx.error); };
    };
  }), [DB, LISTS, doc]);
}

/** The data URL of a picture the host stores at `value` ("/api/pictures/<hex>"); any other value as it is. */
export async function pictureDataURL(value, origin = HOST_ORIGIN) {
  if (typeof value !== 'string' || !value.startsWith('/api/pictures/')) return value;
  const res = await fetch(`${origin}${value}`);
  if (!res.ok) throw new Error(`GET ${value}: ${res.status}`);
  return `data:${res.headers.get('content-type')};base64,${Buffer.from(await res.arrayBuffer()).toString('base64')}`;
}

// The shop with its stored pictures inlined again, as a backup holds it.
async function inlined(doc, origin) {
  if (!doc || typeof doc !== 'object') return doc;
  if (doc.settings && typeof doc.settings === 'object') doc.settings.logo = await pictureDataURL(doc.settings.logo, origin);
  for (const p of Array.isArray(doc.products) ? doc.products : []) if (p && p.photo) p.photo = await pictureDataURL(p.photo, origin);
  return doc;
}

/** The shop as the host's GET /api/state returns it (null when nothing is stored). */
export async function hostState(origin = HOST_ORIGIN) {
  const res = await fetch(`${origin}/api/state`, { cache: 'no-store' });
  if (!res.ok) throw new Error(`GET /api/state: ${res.status}`);
  return JSON.parse(await res.text());
}

export async function openApp(browser, options = {}) {
  const mode = options.mode ?? 'desktop';
  const viewport = options.viewport ?? { width: 1200, height: 740 };
  let account = options.account;
  if (options.signIn && !account) account = TEST_ACCOUNT;
  const accountDoc = account && account.password !== undefined ? accountDocument(account) : account;

  let host = null;
  let web = null;
  if (mode === 'desktop') {
    host = await startHost({ state: options.state, account: accountDoc, prepare: options.prepare, ...options.hostOptions });
  } else {
    web = await startStatic(options.staticOptions);
  }
  const origin = host ? host.origin : web.origin;
  const url = `${origin}/`;

  let context;
  let page;
  try {
    context = await browser.newContext({ viewport, ...options.contextOptions });
    if (mode === 'browser' && accountDoc) {
      await context.addInitScript(([key, text]) => {
        if (localStorage.getItem(key) === null) localStorage.setItem(key, text);
      }, [ACCOUNT_KEY, JSON.stringify(accountDoc)]);
    }
    if (options.beforeLoad) await options.beforeLoad(context);
    page = await context.newPage();
  } catch (e) {
    await context?.close().catch(() => {});
    await (host ?? web).stop();
    throw e;
  }

  const dialogs = [];
  const answers = [];
  const dialogWaiters = [];
  const errors = [];
  page.on('dialog', async (d) => {
    const rec = { type: d.type(), message: d.message() };
    dialogs.push(rec);
    for (const w of [...dialogWaiters]) {
      if (rec.message.startsWith(w.prefix)) { dialogWaiters.splice(dialogWaiters.indexOf(w), 1); w.resolve(rec); }
    }
    const yes = d.type() === 'confirm' && answers.length ? answers.shift() : true;
    try { await (yes ? d.accept() : d.dismiss()); } catch { /* page gone */ }
  });
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  // Failed requests show as console errors too; tests check replies themselves where they matter.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(`console: ${m.text()}`);
  });

  const gate = new Gate(page);
  const shell = new Shell(page);
  const waitReady = () => page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });

  const app = {
    mode, page, context, host, web, origin, url, gate, shell,
    modal: new Modal(page),
    content: new Content(page),
    counter: new Counter(page),
    dialogs,
    errors,
    answerNextConfirm(yes) { answers.push(yes); },
    pictureOf: (value) => pictureDataURL(value, origin),
    waitDialog(prefix = '') {
      const seen = dialogs.find((d) => d.message.startsWith(prefix));
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve) => dialogWaiters.push({ prefix, resolve }));
    },
    async storedState() {
      if (host) return inlined(await hostState(host.origin), host.origin);
      return idbRead(page);
    },
    async storedAccount() {
      if (host) return host.readJSON('account.json');
      const t = await page.evaluate((k) => localStorage.getItem(k), ACCOUNT_KEY);
      return t === null ? null : JSON.parse(t);
    },
    async waitStored(pred, timeout = 10000) {
      const end = Date.now() + timeout;
      for (;;) {
        let doc = null;
        // The host replaces state.json by a rename, so a file that does not parse is a fault to
        // report, never one to wait out. Only the browser mode's read may meet a busy page.
        if (host) doc = await app.storedState();
        else try { doc = await app.storedState(); } catch { /* page busy */ }
        if (doc && pred(doc)) return doc;
        if (Date.now() > end) throw new Error('stored state did not reach the expected condition');
        await sleep(50);
      }
    },
    async reload() {
      await page.reload();
      await waitReady();
    },
    async close() {
      await context.close().catch(() => {});
      await (host ?? web).stop();
    },
  };

  try {
    await page.goto(url);
    if (mode === 'browser' && options.state !== undefined) {
      await waitReady();
      await idbWrite(page, typeof options.state === 'string' ? JSON.parse(options.state) : options.state);
      await page.reload();
    }
    if (options.ready !== false) await waitReady();
    if (options.signIn) {
      await gate.signIn(account.mobile, account.password);
      await gate.waitHidden();
    }
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}
