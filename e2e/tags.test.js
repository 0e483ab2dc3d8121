// Price tags in the real browser against the real host: barcodes given to variants without one,
// tags printed to PDF by Chromium on every label stock, each printed barcode rasterised and read
// back by an independent decoder, the numbers scanned back into the counter, a duplicate refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdirSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { launchBrowser, openApp } from './lib/index.js';
import { decodeLabels } from './lib/tags.js';

const OUT = join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(OUT, { recursive: true });

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// Every window of the context counts its print() calls instead of opening the print dialog.
const countPrints = (context) => context.addInitScript(() => {
  window.printed = 0;
  window.print = () => { window.printed++; };
});

// The EAN-13 check digit worked out here, apart from the application's own.
function eanValid(code) {
  if (!/^\d{13}$/.test(code)) return false;
  const sum = [...code.slice(0, 12)].reduce((t, d, i) => t + Number(d) * (i % 2 ? 3 : 1), 0);
  return (10 - (sum % 10)) % 10 === Number(code[12]);
}

// The demo shop with a second variant of the shirt without a barcode and a panjabi carrying its
// maker's UPC-A number.
function shop() {
  return import('../web/src/state.js').then(({ seed }) => {
    const doc = seed();
    doc.products[1] = { ...doc.products[0], id: 'P-7', code: 'GM-007', barcode: '', size: 'XL', color: 'সাদা' };
    doc.products[2].barcode = '036000291452';
    return doc;
  });
}

const tagDialog = (app) => app.page.locator('#modal .tags-form');

// Prints the open tag dialog and resolves to the tag window's PDF (its own page size).
async function printPDF(app) {
  const popupP = app.page.waitForEvent('popup');
  await app.modal.save();
  const popup = await popupP;
  await popup.waitForFunction(() => window.printed === 1);
  const pdf = await popup.pdf({ preferCSSPageSize: true, printBackground: true });
  await popup.close();
  return pdf;
}

test('tags of three variants on every label stock read back to their barcodes; a generated one is a right EAN-13; scanned at the counter', async (t) => {
  const app = await openApp(browser, { signIn: true, state: await shop(), beforeLoad: countPrints });
  t.after(() => app.close());
  const { page } = app;

  // The label stock chosen in settings is the dialog's default.
  await app.shell.open('settings');
  await page.locator('#settingsForm [name="tagLayout"]').selectOption('roll-50x30');
  await page.locator('#settingsForm button[type="submit"]').click();
  await app.waitStored((d) => d.settings.tagLayout === 'roll-50x30');

  await app.shell.open('products');
  await app.shell.action('ট্যাগ প্রিন্ট').click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.field('layout').inputValue(), 'roll-50x30');
  for (const code of ['GM-001', 'GM-007', 'GM-003']) {
    await page.locator('#tagSearch').fill(code);
    await page.locator('#tagSearch').press('Enter');
  }
  await page.locator('#tagLines input[data-line="1"]').fill('২');
  assert.equal(await page.locator('#tagSum').textContent(), 'মোট ৪টি ট্যাগ');
  // The variant without a barcode stops the print until it has one.
  await app.modal.save();
  assert.match(await app.counter.message(), /^পুরুষদের ফুলহাতা শার্ট: বারকোড নেই/);
  await tagDialog(app).getByRole('button', { name: 'বারকোড দিন' }).click();
  const doc = await app.waitStored((d) => d.products.find((p) => p.id === 'P-7').barcode !== '');
  const generated = doc.products.find((p) => p.id === 'P-7').barcode;
  assert.match(generated, /^2\d{12}$/);
  assert.ok(eanValid(generated), `${generated}: check digit`);
  assert.equal(doc.products.find((p) => p.id === 'P-1').barcode, '100001', 'a barcode it had is kept as it is');

  const want = ['100001', generated, generated, '036000291452'];
  for (const layout of ['a4-3x8', 'a4-4x10', 'roll-38x25', 'roll-50x30']) {
    if (!(await app.modal.isOpen())) {
      await app.shell.action('ট্যাগ প্রিন্ট').click();
      await app.modal.waitOpen();
      for (const code of ['GM-001', 'GM-007', 'GM-007', 'GM-003']) {
        await page.locator('#tagSearch').fill(code);
        await page.locator('#tagSearch').press('Enter');
      }
    }
    await app.modal.fill({ layout });
    const pdf = await printPDF(app);
    await app.modal.waitClosed();
    writeFileSync(join(OUT, `tags-${layout}.pdf`), pdf);
    const { codes, pages } = await decodeLabels(pdf, layout, want.length);
    assert.deepEqual(codes, want, `${layout}: every printed barcode reads back`);
    assert.equal(pages.length, layout.startsWith('roll') ? 4 : 1, `${layout}: pages`);
  }
  // Pictures of a sheet and of a roll label, to look at.
  execFileSync('pdftoppm', ['-png', '-r', '110', '-f', '1', '-l', '1', join(OUT, 'tags-a4-3x8.pdf'), join(OUT, 'tags-sheet')]);
  execFileSync('pdftoppm', ['-png', '-r', '300', '-f', '2', '-l', '2', join(OUT, 'tags-roll-38x25.pdf'), join(OUT, 'tags-roll')]);

  // Each printed number typed as a scanner types it adds its own variant at the counter.
  await app.shell.open('sales');
  await app.shell.action('+ নতুন বিক্রয় / POS').click();
  await app.modal.waitOpen();
  for (const code of ['100001', generated, '036000291452']) await app.counter.scan(code);
  assert.deepEqual((await app.counter.lines()).map(([name, qty, rate]) => [name, qty, rate]), [
    ['পুরুষদের ফুলহাতা শার্ট', '1', '1050'], ['পুরুষদের ফুলহাতা শার্ট', '1', '1050'], ['পাঞ্জাবি', '1', '1450'],
  ]);
  await app.modal.save();
  await app.modal.waitClosed();
  const sold = await app.waitStored((d) => d.sales.length === 3);
  assert.deepEqual(sold.sales[0].items.map((i) => [i.productId, i.size, i.color]), [['P-1', 'L', 'নীল'], ['P-7', 'XL', 'সাদা'], ['P-3', '42', 'সাদা']]);
  assert.deepEqual(app.errors, []);
});

test('a supplier\'s bill prints as many tags as were bought; all products get barcodes at once; a duplicate is refused', async (t) => {
  const app = await openApp(browser, { signIn: true, beforeLoad: countPrints });
  t.after(() => app.close());
  const { page } = app;

  await app.shell.open('products');
  app.answerNextConfirm(true);
  // The demo products all carry a barcode: nothing to give.
  await app.shell.action('সব পণ্যে বারকোড').click();
  assert.equal((await app.waitDialog('সব পণ্যেরই')).message, 'সব পণ্যেরই বারকোড আছে');

  // A new product is offered the shop's next number; another product's number is refused.
  await app.shell.action('+ পণ্য যোগ').click();
  await app.modal.waitOpen();
  const offered = await app.modal.field('barcode').inputValue();
  assert.ok(eanValid(offered) && offered.startsWith('2'), offered);
  await app.modal.fill({ name: 'জিন্স', barcode: '১০০০০৩' });
  await app.modal.save();
  assert.equal(await app.counter.message(), 'এই বারকোড আরেকটি পণ্যে আছে');
  await app.modal.fill({ barcode: '' });
  await app.modal.save();
  await app.modal.waitClosed();
  await app.waitStored((d) => d.products.length === 7 && d.products[0].barcode === '');
  await app.shell.action('সব পণ্যে বারকোড').click();
  await app.waitDialog('বারকোড নেই এমন ১টি পণ্যে');
  const doc = await app.waitStored((d) => d.products[0].barcode !== '');
  assert.ok(eanValid(doc.products[0].barcode), doc.products[0].barcode);

  // The demo bill GMP-0001: 20 shirts bought.
  await app.shell.open('purchases');
  await app.content.rowAction('GMP-0001', 'ট্যাগ');
  await app.modal.waitOpen();
  assert.match(await app.modal.title(), /GMP-0001/);
  assert.equal(await page.locator('#tagLines input[data-line="0"]').inputValue(), '20');
  await app.modal.fill({ layout: 'a4-4x10' });
  const pdf = await printPDF(app);
  const { codes } = await decodeLabels(pdf, 'a4-4x10', 21);
  assert.deepEqual(codes, [...Array(20).fill('100001'), null], 'twenty tags, the rest of the sheet blank');
  assert.deepEqual(app.errors, []);
});
