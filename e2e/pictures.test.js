// Chosen pictures in the real browser: scaling and re-encoding of large pictures, pictures that
// fit stored as read, undecodable files refused, transparency kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { join } from 'node:path';
import { launchBrowser } from './lib/index.js';
import { ROOT } from './lib/host.js';
import { installPictureMaker, inspectPicture } from './lib/pictures.js';

const BUDGET = 200 * 1024;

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
    assert.equal(r.error, 'ছবিটি খোলা যায়নি: ফাইলটি কোনো ছবি নয় বা নষ্ট। অন্য একটি ছবি বেছে নিন।', c.name);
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
