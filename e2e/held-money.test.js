// A page that holds only the last 90 days of a two-year shop, against the real host: a report
// period of last year, a statement spanning the years and a day of last year, read from the
// host's records, and the backup file with every record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openApp } from './lib/index.js';
import { today } from '../web/src/ui/format.js';
import { dayOf } from '../web/test/old-shop.js';
import { moneyShop, OLD_BACK } from '../web/test/old-shop-money.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const TODAY = today();
const SHOTS = join(tmpdir(), 'garments-shop-held-money');
mkdirSync(SHOTS, { recursive: true });

const PHONE = { viewport: { width: 390, height: 844 }, contextOptions: { hasTouch: true, isMobile: true } };

for (const [name, options] of [['1200', { contextOptions: { acceptDownloads: true } }], ['390', PHONE]]) {
  test(`holding 90 days (${name} px): a report period of last year and a statement spanning the years`, async (t) => {
    const app = await openApp(browser, { signIn: true, state: moneyShop(TODAY), ...options });
    t.after(() => app.close());
    const { page } = app;
    await page.evaluate((from) => window.dispatchEvent(new CustomEvent('gs:hold-from', { detail: from })), dayOf(TODAY, 90));
    const queries = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/query')) queries.push(r.postDataJSON()); });

    await app.shell.open('reports');
    await page.getByRole('button', { name: 'নির্দিষ্ট সময়' }).click();
    await page.locator('[name="periodFrom"]').fill(dayOf(TODAY, 420));
    await page.locator('[name="periodTo"]').fill(dayOf(TODAY, 391));
    await page.locator('[name="periodTo"]').dispatchEvent('change');
    await page.locator('#content .stat').first().waitFor();
    // The hand-worked figures of that month of last year (web/test/held-money.test.js).
    const stats = await app.content.stats();
    assert.deepEqual(stats.map((s) => s.value), ['৳ ২৯,৯২০', '৳ ১,২৪০', '৳ ২৮,৬৮০', '৳ ৭,২০০']);
    assert.deepEqual((await app.content.rows()).slice(0, 9).map((r) => r[1]),
      ['৳ ২৮,২০০', '৳ ১,২০০', '৳ ৬২০', '৳ ২৮,৭৮০', '৳ ০', '৳ ১৯,২৬০', '৳ ৭২০', '৳ ১,৫০০', '৳ ৫,৫০০']);
    assert.ok(queries.some((q) => q.list === 'sales'), 'the period\'s bills were asked of the host');
    await page.screenshot({ path: join(SHOTS, `report-${name}.png`) });

    await app.shell.open('customers');
    await app.content.rowAction('পুরনো ক্রেতা', 'স্টেটমেন্ট');
    await page.locator('#statementBalance').waitFor();
    assert.match(await page.locator('#statementBalance').innerText(), /বাকি ৳ ৪০০/);
    const rows = await app.content.rows();
    // The opening line, the customer's bills of the first year, the bill left due, the return, the bKash payment.
    const old = moneyShop(TODAY);
    const own = (r) => r.customerId === 'C-3' || r.partyId === 'C-3';
    assert.equal(rows.length, 1 + old.sales.filter((s) => own(s) && s.status !== 'বাতিল').length
      + old.returns.filter(own).length + old.payments.filter(own).length);
    assert.deepEqual(rows.slice(-2).map((r) => r.slice(2)), [['পেমেন্ট (বিকাশ)', '', '৳ ৭০০', '৳ ১,০২০'], ['রিটার্ন: পুরুষদের টি-শার্ট', '', '৳ ৬২০', '৳ ৪০০']]);
    await page.screenshot({ path: join(SHOTS, `statement-${name}.png`) });

    if (name === '1200') {
      // A day of last year: a bill paid in cash, one paid 1,000 of 2,720, 100 collected in cash and
      // 700 by bKash, 4,000 paid to the supplier.
      await app.shell.open('dayend');
      await page.locator('[name="dayEndDate"]').fill(dayOf(TODAY, OLD_BACK));
      await page.waitForFunction(() => document.querySelector('[data-fig="expected"]')?.textContent === '৳ -১৮০');
      const card = (title) => page.locator('#content .card', { has: page.locator(`h3:text-is("${title}")`) })
        .locator('.reportline').evaluateAll((ls) => ls.map((l) => [l.children[0].textContent, l.children[1].textContent]));
      assert.deepEqual(await card('টাকা এসেছে'), [['বিক্রয়ে পরিশোধ · ক্যাশ', '৳ ৩,৭২০'], ['বাকি আদায় · ক্যাশ', '৳ ১০০'],
        ['বাকি আদায় · বিকাশ', '৳ ৭০০'], ['মোট ক্যাশ', '৳ ৩,৮২০'], ['মোট বিকাশ', '৳ ৭০০']]);
      assert.deepEqual(await card('টাকা গেছে'), [['সাপ্লায়ার পেমেন্ট · ক্যাশ', '৳ ৪,০০০'], ['মোট ক্যাশ', '৳ ৪,০০০'], ['মোট বিকাশ', '৳ ০']]);

      // The backup file is the host's shop, every record of the two years in it.
      const download = page.waitForEvent('download');
      await page.locator('#backupBtn').click();
      const file = JSON.parse(readFileSync(await (await download).path(), 'utf8'));
      for (const list of ['sales', 'returns', 'payments', 'purchases', 'expenses', 'adjustments']) {
        assert.deepEqual(file[list].map((r) => r.id).sort(), old[list].map((r) => r.id).sort(), list);
      }
    }
    assert.deepEqual(app.errors, []);
  });
}
