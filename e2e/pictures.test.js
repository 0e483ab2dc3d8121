// Chosen pictures in the real browser: scaling and re-encoding of large pictures, pictures that
// fit stored as read, undecodable files refused, transparency kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { join } from 'node:path';
import { launchBrowser, openApp, hostState } from './lib/index.js';
import { ROOT } from './lib/host.js';
import { installPictureMaker, inspectPicture, makePicture } from './lib/pictures.js';

const BUDGET = 200 * 1024;
const PICTURE_ERROR = 'ছবিটি খোলা যায়নি: ফাইলটি কোনো ছবি নয় বা নষ্ট। অন্য একটি ছবি বেছে নিন।';

let browser;
let kitSource;
before(async () => {
  browser = await launchBrowser();
  const out = await build({
    entryPoints: [join(ROOT, 'web/src/ui/picture.js')],
    bundle: true,
    format: 'iife',
    globalName: 'pictureKit',
    write: false,
    logLevel: 'error',
  });
  kitSource = out.outputFiles[0].text;
});
after(() => browser?.close());

// A blank page with the picture module as window.pictureKit and the test picture maker.
async function kitPage(t) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: kitSource });
  await installPictureMaker(page);
  return page;
}

// Runs pictureToDataURL in the page on a generated picture (or raw text as a file).
// Resolves to { inputSize, readAsIs, result } or { error }.
function choose(page, { picture, text, name, type, limits }) {
  return page.evaluate(async ({ picture, text, name, type, limits }) => {
    const blob = picture ? await window.makeTestPicture(picture) : new Blob([text]);
    const file = new File([blob], name, { type });
    const readAsIs = await new Promise((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.readAsDataURL(file);
    });
    try {
      const result = await window.pictureKit.pictureToDataURL(file, window.pictureKit[limits]);
      return { inputSize: file.size, readAsIs, result };
    } catch (e) {
      return { error: e.message, isError: e instanceof Error };
    }
  }, { picture, text, name, type, limits });
}

const PHONE_PHOTO = { width: 4000, height: 3000, type: 'image/jpeg', quality: 0.9, photo: true };
const TRANSPARENT_LOGO = { width: 800, height: 400, type: 'image/png', transparent: true };
// corner (clear), centre (opaque block), bottom band (half transparent)
const ALPHA_POINTS = [[0, 0], [0.5, 0.5], [0.05, 0.97]];

test('a 3 MB phone photo is scaled to 1024 px and re-encoded as WebP within 200 KB', async (t) => {
  const page = await kitPage(t);
  const r = await choose(page, { picture: PHONE_PHOTO, name: 'photo.jpg', type: 'image/jpeg', limits: 'PHOTO_LIMITS' });
  assert.ok(r.inputSize > 2.5e6 && r.inputSize < 4e6, `fixture is about 3 MB: ${r.inputSize}`);
  assert.match(r.result, /^data:image\/webp;base64,/);
  assert.ok(r.result.length <= BUDGET, `data URL of ${r.result.length} characters`);
  const img = await inspectPicture(page, r.result);
  assert.deepEqual([img.width, img.height], [1024, 768]);
});

test('a phone photo turned by its EXIF orientation is stored upright', async (t) => {
  const page = await kitPage(t);
  const r = await page.evaluate(async (photo) => {
    // An APP1 segment whose only entry is Orientation = 6 (turn 90 degrees clockwise to view).
    const exif = new Uint8Array([0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8,
      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
    const jpeg = new Uint8Array(await (await window.makeTestPicture(photo)).arrayBuffer());
    const file = new File([jpeg.subarray(0, 2), exif, jpeg.subarray(2)], 'turned.jpg', { type: 'image/jpeg' });
    const url = await window.pictureKit.pictureToDataURL(file, window.pictureKit.PHOTO_LIMITS);
    const img = new Image();
    img.src = url;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, PHONE_PHOTO);
  assert.deepEqual(r, [768, 1024]);
});

test('a picture within the pixel limit but over 200 KB is re-encoded at its own size', async (t) => {
  const page = await kitPage(t);
  const picture = { width: 1000, height: 800, type: 'image/png', photo: true };
  const r = await choose(page, { picture, name: 'big.png', type: 'image/png', limits: 'PHOTO_LIMITS' });
  assert.ok(r.inputSize > BUDGET, `fixture over 200 KB: ${r.inputSize}`);
  assert.ok(r.result.length <= BUDGET && r.result.startsWith('data:image/webp;'));
  const img = await inspectPicture(page, r.result);
  assert.deepEqual([img.width, img.height], [1000, 800]);
});

test('a picture that already fits is stored exactly as the file reader reads it', async (t) => {
  const page = await kitPage(t);
  const cases = [
    { picture: { width: 200, height: 200, type: 'image/png' }, name: 'small.png', type: 'image/png', limits: 'PHOTO_LIMITS' },
    { picture: { width: 1024, height: 600, type: 'image/jpeg', quality: 0.8 }, name: 'edge.jpg', type: 'image/jpeg', limits: 'PHOTO_LIMITS' },
    { picture: { width: 512, height: 512, type: 'image/png', transparent: true }, name: 'logo.png', type: 'image/png', limits: 'LOGO_LIMITS' },
  ];
  for (const c of cases) {
    const r = await choose(page, c);
    assert.equal(r.error, undefined, c.name);
    assert.ok(r.result === r.readAsIs, `${c.name} stored as read`);
  }
});

test('a file that is not a decodable picture is refused with the Bengali message', async (t) => {
  const page = await kitPage(t);
  const cases = [
    { text: 'this is not a picture\n', name: 'notes.jpg', type: 'image/jpeg' },
    { text: '', name: 'empty.png', type: 'image/png' },
    { text: '\x89PNG\r\n\x1a\n broken', name: 'broken.png', type: 'image/png' },
  ];
  for (const c of cases) {
    const r = await choose(page, { ...c, limits: 'PHOTO_LIMITS' });
    assert.ok(r.isError, `${c.name} rejects with an Error`);
    assert.equal(r.error, PICTURE_ERROR, c.name);
  }
});

test('a transparent PNG logo keeps its transparency when scaled to 512 px', async (t) => {
  const page = await kitPage(t);
  const r = await choose(page, { picture: TRANSPARENT_LOGO, name: 'logo.png', type: 'image/png', limits: 'LOGO_LIMITS' });
  assert.match(r.result, /^data:image\/webp;base64,/);
  const img = await inspectPicture(page, r.result, ALPHA_POINTS);
  assert.deepEqual([img.width, img.height], [512, 256]);
  assert.equal(img.alpha[0], 0, 'clear corner stays clear');
  assert.equal(img.alpha[1], 255, 'opaque block stays opaque');
  assert.ok(Math.abs(img.alpha[2] - 128) < 16, `half-transparent band: ${img.alpha[2]}`);
});

test('where the browser cannot encode WebP: JPEG for an opaque picture, PNG for a transparent one', async (t) => {
  const page = await kitPage(t);
  // A browser without a WebP encoder answers a WebP request with PNG.
  await page.evaluate(() => {
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
      return toBlob.call(this, cb, type === 'image/webp' ? 'image/png' : type, q);
    };
  });
  const photo = await choose(page, { picture: PHONE_PHOTO, name: 'photo.jpg', type: 'image/jpeg', limits: 'PHOTO_LIMITS' });
  assert.match(photo.result, /^data:image\/jpeg;base64,/);
  assert.ok(photo.result.length <= BUDGET);
  const logo = await choose(page, { picture: TRANSPARENT_LOGO, name: 'logo.png', type: 'image/png', limits: 'LOGO_LIMITS' });
  assert.match(logo.result, /^data:image\/png;base64,/);
  const img = await inspectPicture(page, logo.result, ALPHA_POINTS);
  assert.deepEqual(img.alpha.slice(0, 2), [0, 255]);
});

// ---- through the application, in desktop mode against the real host ----------------------------

// Encoded test pictures as files for the file inputs, made once on a blank page.
let files;
async function testFiles() {
  if (files) return files;
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.setContent('<!doctype html><html><body></body></html>');
    const photos = [];
    for (const seed of [11, 12, 13]) {
      photos.push({ name: `IMG_${seed}.jpg`, mimeType: 'image/jpeg', buffer: await makePicture(page, { ...PHONE_PHOTO, seed }) });
    }
    files = {
      photos,
      smallPng: { name: 'small.png', mimeType: 'image/png', buffer: await makePicture(page, { width: 200, height: 200, type: 'image/png' }) },
      logo: { name: 'logo.png', mimeType: 'image/png', buffer: await makePicture(page, TRANSPARENT_LOGO) },
      notPicture: { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('this is a text file, not a photo\n') },
    };
  } finally {
    await context.close();
  }
  return files;
}

// A stored picture as a data URL: the host keeps pictures beside the records, at their own address.
async function asDataURL(app, value) {
  if (!value || !value.startsWith('/api/pictures/')) return value;
  const res = await fetch(`${app.origin}${value}`);
  assert.equal(res.headers.get('cache-control'), 'public, max-age=31536000, immutable');
  return `data:${res.headers.get('content-type')};base64,${Buffer.from(await res.arrayBuffer()).toString('base64')}`;
}

async function addProduct(app, values) {
  await app.shell.action('+ পণ্য যোগ').click();
  await app.modal.waitOpen();
  await app.modal.fill(values);
  await app.modal.save();
}

test('product photos from the form: a phone photo is stored small, a small PNG as read, thirty photos still save', async (t) => {
  const { photos, smallPng } = await testFiles();
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');

  await addProduct(app, { name: 'ফটো শার্ট', photoFile: photos[0] });
  await app.modal.waitClosed();
  let doc = await app.waitStored((d) => d.products.some((p) => p.name === 'ফটো শার্ট'));
  const address = (await hostState(app.origin)).products.find((p) => p.name === 'ফটো শার্ট').photo;
  assert.match(address, /^\/api\/pictures\/[0-9a-f]{64}$/);
  const photo = await asDataURL(app, address);
  assert.match(photo, /^data:image\/webp;base64,/);
  assert.ok(photo.length <= BUDGET, `stored data URL of ${photo.length} characters`);
  const img = await inspectPicture(app.page, photo);
  assert.deepEqual([img.width, img.height], [1024, 768]);

  await addProduct(app, { name: 'ছোট ছবি', photoFile: smallPng });
  await app.modal.waitClosed();
  doc = await app.waitStored((d) => d.products.some((p) => p.name === 'ছোট ছবি'));
  assert.equal(await asDataURL(app, doc.products.find((p) => p.name === 'ছোট ছবি').photo), `data:image/png;base64,${smallPng.buffer.toString('base64')}`);

  // Thirty more; each is drawn on the page after its save, the store is read at the end.
  const before = doc.products.length;
  const cards = app.page.locator('#content .stock-card');
  for (let i = 1; i <= 30; i++) {
    await addProduct(app, { name: `ভ্যারিয়েন্ট ${i}`, photoFile: photos[i % photos.length] });
    await app.modal.waitClosed();
    // The list counts every product; it draws only the cards in sight.
    await app.page.waitForFunction((t) => document.querySelector('#content .list-count')?.textContent === t,
      `মোট ${new Intl.NumberFormat('bn-BD').format(before + i)}টি পণ্য`);
  }
  doc = await app.waitStored((d) => d.products.length === before + 30);
  assert.equal(doc.products.filter((p) => p.photo).length, 32);
  // Photos repeated on several variants are stored once each.
  assert.ok(new Set((await hostState(app.origin)).products.map((p) => p.photo).filter(Boolean)).size <= photos.length + 1);
  const { databaseBytes } = await (await fetch(`${app.origin}/api/storage`)).json();
  // Each distinct picture once, within its budget; the rest is the records and the tables kept
  // beside them (the lists' search index, the kept figures, the index of dates).
  assert.ok(databaseBytes < (photos.length + 1) * BUDGET + 1.5 * 1048576, `database of ${databaseBytes} bytes with 32 photos`);
  await app.reload();
  await app.shell.open('products');
  // Newest first: every card drawn (the ones in sight and a margin) is one with a photo.
  const drawn = await cards.count();
  assert.ok(drawn > 0);
  assert.equal(await cards.locator('.product-media img').count(), Math.min(drawn, 32));
  assert.deepEqual(app.errors, []);
});

test('a text file chosen as a product photo: the message, the form stays open as typed, nothing is stored', async (t) => {
  const { notPicture } = await testFiles();
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('products');
  await addProduct(app, { name: 'ভুল ফাইল', note: 'লেখা নোট', photoFile: notPicture });
  const dialog = await app.waitDialog(PICTURE_ERROR);
  assert.equal(dialog.message, PICTURE_ERROR);
  assert.ok(await app.modal.isOpen(), 'the form stays open');
  const values = await app.modal.values();
  assert.equal(values.name, 'ভুল ফাইল');
  assert.equal(values.note, 'লেখা নোট');
  assert.equal(await app.storedState(), null, 'nothing was written');
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('#content .stock-card').length), 6);
});

test('a transparent PNG logo is stored scaled to 512 px with its transparency', async (t) => {
  const { logo } = await testFiles();
  const app = await openApp(browser, { signIn: true });
  t.after(() => app.close());
  await app.shell.open('settings');
  await app.page.locator('#content input[name="logoFile"]').setInputFiles(logo);
  await app.page.locator('#content').getByRole('button', { name: 'সেটিংস সংরক্ষণ' }).click();
  const doc = await app.waitStored((d) => d.settings.logo);
  const stored = await asDataURL(app, doc.settings.logo);
  assert.match(stored, /^data:image\/webp;base64,/);
  const img = await inspectPicture(app.page, stored, ALPHA_POINTS);
  assert.deepEqual([img.width, img.height], [512, 256]);
  assert.deepEqual(img.alpha.slice(0, 2), [0, 255]);
  assert.equal(await app.pictureOf(await app.page.locator('#brandLogo').getAttribute('src')), stored);
});
