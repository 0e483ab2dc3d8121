// The application on a phone (390 x 844 with touch), on a narrower window (700 px) and in the
// host's app window (1200 px): every page and form reachable and usable, nothing outside the
// viewport or on top of something else, no list scrolling sideways, a sale rung up with taps,
// the right bar's panel, the text size of the device, contrast of every text, and the
// installable web app offline. Screenshots go to a folder under the system's temporary folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp, TEST_ACCOUNT } from './lib/index.js';
import { lowContrast } from './lib/contrast.js';
import { seed } from '../web/src/state.js';

const OUT = process.env.GS_SHOTS || join(tmpdir(), 'garments-shop-shots');
mkdirSync(OUT, { recursive: true });

const PHONE = { viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true } };
const PAGES = ['dashboard', 'products', 'stock', 'sales', 'purchases', 'returns', 'customers', 'suppliers',
  'payments', 'dues', 'employees', 'expenses', 'reports', 'dayend', 'settings'];
const TEXT_SIZE_KEY = 'ravik_garments_shop_text_size_v1';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The demo shop with records whose texts are long, so that a row must wrap or scroll somewhere.
function longShop() {
  const doc = seed();
  const longName = 'মেসার্স আব্দুল করিম অ্যান্ড সন্স গার্মেন্টস অ্যান্ড ফ্যাশন হাউস লিমিটেড';
  doc.customers.unshift({ id: 'C-long', name: longName, phone: '01711111111', address: 'বাড়ি ১২, রোড ৫, ধানমন্ডি আবাসিক এলাকা, ঢাকা ১২০৫' });
  const p = doc.products[0];
  doc.sales.unshift({
    id: 'S-long', invoice: 'GMS-2026-000123456', date: '2026-09-26', time: '18:45', customerId: 'C-long', customer: longName,
    items: [{ productId: p.id, name: `${p.name} — প্রিমিয়াম কটন লম্বা হাতা ফরমাল অফিস কালেকশন`, size: 'XXL', color: 'গাঢ় নীল চেক', qty: 12, rate: 1050 }],
    subtotal: 12600, discount: 0, vat: 0, total: 12600, paid: 2600, status: 'হোল্ড', note: '',
  });
  return doc;
}

// What is wrong with the layout as drawn, from element boxes:
//   outside: visible elements reaching past the viewport's left or right edge (the content of an
//            element that clips or scrolls is judged by that element);
//   sideways: scroll containers under the page area (lists) that scroll sideways, and the page;
//   overlaps: controls and texts whose boxes cross (within one layer: the fixed bars and the
//            sticky head are layers of their own);
//   small:   with touch, controls less than 44 px high or wide (a check box by its label line).
function layoutFaults(page, { touch = false, roots = ['.window'] } = {}) {
  return page.evaluate(({ touch, roots }) => {
    const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}${el.dataset && el.dataset.page ? `[${el.dataset.page}]` : ''} "${(el.innerText || el.value || '').trim().slice(0, 24)}"`;
    const shown = (el) => {
      if (el.closest('.hidden')) return false;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden') return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const clips = (cs) => cs.overflowX !== 'visible';
    const els = [];
    for (const root of roots) for (const r of document.querySelectorAll(root)) els.push(r, ...r.querySelectorAll('*'));
    const out = { outside: [], sideways: [], overlaps: [], small: [] };
    const vw = document.documentElement.clientWidth;
    if (document.scrollingElement.scrollWidth > vw) out.sideways.push(`page ${document.scrollingElement.scrollWidth} > ${vw}`);
    const layerOf = (el) => {
      for (let n = el; n; n = n.parentElement) {
        const p = getComputedStyle(n).position;
        if (p === 'fixed' || p === 'sticky') return n;
      }
      return null;
    };
    const clippedBy = (el) => {
      for (let n = el.parentElement; n; n = n.parentElement) if (clips(getComputedStyle(n))) return n;
      return null;
    };
    const leaves = [];
    for (const el of els) {
      if (!shown(el) || ['OPTION', 'BR', 'TBODY', 'THEAD', 'TR', 'TABLE'].includes(el.tagName)) continue;
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const clip = clippedBy(el);
      if (!clip && (r.left < -0.5 || r.right > vw + 0.5)) out.outside.push(`${name(el)} ${Math.round(r.left)}..${Math.round(r.right)}`);
      if (el.closest('#content, .modalbody') && clips(cs) && el.scrollWidth > el.clientWidth + 1 && !['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName)
        && cs.textOverflow !== 'ellipsis' && !['hidden', 'clip'].includes(cs.overflowX)) {
        out.sideways.push(`${name(el)} ${el.scrollWidth} > ${el.clientWidth}`);
      }
      const control = el.matches('button, input:not([type=hidden]), select, textarea, a[href], label.tinybtn');
      const ownText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      // What shows of the element: its boxes cut to every ancestor that clips or scrolls.
      let rects = [...el.getClientRects()].map((x) => ({ left: x.left, right: x.right, top: x.top, bottom: x.bottom }));
      for (let n = clip; n; n = clippedBy(n)) {
        const c = n.getBoundingClientRect();
        rects = rects.map((x) => ({ left: Math.max(x.left, c.left), right: Math.min(x.right, c.right), top: Math.max(x.top, c.top), bottom: Math.min(x.bottom, c.bottom) }));
      }
      if (control || ownText) leaves.push({ el, rects, layer: layerOf(el), control });
      if (touch && control && !el.closest('.bill-hits')) {
        const target = el.type === 'checkbox' ? el.closest('label') || el : el;
        const t = target.getBoundingClientRect();
        if (t.height < 43.5 || (el.type !== 'checkbox' && t.width < 43.5 && el.tagName !== 'A')) out.small.push(`${name(el)} ${Math.round(t.width)}x${Math.round(t.height)}`);
      }
    }
    const cross = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
    for (let i = 0; i < leaves.length; i += 1) {
      for (let j = i + 1; j < leaves.length; j += 1) {
        const a = leaves[i];
        const b = leaves[j];
        if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (a.rects.some((x) => b.rects.some((y) => cross(x, y)))) out.overlaps.push(`${name(a.el)} / ${name(b.el)}`);
      }
    }
    return out;
  }, { touch, roots });
}

const NONE = { outside: [], sideways: [], overlaps: [], small: [] };

// The fixed bottom bar and the sticky footer never hide the end of the page.
async function endReachable(page) {
  return page.evaluate(() => {
    window.scrollTo(0, document.scrollingElement.scrollHeight);
    const content = document.getElementById('content').getBoundingClientRect();
    const footer = document.querySelector('.footer').getBoundingClientRect();
    const bar = document.querySelector('.phonebar').getBoundingClientRect();
    window.scrollTo(0, 0);
    return content.bottom <= footer.top + 0.5 && footer.bottom <= bar.top + 0.5;
  });
}

// Opens a page on the phone: the menu drawer from the bottom bar, then the page's entry.
async function phoneOpen(app, id) {
  const { page } = app;
  await page.locator('#menuBtn').tap();
  await page.locator('#sidebar').waitFor({ state: 'visible' });
  await page.locator(`#sidebar .navbtn[data-page="${id}"]`).tap();
  await page.waitForFunction((i) => document.querySelector('#sidebar .navbtn.active')?.dataset.page === i && !document.body.classList.contains('menu-open'), id);
}

test('phone: the header actions in reach, every page through the drawer, each list as cards and each form on the whole screen', async (t) => {
  const app = await openApp(browser, { ...PHONE, state: longShop(), signIn: true });
  t.after(() => app.close());
  const { page } = app;
  await page.screenshot({ path: join(OUT, 'phone-dashboard.png'), fullPage: true });
  // Every header action lies inside the screen, in a row of its own, touch-sized.
  const header = await page.evaluate(() => ['#bnBtn', '#enBtn', '#backupBtn', 'label.tinybtn', '#logoutBtn'].map((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.height >= 44;
  }));
  assert.deepEqual(header, [true, true, true, true, true]);
  await page.locator('#enBtn').tap();
  assert.equal(await app.shell.pageTitle(), 'Dashboard');
  await page.locator('#bnBtn').tap();

  // The drawer holds the whole menu; a tap on the shade closes it.
  await page.locator('#menuBtn').tap();
  await page.screenshot({ path: join(OUT, 'phone-drawer.png') });
  assert.equal(await page.locator('#sidebar .navbtn').count(), PAGES.length);
  assert.deepEqual(await layoutFaults(page, { touch: true, roots: ['#sidebar'] }), NONE);
  await page.locator('#shade').tap({ position: { x: 370, y: 400 } });
  await page.locator('#sidebar').waitFor({ state: 'hidden' });

  for (const id of PAGES) {
    await phoneOpen(app, id);
    await page.screenshot({ path: join(OUT, `phone-${id}.png`), fullPage: true });
    assert.deepEqual(await layoutFaults(page, { touch: true }), NONE, id);
    assert.equal(await endReachable(page), true, `${id}: the end of the page is not under the bars`);
    // A list's rows are cards: no header row shown, every cell labelled by its column.
    const cards = await page.evaluate(() => [...document.querySelectorAll('#content .tablewrap tbody tr:not(.list-spacer)')].map((tr) => ({
      grid: getComputedStyle(tr).display,
      unlabelled: [...tr.cells].filter((td) => td.colSpan < 2 && !td.dataset.label && !td.classList.contains('row-actions')).length,
    })));
    for (const c of cards) assert.deepEqual(c, { grid: 'grid', unlabelled: 0 }, id);

    // Every form of the page: its head actions and a row's edit.
    // (The head's "add" buttons: the report's CSV export and print open no form.)
    const forms = [...await page.locator('#pageActions button[id^="add"]').all()];
    const edit = page.locator('#content [data-action="edit"]').first();
    if (await edit.count()) forms.push(edit);
    for (const [i, opener] of forms.entries()) {
      await opener.tap();
      await app.modal.waitOpen();
      await page.screenshot({ path: join(OUT, `phone-${id}-form${i}.png`) });
      assert.deepEqual(await layoutFaults(page, { touch: true, roots: ['#modal'] }), NONE, `${id} form ${i}`);
      const foot = await page.evaluate(() => {
        const r = document.querySelector('.modalfoot button[type="submit"]').getBoundingClientRect();
        const box = document.querySelector('.modalbox').getBoundingClientRect();
        return { inView: r.top >= 0 && r.bottom <= innerHeight, box: [box.left, box.width, box.height] };
      });
      assert.deepEqual(foot, { inView: true, box: [0, 390, 844] }, `${id} form ${i}: the whole screen, save within reach`);
      await page.locator('#modalCancel').tap();
      await app.modal.waitClosed();
    }
  }

  // A form used with taps: a new customer, the phone number typed in Bengali digits.
  await phoneOpen(app, 'customers');
  await page.locator('#pageActions button').first().tap();
  await app.modal.waitOpen();
  await app.modal.field('name').fill('রহিমা খাতুন');
  await app.modal.field('phone').fill('01812345678');
  await page.locator('.modalfoot button[type="submit"]').tap();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.customers.some((c) => c.name === 'রহিমা খাতুন'));
  assert.deepEqual(app.errors, []);
});

test('phone: a sale rung up at the counter with taps, from the bottom bar to the saved bill', async (t) => {
  const app = await openApp(browser, { ...PHONE, signIn: true });
  t.after(() => app.close());
  const { page, counter } = app;
  await page.locator('.phonebar [data-quick="sale"]').tap();
  await app.modal.waitOpen();
  // The search field opens the keyboard; each hit is a touch-sized row.
  await counter.search.tap();
  await page.keyboard.type('শাড়ি');
  const hit = page.locator('#billHits li').first();
  await hit.waitFor();
  assert.ok((await hit.boundingBox()).height >= 44);
  await hit.tap();
  const qty = counter.lineInput(0, 'qty');
  assert.equal(await qty.getAttribute('inputmode'), 'decimal', 'a quantity opens the numeric keypad');
  await qty.tap();
  await qty.fill('২');
  await page.locator('[name="paid"]').tap();
  await page.locator('[name="paid"]').fill('৪৭০০');
  assert.equal(await counter.figure('total'), '৳ ৪,৭০০');
  await page.screenshot({ path: join(OUT, 'phone-counter.png') });
  assert.deepEqual(await layoutFaults(page, { touch: true, roots: ['#modal'] }), NONE);
  await page.locator('.modalfoot button[type="submit"]').tap();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.sales.length === 3);
  const sale = doc.sales.find((s) => s.items.some((i) => i.name === 'শাড়ি'));
  assert.deepEqual([sale.items[0].qty, sale.total, sale.paid], [2, 4700, 4700]);
  // The sales page, from the bottom bar, shows the new bill as the first card.
  await page.locator('.phonebar [data-page="sales"]').tap();
  await page.waitForFunction(() => document.querySelector('.phonebar [data-page="sales"]').classList.contains('active'));
  assert.equal(await page.locator('#content tbody tr[data-id]').first().locator('td').first().innerText(), sale.invoice);
  assert.deepEqual(app.errors, []);
});

test('700 and 1200 px: every page fits without sideways lists; the right bar opens as a panel below 1040 px', async (t) => {
  for (const width of [700, 1200]) {
    const app = await openApp(browser, { viewport: { width, height: 800 }, state: longShop(), signIn: true });
    try {
      const { page } = app;
      for (const id of PAGES) {
        await app.shell.open(id);
        await page.screenshot({ path: join(OUT, `w${width}-${id}.png`), fullPage: width <= 720 });
        assert.deepEqual(await layoutFaults(page), NONE, `${id} at ${width}`);
      }
      const panelBtn = page.locator('#panelBtn');
      if (width > 1040) {
        assert.equal(await panelBtn.isVisible(), false);
        assert.equal(await page.locator('.rightbar .qgrid').isVisible(), true);
        continue;
      }
      // The quick actions and the figures are one click away, and the panel closes again.
      assert.equal(await page.locator('.rightbar').isVisible(), false);
      await panelBtn.click();
      await page.screenshot({ path: join(OUT, `w${width}-panel.png`) });
      assert.equal(await panelBtn.getAttribute('aria-expanded'), 'true');
      assert.deepEqual(await layoutFaults(page, { roots: ['.rightbar'] }), NONE);
      assert.equal((await app.shell.summary()).length, 6);
      await page.keyboard.press('Escape');
      await page.locator('.rightbar').waitFor({ state: 'hidden' });
      await panelBtn.click();
      await page.locator('.qgrid [data-quick="sale"]').click();
      await app.modal.waitOpen();
      assert.equal(await page.locator('.rightbar').isVisible(), false, 'a quick action closes the panel');
      assert.equal(await app.shell.pageTitle(), 'বিক্রয়/POS');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});

test('the text size of the device: large makes every text a quarter larger, stays after a reload, and never goes into the shop', async (t) => {
  const app = await openApp(browser, { state: longShop(), signIn: true });
  t.after(() => app.close());
  const { page } = app;
  // Font sizes of every text element of the frame, by element.
  // Keyed by element and text: the list draws as many rows as fit, so the two sizes draw
  // different numbers of rows, and texts are paired by what they are, not by position.
  const sizes = () => page.evaluate(() => [...document.querySelectorAll('.window *')]
    .filter((el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) && el.getClientRects().length)
    .map((el) => [`${el.tagName}.${el.className}|${el.textContent.trim().slice(0, 60)}`, parseFloat(getComputedStyle(el).fontSize)]));
  await app.shell.open('sales');
  const normal = await sizes();
  await app.shell.open('settings');
  const select = page.locator('#textSize');
  assert.equal(await select.inputValue(), 'normal');
  await select.selectOption('large');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('text-large')), true);
  await app.shell.open('sales');
  const large = await sizes();
  const normalSize = new Map(normal);
  const paired = large.filter(([key]) => normalSize.has(key));
  assert.ok(paired.length >= normal.length * 0.9, `${paired.length} of ${normal.length} texts found in both sizes`);
  const off = paired.map(([key, s]) => [key, s / normalSize.get(key)]).filter(([, r]) => Math.abs(r - 1.25) > 0.01);
  assert.deepEqual(off, [], 'every text, tables and the status panel included, 25 % larger');
  await page.screenshot({ path: join(OUT, 'large-1200-sales.png') });
  for (const id of PAGES) {
    await app.shell.open(id);
    const faults = await layoutFaults(page);
    assert.deepEqual(faults.sideways, [], `${id} with large text`);
  }
  // On a narrower window the larger header actions wrap rather than leave the screen.
  await page.setViewportSize({ width: 700, height: 800 });
  assert.deepEqual(await layoutFaults(page, { roots: ['.brandbar', '.pagehead'] }), NONE);
  await page.screenshot({ path: join(OUT, 'large-700.png'), fullPage: true });
  await page.setViewportSize({ width: 1200, height: 740 });

  // Saving the shop's settings stores nothing of the device's size.
  await app.shell.open('settings');
  await page.locator('#settingsForm button[type="submit"]').click();
  const doc = await app.waitStored((d) => d.settings && d.settings.businessName !== undefined);
  assert.deepEqual(Object.keys(doc.settings).filter((k) => /text|size|font/i.test(k)), []);

  await app.reload();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('text-large')), true);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), TEXT_SIZE_KEY), 'large');
  await app.shell.open('settings');
  await page.locator('#textSize').selectOption('normal');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('text-large')), false);
  assert.deepEqual(app.errors, []);
});

test('contrast of every text on every page, its forms, the panel and the gate, in both text sizes, on the phone and the desktop', async (t) => {
  const found = [];
  for (const [label, options] of [['1200', {}], ['phone', PHONE]]) {
    for (const size of ['normal', 'large']) {
      const app = await openApp(browser, {
        ...options,
        state: longShop(),
        account: TEST_ACCOUNT,
        beforeLoad: (ctx) => ctx.addInitScript(([k, v]) => localStorage.setItem(k, v), [TEXT_SIZE_KEY, size]),
      });
      try {
        const { page } = app;
        const check = async (where, roots) => {
          for (const f of await lowContrast(page, roots ? { roots } : {})) found.push(`${label}/${size}/${where}: ${f.el} "${f.text}" ${f.fg} on ${f.bg} = ${f.ratio}`);
        };
        await check('gate', ['#authGate']);
        await app.gate.tab('register');
        await check('register', ['#authGate']);
        await app.gate.tab('login');
        await app.gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
        await app.gate.waitHidden();
        for (const id of PAGES) {
          await page.evaluate((i) => document.querySelector(`.navbtn[data-page="${i}"]`).click(), id);
          await page.waitForFunction((i) => document.querySelector('#sidebar .navbtn.active')?.dataset.page === i, id);
          await check(id);
          const opener = page.locator('#pageActions button[id^="add"]').first();
          if (await opener.count()) {
            await opener.click();
            await app.modal.waitOpen();
            await check(`${id} form`, ['#modal']);
            await page.locator('#modalCancel').click();
            await app.modal.waitClosed();
          }
        }
        if (label === 'phone') {
          await page.locator('#panelBtn').click();
          await check('panel', ['.rightbar']);
          await page.keyboard.press('Escape');
          await page.locator('#menuBtn').click();
          await check('drawer', ['#sidebar', '.phonebar']);
        }
      } finally {
        await app.close();
      }
    }
  }
  assert.deepEqual(found, []);
});

// Signs in again where the gate asks (a new session of browser mode).
async function signInIfAsked(app) {
  if (await app.gate.isShown()) {
    await app.gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
    await app.gate.waitHidden();
  }
}

test('the installable web app on a phone: manifest and worker, opens offline, and saves to IndexedDB', async (t) => {
  const app = await openApp(browser, { ...PHONE, mode: 'browser', signIn: true });
  t.after(() => app.close());
  const { page, context } = app;
  const manifest = await page.evaluate(async () => {
    const href = document.querySelector('link[rel="manifest"]').href;
    return (await fetch(href)).json();
  });
  assert.equal(manifest.display, 'standalone');
  assert.deepEqual(manifest.icons.map((i) => i.sizes), ['192x192', '512x512']);
  // The worker takes the page over; from then on the page opens without a network.
  await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistrations()).length === 1);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  await context.setOffline(true);
  await app.reload();
  await signInIfAsked(app);
  await page.screenshot({ path: join(OUT, 'phone-offline.png') });
  await phoneOpen(app, 'customers');
  await page.locator('#pageActions button').first().tap();
  await app.modal.waitOpen();
  await app.modal.field('name').fill('অফলাইন ক্রেতা');
  await page.locator('.modalfoot button[type="submit"]').tap();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.customers.some((c) => c.name === 'অফলাইন ক্রেতা'));
  await app.reload();
  await signInIfAsked(app);
  await phoneOpen(app, 'customers');
  assert.match(await page.locator('#content').innerText(), /অফলাইন ক্রেতা/);
  assert.deepEqual(app.errors, []);
});
