// Products and stock in the real browser against the real host: a product with its photo on its
// card and in the stock table, edits that keep the photo, deletion that leaves the sales alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openApp } from './lib/index.js';
import { ROOT } from './lib/host.js';

// A small PNG that fits the photo limits, so it is stored exactly as the file reader reads it.
const PHOTO = join(ROOT, 'web/images/brand-icon-192.png');
const PHOTO_URL = `data:image/png;base64,${readFileSync(PHOTO).toString('base64')}`;

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const card = (app, name) => app.page.locator('#content .stock-card').filter({ hasText: name });

test('a new product with a photo shows on its card and in the stock table, low at its minimum', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');
  await app.shell.action('+ পণ্য যোগ').click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'নতুন পণ্য');
  assert.equal((await app.modal.values()).code, 'GM-007');
  await app.modal.fill({
    name: '  লিনেন শার্ট ', category: 'শার্ট', brand: '', fabric: 'লিনেন', size: 'XL', color: 'অফ-হোয়াইট',
    unit: 'পিস', openingStock: 5, minStock: 5, purchasePrice: 900, salePrice: 1400, photoFile: PHOTO,
  });
  await app.modal.save();
  await app.modal.waitClosed();
  const doc = await app.waitStored((d) => d.products.length === 7);
  const p = doc.products[0];
  assert.equal(p.name, 'লিনেন শার্ট');
  assert.equal(p.photo, PHOTO_URL);
  assert.deepEqual([p.openingStock, p.minStock, p.salePrice], [5, 5, 1400]);

  const c = card(app, 'লিনেন শার্ট');
  // The page is drawn when the host's reply is in, which may come after the stored copy is read.
  await app.page.waitForFunction(() => document.querySelector('#content .stock-card b')?.textContent === 'লিনেন শার্ট', null, { timeout: 5000 }).catch(() => {});
  assert.equal(await app.page.locator('#content .stock-card b').first().textContent(), 'লিনেন শার্ট', 'the new product stands first');
  assert.equal(await c.getAttribute('class'), 'stock-card low');
  assert.equal(await app.pictureOf(await c.locator('.product-media img').getAttribute('src')), PHOTO_URL);
  assert.ok(await c.locator('.product-media img').evaluate((img) => img.complete && img.naturalWidth === 192), 'the photo shows');
  assert.deepEqual(await c.locator('.small').allTextContents(), ['GM-007 · শার্ট · পুরুষ', '— · লিনেন']);
  assert.deepEqual(await c.locator('.tag').allTextContents(), ['সাইজ XL', 'অফ-হোয়াইট']);
  assert.deepEqual(await c.locator('.reportline b').allTextContents(), ['৫ পিস', '৳ ১,৪০০']);
  assert.equal(await app.page.locator('#content .stock-card.low').count(), 1);

  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  assert.deepEqual((await app.content.rows())[0], ['GM-007', 'লিনেন শার্ট', 'শার্ট', 'XL', 'অফ-হোয়াইট', '৫ পিস', '৫', '৳ ৯০০', '৳ ১,৪০০', 'Low Stock']);
  assert.equal(await app.content.row('লিনেন শার্ট').locator('.tag').getAttribute('class'), 'tag bad');

  // An edit without a file keeps the photo; one more in stock leaves the low state.
  await app.shell.open('products');
  await c.getByRole('button', { name: 'এডিট' }).click();
  await app.modal.waitOpen();
  assert.equal(await app.modal.title(), 'পণ্য এডিট');
  await app.modal.fill({ openingStock: 6 });
  await app.modal.save();
  await app.modal.waitClosed();
  const edited = await app.waitStored((d) => d.products[0].openingStock === 6);
  assert.equal(edited.products[0].photo, PHOTO_URL);
  assert.equal(edited.products.length, 7);

  await app.reload();
  await app.shell.open('products');
  assert.equal(await card(app, 'লিনেন শার্ট').getAttribute('class'), 'stock-card');
  assert.equal(await app.pictureOf(await card(app, 'লিনেন শার্ট').locator('.product-media img').getAttribute('src')), PHOTO_URL);
  await app.shell.open('stock');
  await app.page.getByRole('button', { name: 'ভ্যারিয়েন্ট অনুযায়ী' }).click();
  assert.equal((await app.content.rows())[0][9], 'স্বাভাবিক');
  assert.deepEqual(app.errors, []);
});

test('deleting a product asks first and leaves its sales with their copied names', async (t) => {
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');
  app.answerNextConfirm(false);
  await card(app, 'পুরুষদের ফুলহাতা শার্ট').getByRole('button', { name: 'ডিলিট' }).click();
  await app.waitDialog('পণ্য "পুরুষদের ফুলহাতা শার্ট · L · নীল" ডিলিট করবেন?');
  assert.equal(await app.page.locator('#content .stock-card').count(), 6);
  await card(app, 'পুরুষদের ফুলহাতা শার্ট').getByRole('button', { name: 'ডিলিট' }).click();
  await app.page.waitForFunction(() => document.querySelectorAll('#content .stock-card').length === 5);
  const doc = await app.waitStored((d) => d.products.length === 5);
  assert.equal(doc.sales[0].items[0].name, 'পুরুষদের ফুলহাতা শার্ট');

  await app.shell.open('sales');
  assert.deepEqual((await app.content.row('GMS-0001').locator('td').allInnerTexts()).slice(3, 6), ['পুরুষদের ফুলহাতা শার্ট', 'L / নীল', '২টি / ৩']);
  // Its purchase shows the copied name, and no size or colour any more.
  await app.shell.open('purchases');
  assert.deepEqual((await app.content.row('GMP-0001').locator('td').allInnerTexts()).slice(2, 4), ['পুরুষদের ফুলহাতা শার্ট', '/']);
  assert.deepEqual(app.errors, []);
});
