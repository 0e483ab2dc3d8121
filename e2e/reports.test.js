// The dashboard, the report page and the sales CSV download in the real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser, openApp, Content } from './lib/index.js';
import { seed } from '../web/src/state.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The colour that a CSS colour expression resolves to on the page, for comparing card colours.
const resolvedColor = (page, css) => page.evaluate((c) => {
  const probe = document.createElement('span');
  probe.style.color = c;
  document.body.append(probe);
  const out = getComputedStyle(probe).color;
  probe.remove();
  return out;
}, css);

const reportLines = (app, heading) => app.page.locator('#content .card', { has: app.page.locator(`h3:text-is("${heading}")`) })
  .locator('.reportline').evaluateAll((ls) => ls.map((l) => [l.children[0].textContent, l.children[1].textContent]));

const salesCard = (app) => app.page.locator('#content .card', { has: app.page.locator('h3:text-is("বিক্রয় সারাংশ")') });

test('the demo shop\'s report page, all-time: totals, profit in red, money, dues, every sale', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.quick('report');
  await app.page.locator('#csvBtn').waitFor();
  assert.equal(await app.shell.pageTitle(), 'রিপোর্ট');
  await app.page.getByRole('button', { name: 'সব সময়' }).click();
  await app.page.locator('[data-period="all"][aria-pressed="true"]').waitFor();
  const stats = await app.content.stats();
  assert.deepEqual(stats.map((s) => [s.label, s.value, s.sub]), [
    ['মোট বিক্রয়', '৳ ৯,৬০০', 'বাতিল বাদে'],
    ['রিটার্ন', '৳ ৬২০', 'ক্রেতার ফেরত'],
    ['নিট বিক্রয়', '৳ ৮,৯৮০', 'বিক্রয় - রিটার্ন'],
    ['আনুমানিক লাভ', '৳ -১১,২৬০', 'নিট বিক্রয় - VAT - Cost - খরচ - সমন্বয়'],
  ]);
  const profitColor = await app.page.locator('#content .stat .value').nth(3).evaluate((el) => getComputedStyle(el).color);
  // The palette's red, in the lighter tint that figure cards use so that it reads at 4.5:1.
  assert.equal(profitColor, 'rgb(248, 113, 113)');
  assert.notEqual(profitColor, await resolvedColor(app.page, 'var(--green)'));

  assert.deepEqual((await app.content.rows()).map((r) => r.slice(0, 2)), [
    ['বিক্রয়ে আদায়', '৳ ৭,৬০০'], ['বাকি আদায়', '৳ ৫০০'], ['টাকা ফেরত', '৳ ৬২০'], ['মোট আদায় (ফেরত বাদে)', '৳ ৭,৪৮০'],
    ['VAT আদায় (আয় নয়)', '৳ ০'], ['পণ্যের Cost', '৳ ৬,৪৪০'], ['স্টক সমন্বয় (নষ্ট/হারানো, Cost)', '৳ ০'], ['অন্যান্য খরচ', '৳ ১৩,৮০০'],
    ['ক্রয় (সাপ্লায়ার ফেরত বাদে)', '৳ ২৯,৪০০'],
  ]);
  assert.deepEqual(await reportLines(app, 'পাওনা ও দেনা (এখন)'), [
    ['ক্রেতা বাকি', '৳ ১,৫০০'], ['ক্রেতার অগ্রিম', '৳ ০'], ['সাপ্লায়ার বাকি', '৳ ৭,৪০০'], ['সাপ্লায়ারের কাছে অগ্রিম', '৳ ০'],
  ]);
  assert.deepEqual((await new Content(app.page, salesCard(app)).rows()).map((r) => [r[0], r[1], r[3], r[4], r[5]]), [
    ['GMS-0002', '২৬ সেপ, ২০২৬', '৳ ৭,০০০', '৳ ২,০০০', 'সম্পন্ন'],
    ['GMS-0001', '২৬ সেপ, ২০২৬', '৳ ২,৬০০', '৳ ০', 'সম্পন্ন'],
  ]);
  assert.deepEqual(app.errors, []);
});

test('the dashboard with the demo shop, and with nine low products', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  assert.equal(await app.shell.pageTitle(), 'ড্যাশবোর্ড');
  assert.deepEqual((await app.content.stats()).map((s) => [s.label, s.value, s.sub]), [
    ['আজকের বিক্রয়', '৳ ০', '০টি বিল'],
    ['আজকের বাকি', '৳ ০', 'আদায়যোগ্য'],
    ['মোট স্টক', '১৩১', 'পিস/সেট'],
    ['Low Stock', '০', 'পুনরায় ক্রয় প্রয়োজন'],
  ]);
  assert.equal(await app.page.locator('#content .empty').innerText(), 'Low Stock নেই');
  assert.deepEqual((await app.content.rows()).map((r) => [r[0], r[2], r[3]]),
    [['GMS-0002', '৳ ৭,০০০', '৳ ২,০০০'], ['GMS-0001', '৳ ২,৬০০', '৳ ০']]);
  assert.deepEqual(await reportLines(app, 'ক্যাটাগরি সারাংশ'), [
    ['শার্ট', '৩৬ স্টক'], ['টি-শার্ট', '২৫ স্টক'], ['পাঞ্জাবি', '১৪ স্টক'], ['থ্রি-পিস', '২৪ স্টক'], ['শাড়ি', '১২ স্টক'], ['কিডস', '২০ স্টক'],
  ]);

  await app.close(); // one host at a time on the fixed port

  const doc = seed();
  for (let i = 1; i <= 9; i++) {
    doc.products.push({ ...doc.products[0], id: `P-L${i}`, code: `GM-1${i}`, name: `কম স্টক ${i}`, size: 'M', color: 'লাল', openingStock: 2, minStock: 2 });
  }
  const low = await openApp(browser, { signIn: true, state: doc });
  t.after(() => low.close());
  const lowCard = (await low.content.stats())[3];
  assert.deepEqual([lowCard.label, lowCard.value], ['Low Stock', '৯']);
  const notices = await low.page.locator('#content .notice').allInnerTexts();
  assert.deepEqual(notices, [1, 2, 3, 4, 5, 6, 7, 8].map((i) => `⚠️ কম স্টক ${i} · M · লাল — ২ পিস`));
  assert.deepEqual(low.errors, []);
});

test('the sales CSV downloads as garments-shop-sales.csv with the exact bytes', async (t) => {
  const doc = seed();
  doc.sales.unshift({
    id: 'S-q', invoice: 'GMS-0003', date: '2026-09-27', time: '09:05', customerId: '', customer: 'রহিম "ভাই", সিলেট',
    items: [], subtotal: 0, discount: 0, vat: 0, total: 450.5, paid: 0, status: 'বাতিল', note: '',
  });
  const app = await openApp(browser, { signIn: true, state: doc, contextOptions: { acceptDownloads: true } });
  t.after(() => app.close());
  await app.shell.open('reports');
  await app.page.getByRole('button', { name: 'সব সময়' }).click();
  await app.page.locator('[data-period="all"][aria-pressed="true"]').waitFor();
  const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.locator('#csvBtn').click()]);
  assert.equal(download.suggestedFilename(), 'garments-shop-sales.csv');
  const bytes = await readFile(await download.path());
  const c1 = doc.customers[0].name;
  const expected = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from([
    '"Invoice","Date","Time","Customer","Product","Size","Color","Qty","Rate","Total","Paid","Due","Status","Method","Items"',
    '"GMS-0003","2026-09-27","09:05","রহিম ""ভাই"", সিলেট","","","","","","450.5","0","450.5","বাতিল","ক্যাশ","0"',
    `"GMS-0001","2026-09-26","12:20","${c1}","পুরুষদের ফুলহাতা শার্ট","L","নীল","2","1050","2600","2600","0","সম্পন্ন","ক্যাশ","2"`,
    '"GMS-0002","2026-09-26","15:10","করিম ফ্যাশন হাউস","থ্রি-পিস","ফ্রি","মেরুন","4","1850","7000","5000","2000","সম্পন্ন","ক্যাশ","1"',
  ].join('\n'), 'utf8')]);
  assert.equal(bytes.toString('hex'), expected.toString('hex'));
  // The cancelled sale is listed on the page but counted in no figure.
  assert.equal((await app.content.stats())[0].value, '৳ ৯,৬০০');
  assert.equal((await new Content(app.page, salesCard(app)).rows())[0][5], 'বাতিল');

  assert.deepEqual(app.errors, []);
  await app.close(); // one host at a time on the fixed port

  // With no sales, the file holds the byte-order mark and the header row only.
  const empty = await openApp(browser, { signIn: true, state: { ...seed(), sales: [] }, contextOptions: { acceptDownloads: true } });
  t.after(() => empty.close());
  await empty.shell.open('reports');
  await empty.page.getByRole('button', { name: 'সব সময়' }).click();
  await empty.page.locator('[data-period="all"][aria-pressed="true"]').waitFor();
  const [d2] = await Promise.all([empty.page.waitForEvent('download'), empty.page.locator('#csvBtn').click()]);
  assert.equal((await readFile(await d2.path())).toString('utf8'),
    '\uFEFF"Invoice","Date","Time","Customer","Product","Size","Color","Qty","Rate","Total","Paid","Due","Status","Method","Items"');
  assert.deepEqual(empty.errors, []);
});

test('a change of period draws its figures and charts again; the charts follow the theme and print', async (t) => {
  // Sales today, yesterday and earlier this month (when there is an earlier day), and one of last month.
  const day = (n) => new Date(Date.now() - n * 86400000).toISOString().slice(0, 10);
  const today = day(0);
  const monthStart = `${today.slice(0, 8)}01`;
  const lastMonth = new Date(Date.UTC(Number(today.slice(0, 4)), Number(today.slice(5, 7)) - 2, 10)).toISOString().slice(0, 10);
  const doc = seed();
  const [p1, p2] = doc.products;
  const item = (p, qty) => ({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate: p.salePrice, cost: p.purchasePrice });
  const sale = (id, date, items, method) => {
    const total = items.reduce((a, it) => a + it.qty * it.rate, 0);
    return { id, invoice: `GMS-${id}`, date, time: '11:00', customerId: '', customer: 'ক্যাশ/ওয়াক-ইন', items, subtotal: total, discount: 0,
      vat: 0, total, paid: total, status: 'সম্পন্ন', note: '', method };
  };
  doc.sales = [
    sale('T1', today, [item(p1, 2)], 'ক্যাশ'),              // 2 × 1050
    sale('T2', today, [item(p2, 1)], 'বিকাশ'),             // 620
    sale('M1', monthStart, [item(p1, 1)], 'ক্যাশ'),         // 1050, today too on the 1st
    sale('L1', lastMonth, [item(p2, 5)], 'ক্যাশ'),          // 3100
  ];
  doc.returns = [];
  doc.payments = [];
  const app = await openApp(browser, { signIn: true, state: doc });
  t.after(() => app.close());
  await app.shell.open('reports');
  await app.page.locator('[data-period="month"][aria-pressed="true"]').waitFor();
  const monthTotal = 2100 + 620 + 1050;
  const taka = (n) => `৳ ${n.toLocaleString('bn-BD')}`;
  assert.equal((await app.content.stats())[0].value, taka(monthTotal));
  // One bar a day of the month so far, drawn as SVG by the chart library, in the theme's colour.
  const bars = app.page.locator('#chartSales svg .ct-bar');
  assert.equal(await bars.count(), Number(today.slice(8, 10)));
  assert.equal(await bars.first().evaluate((el) => getComputedStyle(el).stroke), 'rgb(139, 92, 246)');
  assert.equal(await app.page.locator('#chartMethods svg .ct-slice-donut').count(), 2);
  assert.ok(await app.page.locator('#chartStyles svg .ct-bar').count() >= 1);
  assert.ok(await app.page.locator('#chartVariants svg .ct-label').count() >= 2);
  await app.page.screenshot({ path: '/tmp/gs-report-month.png', fullPage: true });

  await app.page.getByRole('button', { name: 'আজ', exact: true }).click();
  await app.page.locator('[data-period="today"][aria-pressed="true"]').waitFor();
  const todayTotal = 2100 + 620 + (today === monthStart ? 1050 : 0);
  assert.equal((await app.content.stats())[0].value, taka(todayTotal));
  assert.equal(await app.page.locator('#chartSales svg .ct-bar').count(), 1);

  await app.page.getByRole('button', { name: 'গত মাস' }).click();
  await app.page.locator('[data-period="lastMonth"][aria-pressed="true"]').waitFor();
  assert.equal((await app.content.stats())[0].value, taka(3100));

  // Printed: the charts stay, the period buttons go.
  await app.page.emulateMedia({ media: 'print' });
  assert.equal(await app.page.locator('.period-choices').isVisible(), false);
  assert.equal(await app.page.locator('#chartSales svg').isVisible(), true);
  await app.page.screenshot({ path: '/tmp/gs-report-print.png', fullPage: true });
  await app.page.emulateMedia({ media: 'screen' });
  assert.deepEqual(app.errors, []);
});
