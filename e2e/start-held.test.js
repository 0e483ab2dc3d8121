// A start from the kept figures and the last 90 days, in the real browser against the real host: a
// two-year shop whose figures the page counted and kept; the next page reads only the recent records
// and draws the dashboard and the status panel as the page that read the shop whole; a sale; an old
// bill edited in a second window, drawn into the first with its figures right.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp, Gate, Shell, Modal, Content, TEST_ACCOUNT } from './lib/index.js';
import { today } from '../web/src/ui/format.js';
import { oldShop, dayOf } from '../web/test/old-shop.js';

const SHOTS = process.env.GS_SHOTS || null;   // a folder for the screenshots, when asked
let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const TODAY = today();

const held = (page) => page.evaluate(() => {
  const detail = {};
  window.dispatchEvent(new CustomEvent('gs:held', { detail }));
  return detail;
});
const panel = (page) => page.locator('#rightSummary').innerText();
// The status panel's line of what customers owe, as drawn.
const DUE = () => [...document.querySelectorAll('#rightSummary div')].find((d) => d.textContent.startsWith('ক্রেতা বাকি'))?.querySelector('b')?.textContent;
const dueLine = (page) => page.evaluate(DUE);

async function figuresKept(origin) {
  for (let i = 0; i < 300; i++) {
    const f = await (await fetch(`${origin}/api/figures`, { cache: 'no-store' })).json();
    if (f.at === f.revision && f.revision > 1) return f.revision;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the figures were never kept');
}

async function signedInPage(context, url) {
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept().catch(() => {}));
  await page.goto(url);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
  const gate = new Gate(page);
  await gate.signIn(TEST_ACCOUNT.mobile, TEST_ACCOUNT.password);
  await gate.waitHidden();
  return { page, shell: new Shell(page), modal: new Modal(page), content: new Content(page) };
}

test('a page read from 90 days draws what the whole shop gives, and keeps it through a sale and another window\'s edit of an old bill', async (t) => {
  const shop = oldShop(TODAY);
  shop.products[0].openingStock = 1000;   // GM-001 can still be sold after two years of bills
  const app = await openApp(browser, { signIn: true, state: shop });
  t.after(() => app.close());
  const { page } = app;
  // The first page reads the shop whole and keeps its figures with it.
  assert.equal((await held(page)).from, null);
  await figuresKept(app.origin);
  await app.shell.open('dashboard');
  const whole = { dashboard: await page.locator('#content').innerText(), panel: await panel(page) };

  await app.reload();
  const h = await held(page);
  assert.equal(h.from, dayOf(TODAY, 90));
  assert.ok(h.sales > 0 && h.sales < shop.sales.length, `${h.sales} of ${shop.sales.length} sales held`);
  await app.shell.open('dashboard');
  assert.equal(await page.locator('#content').innerText(), whole.dashboard);
  assert.equal(await panel(page), whole.panel);
  // By hand: an electricity bill of 1,500 on 24 days of the two years.
  assert.match(whole.panel, /খরচ\s*৳\s*৩৬,০০০/);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/start-held-dashboard.png` });

  // A sale at the counter.
  const before = (await held(page)).sales;
  await app.shell.open('sales');
  await app.shell.action('+ নতুন বিক্রয় / POS').click();
  await app.modal.waitOpen();
  await app.counter.scan('GM-001');
  await page.locator('#billLines tr').first().waitFor();
  await page.keyboard.press('F9');
  await app.modal.waitClosed();
  assert.equal((await held(page)).sales, before + 1);

  // A bill of last year (customer C-3, paid in full) edited in a second window: 100 left due.
  const dueBefore = await dueLine(page);
  const w2 = await signedInPage(app.context, app.url);
  t.after(() => w2.page.close());
  await w2.shell.open('sales');
  await w2.content.search('GMS-0012');
  await w2.content.rowAction('GMS-0012', 'এডিট');
  await w2.modal.waitOpen();
  const paid = Number(await w2.page.locator('#modalBody [name="paid"]').inputValue());
  await w2.page.locator('#modalBody [name="paid"]').fill(String(paid - 100));
  await w2.modal.save();
  await w2.modal.waitClosed();

  // The first window draws it in at its next keep-alive: the due grows by exactly 100.
  for (let i = 0; i < 300 && (await dueLine(page)) === dueBefore; i++) await new Promise((r) => setTimeout(r, 100));
  const taka = (line) => Number(line.replace(/[০-৯]/g, (d) => '০১২৩৪৫৬৭৮৯'.indexOf(d)).replace(/[^0-9.]/g, ''));
  assert.equal(taka(await dueLine(page)) - taka(dueBefore), 100);
  assert.equal((await held(page)).from, dayOf(TODAY, 90), 'still held from the date');
  // The second window (started from the kept figures too) agrees.
  await w2.page.waitForFunction(() => !document.body.classList.contains('shop-loading'));
  assert.equal(await dueLine(w2.page), await dueLine(page));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/start-held-after.png` });
  assert.deepEqual(app.errors, []);
});
