// The three layouts by viewport width and the print rules, measured on element boxes.
// Screenshots go to e2e/out/ for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openApp } from './lib/index.js';

const OUT = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(OUT, { recursive: true });

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// Box of the first element matching selector (null when not rendered), rounded to 0.5 px.
function box(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    if (!r.width && !r.height) return null;
    const q = (v) => Math.round(v * 2) / 2;
    return { x: q(r.x), y: q(r.y), width: q(r.width), height: q(r.height) };
  }, selector);
}

// Elements of the frame whose content is wider than their box although they do not scroll.
function overflowing(page) {
  return page.evaluate(() => {
    const bad = [];
    for (const el of document.querySelectorAll('.window *, .authbox *')) {
      const cs = getComputedStyle(el);
      if (cs.display === 'none' || el.closest('.hidden')) continue;
      const scrolls = ['auto', 'scroll'].includes(cs.overflowX);
      const clips = cs.overflowX === 'hidden' || cs.overflowX === 'clip';
      if (!scrolls && !clips && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) bad.push(`${el.tagName}.${el.className}#${el.id}`);
    }
    return bad;
  });
}

async function formColumns(app) {
  await app.shell.open('customers');
  await app.shell.action('+ ক্রেতা').click();
  await app.modal.waitOpen();
  const lefts = await app.page.locator('#modalBody .formgrid > .field:not(.full)').evaluateAll((els) =>
    [...new Set(els.map((e) => Math.round(e.getBoundingClientRect().left)))]);
  await app.modal.cancel();
  await app.modal.waitClosed();
  return lefts.length;
}

// Distinct rows of the first row of figure cards on the dashboard.
async function statRows(app) {
  await app.shell.open('dashboard');
  return app.page.locator('#content .g4 > .stat').evaluateAll((els) =>
    [...new Set(els.map((e) => Math.round(e.getBoundingClientRect().top)))].length);
}

test('1200 x 740: framed window with menu 174 px, page area and right bar 188 px', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const { page } = app;
  await page.screenshot({ path: join(OUT, 'layout-1200.png') });
  const win = await box(page, '.window');
  assert.deepEqual(win, { x: 14, y: 20, width: 1172, height: 700 });
  assert.equal((await box(page, '.titlebar')).height, 27);
  assert.equal((await box(page, '.brandbar')).height, 43);
  assert.equal((await box(page, '.footer')).height, 24);
  const menu = await box(page, '.sidebar');
  const main = await box(page, '.main');
  const right = await box(page, '.rightbar');
  assert.equal(menu.width, 174);
  assert.equal(right.width, 188);
  assert.equal(main.width, 1172 - 2 - 174 - 188);
  assert.equal(menu.height, 700 - 2 - 27 - 43 - 24);
  assert.equal((await box(page, '.pagehead')).height, 38);
  assert.equal((await box(page, '.navbtn')).height, 31);
  assert.equal((await box(page, '#bnBtn')).height, 26);
  assert.equal(await statRows(app), 1, 'four figure cards in one row');
  assert.equal(await formColumns(app), 2);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true, 'the page itself does not scroll');
  assert.deepEqual(await overflowing(page), []);

  // A long shop name is cut with an ellipsis at 440 px.
  await page.evaluate(() => { document.getElementById('brandName').textContent = 'Ravik Garments Shop '.repeat(8); });
  const name = await page.locator('#brandName').evaluate((el) => ({ w: el.getBoundingClientRect().width, cut: el.scrollWidth > el.clientWidth, ov: getComputedStyle(el).textOverflow }));
  assert.deepEqual(name, { w: 440, cut: true, ov: 'ellipsis' });

  // A toast shown while the gate is up is drawn above it.
  await app.shell.logout();
  await app.gate.waitShown();
  await page.screenshot({ path: join(OUT, 'gate-1200.png') });
  const onTop = await page.evaluate(() => {
    const toast = document.getElementById('toast');
    toast.textContent = 'টোস্ট';
    toast.classList.remove('hidden');
    const r = toast.getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === toast;
  });
  assert.equal(onTop, true);
  const gateBox = await box(page, '.authbox');
  assert.equal(gateBox.width, 760);
  assert.ok(gateBox.height >= 420);
  assert.notEqual(await box(page, '.authvisual'), null);
  assert.equal(await box(page, '.mobile-auth-brand'), null);
});

test('900 px: no right bar, menu 180 px, figure cards two by two', async (t) => {
  const app = await openApp(browser, { signIn: true, viewport: { width: 900, height: 740 } });
  t.after(() => app.close());
  const { page } = app;
  await page.screenshot({ path: join(OUT, 'layout-900.png') });
  assert.equal(await box(page, '.rightbar'), null);
  const win = await box(page, '.window');
  assert.equal(win.width, 900 - 28);
  assert.equal((await box(page, '.sidebar')).width, 180);
  assert.equal((await box(page, '.main')).width, 900 - 28 - 2 - 180);
  assert.equal(await statRows(app), 2);
  assert.equal(await formColumns(app), 2);
  assert.deepEqual(await overflowing(page), []);
});

test('700 px: one scrolling column, menu strip, one column of cards and fields, gate without picture side', async (t) => {
  const app = await openApp(browser, { viewport: { width: 700, height: 900 } });
  t.after(() => app.close());
  const { page } = app;
  await page.screenshot({ path: join(OUT, 'gate-700.png') });
  assert.equal(await box(page, '.authvisual'), null);
  const brand = await box(page, '.mobile-auth-brand');
  assert.notEqual(brand, null);
  assert.equal(await page.locator('.mobile-auth-brand img').evaluate((el) => el.getBoundingClientRect().width), 58);
  // 96 % of the viewport (672 px) would not fit inside the overlay's 20 px padding: the box
  // takes the room there is.
  const gateBox = await box(page, '.authbox');
  assert.deepEqual([gateBox.x, gateBox.width], [20, 660]);

  await app.gate.register({ name: 'ক', mobile: '01712345678', password: 'abcd' });
  await app.gate.waitMessage('register', 'লোকাল রেজিস্ট্রেশন সম্পন্ন হয়েছে। এখন LOGIN করুন।');
  await app.gate.signIn('01712345678', 'abcd');
  await app.gate.waitHidden();
  await page.screenshot({ path: join(OUT, 'layout-700.png'), fullPage: true });

  assert.equal(await box(page, '.rightbar'), null);
  const win = await box(page, '.window');
  assert.equal(win.width, 700);
  assert.equal((await box(page, '.titlebar')).height, 30);
  assert.ok((await box(page, '.brandbar')).height >= 66);
  const menu = await box(page, '.sidebar');
  assert.equal(menu.width, 700);
  const navTops = await page.locator('.navbtn').evaluateAll((els) => [...new Set(els.map((e) => Math.round(e.getBoundingClientRect().top)))]);
  assert.equal(navTops.length, 1, 'menu buttons stand in one row');
  assert.equal(await page.locator('#sidebar').evaluate((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).overflowX), 'auto');
  assert.equal((await box(page, '.navbtn')).height, 36);
  assert.equal((await box(page, '.main')).y, menu.y + menu.height, 'the page area comes below the strip');
  assert.ok((await box(page, '.pagehead')).height >= 46);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight > innerHeight), true, 'the page scrolls as a whole');
  const footer = await box(page, '.footer');
  assert.equal(footer.height, 28);
  assert.equal(footer.y + footer.height, 900, 'the footer sticks to the bottom of the viewport');
  assert.equal(await statRows(app), 4, 'one figure card per row');
  assert.equal(await formColumns(app), 1);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), true, 'nothing wider than the viewport');
  assert.deepEqual(await overflowing(page), []);
});

test('print shows only the page area, black on white', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  const { page } = app;
  await app.shell.open('reports');
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: join(OUT, 'print-reports.png'), fullPage: true });
  for (const sel of ['#authGate', '.sidebar', '.rightbar', '.pagehead', '.brandbar', '.titlebar', '.footer']) {
    assert.equal(await page.locator(sel).evaluate((el) => getComputedStyle(el).display), 'none', sel);
  }
  const look = await page.evaluate(() => {
    const card = document.querySelector('#content .card');
    const cs = getComputedStyle(card);
    const content = document.getElementById('content');
    const main = getComputedStyle(document.querySelector('.main'));
    return {
      bodyBg: getComputedStyle(document.body).backgroundColor,
      cardBg: cs.backgroundImage === 'none' ? cs.backgroundColor : cs.backgroundImage,
      cardBorder: cs.borderTopColor,
      cardBreak: cs.breakInside,
      text: getComputedStyle(card.querySelector('*') || card).color,
      contentPadding: getComputedStyle(content).paddingTop,
      mainOverflow: main.overflowY,
      contentTop: Math.round(content.getBoundingClientRect().top),
    };
  });
  assert.deepEqual(look, {
    bodyBg: 'rgb(255, 255, 255)',
    cardBg: 'rgb(255, 255, 255)',
    cardBorder: 'rgb(204, 204, 204)',
    cardBreak: 'avoid',
    text: 'rgb(0, 0, 0)',
    contentPadding: '0px',
    mainOverflow: 'visible',
    contentTop: 0,
  });
  const pdf = await page.pdf({ format: 'A4' });
  assert.ok(pdf.length > 1000);
});

test('every page and the register tab fit the three layouts without overflow', async (t) => {
  const pages = ['dashboard', 'products', 'stock', 'sales', 'purchases', 'returns', 'customers', 'suppliers',
    'payments', 'employees', 'expenses', 'reports', 'settings'];
  for (const width of [1200, 900, 700]) {
    const app = await openApp(browser, { viewport: { width, height: 740 } });
    try {
      const { page } = app;
      await app.gate.tab('register');
      await page.screenshot({ path: join(OUT, `register-${width}.png`) });
      const gate = await page.evaluate(() => {
        const box = document.querySelector('.authbox').getBoundingClientRect();
        return { right: box.right, bottom: document.getElementById('authGate').scrollHeight, inner: [innerWidth, innerHeight] };
      });
      assert.ok(gate.right <= width, `gate box inside the viewport at ${width}`);
      if (width > 720) assert.ok(gate.bottom <= 740, `the register form fits the window height at ${width}`);
      assert.deepEqual(await overflowing(page), [], `gate at ${width}`);
      await app.gate.register({ name: 'ক', mobile: '01712345678', password: 'abcd' });
      await app.gate.waitMessage('register', 'লোকাল রেজিস্ট্রেশন সম্পন্ন হয়েছে। এখন LOGIN করুন।');
      await app.gate.signIn('01712345678', 'abcd');
      await app.gate.waitHidden();
      for (const id of pages) {
        await app.shell.open(id);
        await page.screenshot({ path: join(OUT, `page-${id}-${width}.png`), fullPage: width <= 720 });
        assert.deepEqual(await overflowing(page), [], `${id} at ${width}`);
        assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), true, `${id} at ${width}`);
      }
      await app.shell.open('sales');
      await app.shell.action('+ নতুন বিক্রয় / POS').click();
      await app.modal.waitOpen();
      await page.screenshot({ path: join(OUT, `modal-sale-${width}.png`) });
      const modalBox = await box(page, '.modalbox');
      // The counter is wide: its lines beside the payment, or on a phone the whole screen in one column.
      assert.equal(modalBox.width, width > 720 ? Math.round(Math.min(1080, width * 0.96) * 2) / 2 : width);
      const side = await box(page, '.counter-side');
      const main = await box(page, '.counter-main');
      assert.equal(side.x > main.x, width > 720, `counter columns at ${width}`);
      assert.deepEqual(await overflowing(page), [], `sale form at ${width}`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  }
});
