// Document size and save time of a growing shop, with its photos stored as the picture module
// stores them (scaled and re-encoded) side by side with the same shop whose photos were stored
// as the file reader reads them.
//
//   make build && scripts/isolated node bench/save-size/run.mjs [--distinct N] [--runs N]
//
// Phone photos (4000 x 3000 JPEG of about 3 MB) are drawn in Debian's Chromium; each goes
// through pictureToDataURL there (its time is reported too). The shops are 1, 5 and 10 years at
// 50 bills a day with 200 products, each with a photo (N distinct photos, cycled; default 20),
// and for reference the same shops without photos.
// A save is timed as the browser's persist does it: JSON.stringify of the whole document, then a
// POST to the real host binary (started by the e2e harness in a temporary data directory),
// answered after the host has written state.json. Each save is the median of --runs (default 3).
// Only stored saves are timed: a document the host refuses (over the limit) shows its answer and
// no time, since a refusal writes nothing.
import { build } from 'esbuild';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { startHost, ROOT } from '../../e2e/lib/host.js';
import { installPictureMaker } from '../../e2e/lib/pictures.js';
import { makeShop, documentBytes } from './shop.js';

const LIMIT = 26214400;
const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const DISTINCT = arg('distinct', 20);
const RUNS = arg('runs', 3);
const YEARS = [1, 5, 10];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (n) => `${(n / 1048576).toFixed(1)} MiB`;

async function photos() {
  const out = await build({
    entryPoints: [join(ROOT, 'web/src/ui/picture.js')],
    bundle: true, format: 'iife', globalName: 'pictureKit', write: false, logLevel: 'error',
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: out.outputFiles[0].text });
    await installPictureMaker(page);
    const list = [];
    for (let i = 0; i < DISTINCT; i++) {
      list.push(await page.evaluate(async (seed) => {
        const blob = await window.makeTestPicture({ width: 4000, height: 3000, type: 'image/jpeg', quality: 0.9, photo: true, seed });
        const file = new File([blob], `photo-${seed}.jpg`, { type: 'image/jpeg' });
        const asRead = await new Promise((resolve) => {
          const r = new FileReader();
          r.onload = () => resolve(r.result);
          r.readAsDataURL(file);
        });
        const t0 = performance.now();
        const stored = await window.pictureKit.pictureToDataURL(file, window.pictureKit.PHOTO_LIMITS);
        return { fileSize: file.size, asRead, stored, ms: performance.now() - t0 };
      }, i + 1));
      process.stderr.write(`photo ${i + 1}/${DISTINCT}\r`);
    }
    return list;
  } finally {
    await browser.close();
  }
}

async function save(host, doc) {
  const serialise = [];
  const post = [];
  let answer = '';
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    let text;
    try {
      text = JSON.stringify(doc);
    } catch (e) {
      return { answer: `not serialisable (${e.message})`, serialise: performance.now() - t0 };
    }
    const t1 = performance.now();
    serialise.push(t1 - t0);
    try {
      const res = await fetch(`${host.origin}/api/state`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: text, cache: 'no-store',
      });
      await res.text();
      const t2 = performance.now();
      answer = res.ok ? `${res.status} stored` : `${res.status} refused`;
      if (res.ok && statSync(host.file('state.json')).size !== Buffer.byteLength(text)) {
        answer += ' (size differs!)';
        process.exitCode = 1;
      } else if (res.ok) {
        post.push(t2 - t1);
      }
    } catch (e) {
      answer = `failed: ${e.cause?.code || e.message}`;
    }
  }
  return { answer, serialise: median(serialise), post: post.length ? median(post) : undefined };
}

const pics = await photos();
const stored = pics.map((p) => p.stored);
const asRead = pics.map((p) => p.asRead);
const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

console.log(`Photos: ${DISTINCT} distinct 4000 x 3000 JPEGs, file ${mb(avg(pics.map((p) => p.fileSize)))} on average`);
console.log(`  data URL as read:      ${(avg(asRead.map((s) => s.length)) / 1024).toFixed(0)} KiB on average`);
console.log(`  data URL as stored:    ${(avg(stored.map((s) => s.length)) / 1024).toFixed(0)} KiB on average (max ${(Math.max(...stored.map((s) => s.length)) / 1024).toFixed(0)} KiB), ${[...new Set(stored.map((s) => s.slice(5, s.indexOf(';'))))].join(', ')}`);
console.log(`  pictureToDataURL time: ${median(pics.map((p) => p.ms)).toFixed(0)} ms median per photo (Chromium, --disable-gpu)`);
console.log('');

const host = await startHost();
const rows = [];
try {
  for (const years of YEARS) {
    for (const [variant, list] of [['as stored', stored], ['as read', asRead], ['none', ['']]]) {
      const doc = makeShop({ years, photos: list });
      const bytes = documentBytes(doc);
      const r = await save(host, doc);
      rows.push({ years, sales: doc.sales.length, variant, bytes, ...r });
      process.stderr.write(`${years} y ${variant}: ${r.answer}                 \n`);
    }
  }
} finally {
  await host.stop();
}

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
console.log(`Save of the whole document to the host (limit ${LIMIT} bytes = 25 MiB), median of ${RUNS}:`);
console.log(`${pad('shop', 9)}${lpad('sales', 8)}  ${pad('photos', 10)}${lpad('document', 11)}${lpad('of limit', 10)}${lpad('serialise', 11)}${lpad('POST+write', 12)}  host answer`);
for (const r of rows) {
  console.log(`${pad(`${r.years} year${r.years > 1 ? 's' : ''}`, 9)}${lpad(r.sales, 8)}  ${pad(r.variant, 10)}${lpad(mb(r.bytes), 11)}${lpad(`${((r.bytes / LIMIT) * 100).toFixed(0)} %`, 10)}${lpad(`${r.serialise.toFixed(0)} ms`, 11)}${lpad(r.post === undefined ? '—' : `${r.post.toFixed(0)} ms`, 12)}  ${r.answer}`);
}

// What fits, from the measured documents: the size of a bill, of the shop without bills, and of
// an average stored photo.
const bare = (y) => rows.find((r) => r.years === y && r.variant === 'none');
const perSale = (bare(10).bytes - bare(1).bytes) / (bare(10).sales - bare(1).sales);
const fixed = bare(1).bytes - perSale * bare(1).sales;
const perPhoto = avg(stored.map((s) => s.length + 2)) - 2; // the photo text replaces ""
console.log('');
console.log(`A bill takes ${perSale.toFixed(0)} bytes; a stored photo ${(perPhoto / 1024).toFixed(0)} KiB; the shop without bills or photos ${(fixed / 1024).toFixed(0)} KiB.`);
console.log(`Without photos the limit is reached after ${Math.floor((LIMIT - fixed) / perSale)} bills (${((LIMIT - fixed) / perSale / 50 / 365).toFixed(1)} years at 50 a day).`);
for (const y of YEARS) {
  const room = LIMIT - fixed - perSale * y * 365 * 50;
  const n = Math.floor(room / perPhoto);
  const each = room > 0 ? `; 200 photos fit if each takes at most ${Math.floor(room / 200 / 1024)} KiB` : '';
  console.log(`Beside ${y} year${y > 1 ? 's' : ''} of bills: ${n > 0 ? `${n} stored photos fit` : 'no room for any photo'} (as read: ${Math.max(0, Math.floor(room / avg(asRead.map((x) => x.length))))})${each}.`);
}
