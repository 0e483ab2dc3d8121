// The frame in a real browser against the real host: start-up, navigation, status panel,
// keep-alive, clock, quick actions and the start-up failure path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openApp } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const MENU = [
  ['dashboard', 'ড্যাশবোর্ড', 'Dashboard'],
  ['products', 'পণ্য/ভ্যারিয়েন্ট', 'Products / Variants'],
  ['stock', 'স্টক', 'Stock'],
  ['sales', 'বিক্রয়/POS', 'Sales / POS'],
  ['purchases', 'ক্রয়', 'Purchases'],
  ['returns', 'রিটার্ন', 'Returns'],
  ['customers', 'ক্রেতা', 'Customers'],
  ['suppliers', 'সাপ্লায়ার', 'Suppliers'],
  ['payments', 'বাকি/পেমেন্ট', 'Payments'],
  ['dues', 'বাকির তালিকা', 'Dues'],
  ['employees', 'কর্মচারী', 'Employees'],
  ['expenses', 'খরচ', 'Expenses'],
  ['reports', 'রিপোর্ট', 'Reports'],
  ['dayend', 'দিন শেষ হিসাব', 'Day End'],
  ['settings', 'সেটিংস', 'Settings'],
];

const utcToday = () => new Date().toISOString().slice(0, 10);
const START = new Date('2026-09-26T08:00:00Z');

test('a first start shows the demo data behind the gate and writes nothing', async (t) => {
  const app = await openApp(browser);
  t.after(() => app.close());
  assert.equal(await app.gate.isShown(), true);
  assert.equal(await app.shell.pageTitle(), 'ড্যাশবোর্ড');
  assert.equal(await app.shell.windowTitle(), 'Ravik Garments Shop — ড্যাশবোর্ড');
  assert.equal(await app.page.title(), 'Ravik Garments Shop — গার্মেন্টস দোকান ম্যানেজমেন্ট');
  assert.equal(await app.page.locator('#brandName').textContent(), 'Ravik Garments Shop');
  assert.equal(await app.page.locator('#installTitle').textContent(), 'WINDOWS APP · INSTALLED');
  assert.equal(await app.page.locator('#installText').textContent(), 'PC Local Database · দোকানের ডেটা এই কম্পিউটারেই');
  assert.match(await app.content.text(), /করিম ফ্যাশন হাউস/);
  assert.equal(app.host.exists('state.json'), false);
  assert.equal(app.host.exists('account.json'), false);
  assert.equal(await app.page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0,
    'no service worker in desktop mode');
  assert.deepEqual(app.errors, []);
  assert.deepEqual(app.dialogs, []);
});

test('signing in, drawing pages and switching language store no state document', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');
  await app.shell.language('en');
  await app.shell.open('reports');
  await app.shell.language('bn');
  await app.reload();
  assert.equal(app.host.exists('state.json'), false);
});

test('every menu entry opens its page with Bengali and English titles', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  assert.deepEqual((await app.shell.menu()).map((m) => [m.id, m.label]), MENU.map(([id, bn]) => [id, bn]));
  for (const [id, bn] of MENU) {
    await app.shell.open(id);
    assert.equal(await app.shell.pageTitle(), bn, id);
    assert.equal(await app.shell.windowTitle(), `Ravik Garments Shop — ${bn}`, id);
    const menu = await app.shell.menu();
    assert.deepEqual(menu.filter((m) => m.active).map((m) => m.id), [id]);
    assert.notEqual((await app.content.text()).trim(), '', `${id} draws something`);
    const inline = await app.page.evaluate(() => [...document.querySelectorAll('*')]
      .flatMap((el) => [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${el.tagName} ${a.name}`)));
    assert.deepEqual(inline, [], `${id} carries no inline handler`);
  }
  // English keeps the current page and changes only the menu and the titles.
  await app.shell.open('products');
  const before = await app.content.text();
  await app.shell.language('en');
  assert.equal(await app.shell.pageTitle(), 'Products / Variants');
  assert.equal(await app.shell.windowTitle(), 'Ravik Garments Shop — Products / Variants');
  assert.equal(await app.content.text(), before);
  assert.deepEqual((await app.shell.menu()).map((m) => m.label), MENU.map(([, , en]) => en));
  assert.equal(await app.page.locator('#enBtn').getAttribute('class'), 'tinybtn active');
  for (const [id, , en] of MENU) {
    await app.shell.open(id);
    assert.equal(await app.shell.pageTitle(), en, id);
    assert.equal(await app.shell.windowTitle(), `Ravik Garments Shop — ${en}`, id);
  }
  await app.shell.language('bn');
  assert.equal(await app.shell.pageTitle(), 'সেটিংস');
  assert.equal(await app.page.locator('#bnBtn').getAttribute('class'), 'tinybtn active');
  assert.deepEqual(app.errors, []);
});

test('the status panel sums up the demo shop, an empty shop and a cancelled sale of today', async (t) => {
  const withCancelled = seed();
  withCancelled.sales.unshift({
    id: 'S-x', invoice: 'GMS-0003', date: utcToday(), time: '10:00', customerId: 'C-2', customer: 'করিম ফ্যাশন হাউস',
    items: [{ productId: 'P-3', name: 'পাঞ্জাবি', size: '42', color: 'সাদা', qty: 1, rate: 1450 }],
    subtotal: 1450, discount: 0, vat: 0, total: 1450, paid: 0, status: 'বাতিল', note: '',
  });
  // P-6 has no minimum of its own: the shop-wide lowStock (5) decides, and its stock is 5.
  withCancelled.products[5].minStock = 0;
  withCancelled.products[5].openingStock = 5;
  const cases = [
    {
      name: 'demo data',
      state: undefined,
      summary: [['আজকের বিক্রয়', '০'], ['মোট পণ্য', '৬'], ['Low Stock', '০'], ['ক্রেতা বাকি', '৳ ১,৫০০'], ['মোট বিক্রয়', '৳ ৯,৬০০'], ['খরচ', '৳ ১৩,৮০০']],
      footer: 'PC Local Database • ১৩১ পণ্য স্টক',
    },
    {
      name: 'empty shop',
      state: { settings: {} },
      summary: [['আজকের বিক্রয়', '০'], ['মোট পণ্য', '০'], ['Low Stock', '০'], ['ক্রেতা বাকি', '৳ ০'], ['মোট বিক্রয়', '৳ ০'], ['খরচ', '৳ ০']],
      footer: 'PC Local Database • ০ পণ্য স্টক',
    },
    {
      name: 'cancelled sale dated today, product low by the shop minimum',
      state: withCancelled,
      summary: [['আজকের বিক্রয়', '১'], ['মোট পণ্য', '৬'], ['Low Stock', '১'], ['ক্রেতা বাকি', '৳ ১,৫০০'], ['মোট বিক্রয়', '৳ ৯,৬০০'], ['খরচ', '৳ ১৩,৮০০']],
      footer: 'PC Local Database • ১১৬ পণ্য স্টক',
    },
  ];
  for (const c of cases) {
    const app = await openApp(browser, { state: c.state });
    try {
      assert.deepEqual(await app.shell.summary(), c.summary, c.name);
      assert.equal(await app.shell.footerState(), c.footer, c.name);
      const lowColor = await app.page.locator('#rightSummary > :nth-child(3) > :last-child').evaluate((el) => getComputedStyle(el).color);
      // Red, in the lighter tint that reads at 4.5:1 on the summary's navy.
      assert.equal(lowColor, 'rgb(248, 113, 113)', c.name);
      assert.ok((await app.shell.storageNote()).startsWith(
        '🔒 Local Data Only\nপণ্য, বিক্রয়, স্টক ও হিসাব এই PC-র Local AppData-তে থাকে।\n\nServer business data: NONE'), c.name);
      assert.deepEqual(app.errors, [], c.name);
    } finally {
      await app.close();
    }
  }
});

test('settings show in the frame; an empty shop name falls back only in the titles', async (t) => {
  const doc = seed();
  Object.assign(doc.settings, { businessName: '', tagline: '', phone: '', address: '', owner: '' });
  const app = await openApp(browser, { state: doc });
  t.after(() => app.close());
  const text = (id) => app.page.locator(`#${id}`).textContent();
  assert.equal(await text('brandName'), '');
  assert.equal(await text('authBusinessName'), '');
  assert.equal(await text('brandTagline'), 'গার্মেন্টস • POS • স্টক • হিসাব');
  assert.equal(await text('authBusinessTagline'), 'গার্মেন্টস • POS • স্টক • হিসাব');
  assert.equal(await text('profilePhone'), '—');
  assert.equal(await text('profilePlace'), '—');
  assert.equal(await text('profileOwner'), 'ব্যবসার মালিক');
  assert.equal(await text('windowTitle'), 'Ravik Garments Shop — ড্যাশবোর্ড');
  assert.equal(await app.page.title(), 'Ravik Garments Shop — গার্মেন্টস দোকান ম্যানেজমেন্ট');
  assert.equal(await app.page.locator('#authLogo').getAttribute('src'), 'login-garments.webp');
  assert.equal(await app.page.locator('#brandLogo').getAttribute('src'), 'brand-logo.webp');
});

test('desktop mode sends a keep-alive at load and every 5 s, signed in or not; the clock ticks after 1 s', async (t) => {
  const app = await openApp(browser, {
    beforeLoad: async (ctx) => {
      // Timers run only when the test moves the fake clock on.
      await ctx.clock.install({ time: START });
      await ctx.clock.pauseAt(START);
      // Record how each heartbeat was asked for (the keep-alive flag is not visible on the wire).
      await ctx.addInitScript(() => {
        const real = window.fetch.bind(window);
        window.__beats = [];
        window.fetch = (url, opts = {}) => {
          if (String(url).endsWith('/api/heartbeat')) window.__beats.push({ method: opts.method, keepalive: opts.keepalive, cache: opts.cache, body: opts.body });
          return real(url, opts);
        };
      });
    },
  });
  t.after(() => app.close());
  const answered = [];
  app.page.on('response', (r) => { if (r.url().endsWith('/api/heartbeat')) answered.push(`${r.request().method()} ${r.status()}`); });
  const beats = () => app.page.evaluate(() => window.__beats);
  const first = await beats();
  assert.deepEqual(first, [{ method: 'POST', keepalive: true, cache: 'no-store', body: undefined }]);
  assert.equal(await app.page.locator('#clock').textContent(), '');
  await app.page.clock.runFor(999);
  assert.equal(await app.page.locator('#clock').textContent(), '');
  await app.page.clock.runFor(1);
  assert.match(await app.page.locator('#clock').textContent(), /^[০-৯]{2}:[০-৯]{2}:[০-৯]{2} [AP]M$/);
  await app.page.clock.runFor(4000);
  assert.equal((await beats()).length, 2);
  await app.page.clock.runFor(10000);
  assert.equal((await beats()).length, 4);
  assert.equal(await app.gate.isShown(), true, 'nobody signed in');
  // The host answers every one of them.
  for (let i = 0; answered.length < 3 && i < 100; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(answered, ['POST 200', 'POST 200', 'POST 200']);
});

test('browser mode sends no keep-alive', async (t) => {
  const app = await openApp(browser, {
    mode: 'browser',
    beforeLoad: async (ctx) => { await ctx.clock.install({ time: START }); await ctx.clock.pauseAt(START); },
  });
  t.after(() => app.close());
  await app.page.clock.runFor(16000);
  assert.deepEqual(app.web.requests.filter((r) => r.includes('heartbeat')), []);
  assert.equal(await app.shell.footerState(), 'Browser Local Database • ১৩১ পণ্য স্টক');
  assert.match(await app.shell.storageNote(), /এই ব্রাউজারের IndexedDB-তে থাকে।/);
  assert.equal(await app.page.locator('#installTitle').textContent(), 'DOWNLOAD WINDOWS APP');
});

test('quick actions open the sales and purchase forms over their page, the report page, and print', async (t) => {
  const app = await openApp(browser, {
    signIn: true,
    beforeLoad: (ctx) => ctx.addInitScript(() => { window.__printed = 0; window.print = () => { window.__printed++; }; }),
  });
  t.after(() => app.close());
  await app.shell.open('customers');
  await app.shell.quick('sale');
  await app.modal.waitOpen();
  assert.equal(await app.shell.pageTitle(), 'বিক্রয়/POS');
  assert.equal(await app.modal.title(), 'নতুন বিক্রয় / POS');
  await app.modal.cancel();
  await app.modal.waitClosed();
  await app.shell.quick('purchase');
  await app.modal.waitOpen();
  assert.equal(await app.shell.pageTitle(), 'ক্রয়');
  assert.equal(await app.modal.title(), 'নতুন ক্রয়');
  await app.modal.close();
  await app.modal.waitClosed();
  await app.shell.quick('report');
  assert.equal(await app.shell.pageTitle(), 'রিপোর্ট');
  assert.equal(await app.modal.isOpen(), false);
  await app.page.locator('.qgrid').getByRole('button', { name: 'প্রিন্ট' }).click();
  assert.equal(await app.page.evaluate(() => window.__printed), 1);
  assert.deepEqual(app.errors, []);
});

test('a host that cannot read the state document: one load alert, the gate still signs in to an empty frame', async (t) => {
  const app = await openApp(browser, {
    ready: false,
    account: { name: 'দোকানি', mobile: '01812345678', password: 'abcd' },
    // A folder where the document should be: the host cannot read it and answers 500.
    prepare: (dir) => mkdirSync(join(dir, 'state.json')),
  });
  t.after(() => app.close());
  const alert = await app.waitDialog('App load error: ');
  assert.equal(alert.message, 'App load error: Local app service error 500');
  assert.equal(await app.gate.loginMobileValue(), '', 'the account steps did not run');
  await app.gate.signIn('01812345678', 'abcd');
  await app.gate.waitHidden();
  assert.equal(await app.page.locator('#sidebar').innerHTML(), '');
  assert.equal(await app.page.locator('#content').innerHTML(), '');
  assert.equal(await app.page.locator('#rightSummary').innerHTML(), '');
  assert.equal(app.dialogs.length, 1);
  // The fixed handlers still work.
  await app.shell.language('en');
  assert.equal(await app.shell.pageTitle(), 'Dashboard');
});
