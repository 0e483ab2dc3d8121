import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { restoreFileParts } from '../../web/src/storage/host.js';
import { scanBackup, splitLayout } from '../../web/src/storage/backup-scan.js';

// What the page benchmarks against the real host share: their options, a median, sizes in MiB,
// a signed-in page of the app, and a POST from node.

/** The value after --name on the command line, or dflt. */
export const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`;

/** A new page of the app in `context`, signed in (every confirm accepted). */
export async function signedInPage(context, origin) {
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept().catch(() => {}));
  await page.goto(`${origin}/`);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 120000 });
  await page.evaluate(() => sessionStorage.setItem('ravik_garments_shop_session_v1', '1'));
  await page.reload();
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 120000 });
  return page;
}

// A POST from node; a keep-alive connection the host closed meanwhile (the body never reached
// it) is tried once more on a new one.
export async function post(origin, path, body, type = 'application/json', again = true) {
  let res;
  try {
    res = await fetch(`${origin}${path}`, { method: 'POST', headers: { 'Content-Type': type }, body });
  } catch (err) {
    if (again && ['EPIPE', 'ECONNRESET', 'UND_ERR_SOCKET'].includes(err.cause?.code)) return post(origin, path, body, type, false);
    throw err;
  }
  const text = await res.text();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text.trim()}`);
  return JSON.parse(text);
}

/** Posts the shop's distinct pictures as the page does before a restore; gives a copy of doc
 *  whose products name the stored pictures by their addresses. */
export async function postPictures(origin, doc) {
  const addresses = new Map();
  const copy = { ...doc, products: [] };
  for (const p of doc.products) {
    if (p.photo && !addresses.has(p.photo)) {
      const bytes = Buffer.from(p.photo.slice(p.photo.indexOf(',') + 1), 'base64');
      addresses.set(p.photo, (await post(origin, '/api/pictures', bytes, 'image/webp')).url);
    }
    copy.products.push(p.photo ? { ...p, photo: addresses.get(p.photo) } : p);
  }
  return copy;
}

// The host's share of a restore: the pictures and the parts of the backup file at `path` posted
// from node, as the page sends them.
export async function restoreFromNode(origin, path, doc) {
  const t0 = performance.now();
  const copy = await postPictures(origin, doc);
  const t1 = performance.now();
  let build = 0;
  let t = performance.now();
  const bytes = new Uint8Array(readFileSync(path));
  const { head, lists } = splitLayout(bytes, scanBackup(bytes));
  head.products = copy.products;
  for await (const { blob } of restoreFileParts(bytes, head, lists, `bench-${Date.now()}`, () => [])) {
    const body = Buffer.from(await blob.arrayBuffer());
    build += performance.now() - t;
    await post(origin, '/api/changes', body);
    t = performance.now();
  }
  return { ms: performance.now() - t0, pictures: t1 - t0, build, parts: performance.now() - t1 - build };
}
