// The page holding only the last 90 days of a two-year shop, in the real browser against the real
// host: an old bill found in the sales list (asked of the host), edited and saved, and an
// exchange of a bill of last year that finds what came back from it before.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp, hostState } from './lib/index.js';
import { today } from '../web/src/ui/format.js';
import { oldShop, dayOf } from '../web/test/old-shop.js';

const SHOTS = process.env.GS_SHOTS || null;   // a folder for the screenshots, when asked
let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const TODAY = today();
const FROM = dayOf(TODAY, 90);
const SIZES = [
  ['desktop', { viewport: { width: 1200, height: 740 } }],
  ['phone', { viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true } }],
];

for (const [name, size] of SIZES) {
  test(`${name}: an old bill edited, and an exchange of a bill of last year, with the page holding 90 days`, async (t) => {
    const app = await openApp(browser, { signIn: true, state: oldShop(TODAY), ...size });
    t.after(() => app.close());
    const { page, content, modal, counter } = app;
    await page.evaluate((from) => window.dispatchEvent(new CustomEvent('gs:hold-from', { detail: from })), FROM);
    const shot = (what) => (SHOTS ? page.screenshot({ path: `${SHOTS}/held-${name}-${what}.png` }) : null);

    await app.shell.open('sales');
    await page.waitForFunction(() => /^মোট ২৪৪টি বিল$/.test(document.querySelector('.list-count')?.textContent ?? ''));
    await content.search('GMS-0012');
    await content.row('GMS-0012').first().waitFor();
    assert.match(await content.count(), /^১টি বিল মিলেছে · মোট ২৪৪/);
    await shot('found');

    await content.rowAction('GMS-0012', 'এডিট');
    await modal.waitOpen();
    assert.equal(await modal.field('invoice').inputValue(), 'GMS-0012');
    await modal.field('note').fill('পুরনো বিল ঠিক করা');
    await modal.save();
    await modal.waitClosed();
    // The form closes before its save's reply: the host is asked until the save is in.
    const storedWhen = async (ok) => {
      for (let i = 0; i < 100; i++) {
        const doc = await hostState(app.origin);
        if (ok(doc)) return doc;
        await new Promise((r) => setTimeout(r, 100));
      }
      return hostState(app.origin);
    };
    const stored = (await storedWhen((d) => d.sales.find((s) => s.id === 'OS-12').note)).sales.find((s) => s.id === 'OS-12');
    assert.equal(stored.note, 'পুরনো বিল ঠিক করা');
    assert.equal(stored.invoice, 'GMS-0012');
    await content.row('GMS-0012').first().waitFor();

    // An exchange: one piece of the second line of GMS-0010 came back before.
    await app.shell.action('+ নতুন বিক্রয় / POS').click();
    await modal.waitOpen();
    await counter.scan('GM-003');
    await counter.exchange('GMS-0010');
    const sold = await page.locator('#exchangeItems tbody tr').evaluateAll((trs) => trs.map((tr) => tr.cells[2].innerText.trim()));
    assert.deepEqual(sold, ['২', '১ (ফেরত ১)']);
    await counter.returnInput(0).fill('1');
    await shot('exchange');
    await modal.save();
    await modal.waitClosed();
    const doc = await storedWhen((d) => d.returns.filter((r) => r.saleId === 'OS-10').length > 1);
    const back = doc.returns.filter((r) => r.saleId === 'OS-10');
    assert.equal(back.length, 2, 'the earlier return and the exchange\'s');
    const sale = doc.sales.find((s) => s.id === back.find((r) => r.exchangeSaleId).exchangeSaleId);
    assert.equal(sale.exchangeInvoice, 'GMS-0010');
    assert.deepEqual(app.errors, []);
  });
}
