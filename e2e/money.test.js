// The money in the real browser against the real host: a return bound to its bill, the day-end
// view with its closed day, and a customer's statement with its printout and prepared message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

async function stockOf(app, name) {
  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  return (await app.content.row(name).first().locator('td').nth(5).innerText()).trim();
}

const alertText = (app) => app.page.locator('#modalForm [role="alert"]').innerText();

test('a customer return picks its bill and lines; too many units are refused; the bill is deleted with its return', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('returns');
  await app.shell.action('+ রিটার্ন').click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'নতুন রিটার্ন');
  const find = app.page.locator('#returnFind');
  await find.fill('GMS-0001');
  await find.press('Enter');
  // GMS-0001: 2 shirts at 1050 and a T-shirt at 620, 120 off 2720; its T-shirt came back already.
  const lines = app.page.locator('#returnBill tbody tr');
  await lines.first().waitFor();
  assert.deepEqual(await lines.evaluateAll((rs) => rs.map((r) => [...r.cells].slice(1, 5).map((c) => c.textContent))), [
    ['২', '০', '২', '৳ ১,০০৩.৬৮'],
    ['১', '১', '০', '৳ ৫৯২.৬৫'],
  ]);
  await app.page.locator('#returnBill input[data-pick="1"]').fill('1');
  await app.modal.save();
  assert.equal(await alertText(app), 'ফেরত (পুরুষদের টি-শার্ট): বিক্রি ১, আগে ফেরত ১; সর্বোচ্চ ০');
  await app.page.locator('#returnBill input[data-pick="1"]').fill('0');
  await app.page.locator('#returnBill input[data-pick="0"]').fill('১');
  assert.equal(await app.modal.field('amount').inputValue(), '1003.68');
  await app.modal.fill({ settle: 'বিকাশ', reason: 'সাইজ ছোট' });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.returns.length === 2);
  const r = doc.returns[0];
  assert.deepEqual([r.saleId, r.line, r.productId, r.qty, r.amount, r.settle, r.method, r.partyId, r.cost],
    ['S-1', 0, 'P-1', 1, 1003.68, 'money', 'বিকাশ', 'C-1', 720]);
  assert.equal(await stockOf(app, 'পুরুষদের ফুলহাতা শার্ট'), '৩৭ পিস');

  // The bill goes with the return bound to it, after asking.
  await app.shell.open('sales');
  app.answerNextConfirm(true);
  await app.content.rowAction('GMS-0001', 'ডিলিট');
  await app.waitStored((d) => d.sales.length === 1);
  const after = await app.waitStored((d) => !d.returns.some((x) => x.saleId === 'S-1'));
  assert.deepEqual(after.returns.map((x) => x.id), ['R-1']);
  assert.match(app.dialogs.at(-1).message, /^বিল GMS-0001 \(৳ [^)]+\)-এর সাথে ১টি রিটার্ন যুক্ত আছে/);
  assert.deepEqual(app.errors, []);
});

test('the day-end view of the demo day: money by method, the cash expected, the day closed and listed', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('dayend');
  assert.equal(await app.shell.pageTitle(), 'দিন শেষ হিসাব');
  await app.page.locator('[name="dayEndDate"]').fill('2026-09-26');
  await app.page.locator('#content h3:text-is("ক্যাশ ড্রয়ার")').waitFor();
  await app.page.waitForFunction(() => document.querySelector('[name="dayEndDate"]').value === '2026-09-26'
    && document.querySelector('[data-fig="expected"]').textContent === '৳ ৭,৪৮০');
  const card = (title) => app.page.locator('#content .card', { has: app.page.locator(`h3:text-is("${title}")`) })
    .locator('.reportline').evaluateAll((ls) => ls.map((l) => [l.children[0].textContent, l.children[1].textContent]));
  // Paid with GMS-0001 (2600) and GMS-0002 (5000), PAY-1 (500) collected; R-1 (620) paid back.
  assert.deepEqual(await card('টাকা এসেছে'), [['বিক্রয়ে পরিশোধ · ক্যাশ', '৳ ৭,৬০০'], ['বাকি আদায় · ক্যাশ', '৳ ৫০০'], ['মোট ক্যাশ', '৳ ৮,১০০']]);
  assert.deepEqual(await card('টাকা গেছে'), [['ক্রেতাকে টাকা ফেরত · ক্যাশ', '৳ ৬২০'], ['মোট ক্যাশ', '৳ ৬২০']]);
  await app.page.locator('[name="counted"]').fill('৭৪০০');
  assert.equal(await app.page.locator('[data-fig="difference"]').innerText(), '৳ -৮০');

  const popup = app.page.waitForEvent('popup');
  await app.page.locator('#dayEndRoll').click();
  const sheet = await popup;
  await sheet.waitForLoadState();
  assert.match(await sheet.locator('body').innerText(), /দিন শেষ হিসাব — ২৬ সেপ, ২০২৬[\s\S]*গোনা ক্যাশ\s*৳\s*৭,৪০০[\s\S]*পার্থক্য\s*৳\s*-৮০/);
  assert.equal(await sheet.evaluate(() => document.body.className), 'paper-80mm');
  await sheet.close();

  await app.page.locator('[data-action="close-day"]').click();
  const doc = await app.waitStored((d) => Array.isArray(d.closings) && d.closings.length === 1);
  assert.deepEqual([doc.closings[0].date, doc.closings[0].opening, doc.closings[0].expected, doc.closings[0].counted, doc.closings[0].difference],
    ['2026-09-26', 0, 7480, 7400, -80]);
  await app.reload();
  await app.shell.open('dayend');
  const closed = app.page.locator('#content .card', { has: app.page.locator('h3:text-is("বন্ধ করা দিন")') }).locator('tbody tr[data-id]');
  await closed.first().waitFor();
  assert.deepEqual((await closed.first().locator('td').allInnerTexts()).slice(0, 5), ['২৬ সেপ, ২০২৬', '৳ ০', '৳ ৭,৪৮০', '৳ ৭,৪০০', '৳ -৮০']);
  assert.deepEqual(app.errors, []);
});

test('a customer\'s statement: running balance from the opening balance, a printout and a prepared message', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  // The wholesale customer owed 800 before the shop used the software.
  await app.shell.open('customers');
  await app.content.rowAction('করিম ফ্যাশন হাউস', 'এডিট');
  await app.modal.waitOpen();
  await app.modal.fill({ openingBalance: '৮০০' });
  await app.modal.save();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.customers[1].openingBalance === 800);
  await app.content.rowAction('করিম ফ্যাশন হাউস', 'স্টেটমেন্ট');
  await app.page.locator('#content .statement').waitFor();
  const rows = await app.content.rows();
  assert.deepEqual(rows.map((r) => [r[2], r[3], r[4], r[5]]), [
    ['শুরুর ব্যালান্স', '', '', '৳ ৮০০'],
    ['বিল', '৳ ৭,০০০', '৳ ৫,০০০', '৳ ২,৮০০'],
    ['পেমেন্ট (ক্যাশ)', '', '৳ ৫০০', '৳ ২,৩০০'],
  ]);
  assert.match(await app.page.locator('#statementBalance').innerText(), /বাকি ৳ ২,৩০০/);

  const popup = app.page.waitForEvent('popup');
  await app.page.locator('#statementA4').click();
  const paper = await popup;
  await paper.waitForLoadState();
  assert.match(await paper.locator('body').innerText(), /হিসাব বিবরণী[\s\S]*করিম ফ্যাশন হাউস[\s\S]*মোট বাকি\s*৳\s*২,৩০০/);
  await paper.close();

  // The message page is answered here: nothing leaves the machine.
  await app.context.route('https://wa.me/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: 'ok' }));
  const share = app.page.waitForEvent('popup');
  await app.page.locator('#statementShare').click();
  const message = await share;
  await message.waitForURL(/^https:\/\/wa\.me\//);
  const url = new URL(message.url());
  assert.equal(`${url.origin}${url.pathname}`, 'https://wa.me/8801700000002');
  assert.match(url.searchParams.get('text'), /করিম ফ্যাশন হাউস, আপনার বর্তমান বাকি ৳ ২,৩০০। শেষ পেমেন্ট ৳ ৫০০ \(২৬ সেপ, ২০২৬\)।/);
  await message.close();

  await app.page.locator('#statementBack').click();
  await app.page.locator('#addCustomer').waitFor();
  assert.deepEqual(app.errors.filter((e) => !e.includes('wa.me')), []);
});
