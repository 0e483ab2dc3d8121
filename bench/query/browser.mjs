// Browser mode: a list's question on a 3-year shop answered by IndexedDB in Chromium (the query's
// stored form: a search or a page in order through the list's digests, a date range through the
// date index) beside the page's evaluator over the same records in memory, in one page, one run;
// then the start's read of the shop: whole, and the dated lists from 90 days back.
// Each figure: the first answer and the median of --runs after it. With --ref DIR (a checkout of
// another revision, e.g. `git worktree add /tmp/ref main`), its modules answer the same questions
// from an origin of their own (a database of their own) in the same run, printed first.
//
//   scripts/isolated node bench/query/browser.mjs [--years 3] [--runs 5] [--ref DIR]
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';
import { ROOT } from '../../e2e/lib/host.js';
import { arg } from '../store-page/common.mjs';

const YEARS = Number(arg('years', 3));
const RUNS = Number(arg('runs', 5));
const REF = arg('ref', '');

// The page's modules as they are in the tree, from an origin of their own (browser mode).
const PAGE = `<!doctype html><meta charset="utf-8"><script type="module">
import { busyShop } from '/bench/save-size/shop.js';
import { webSave, idbAdapter, readDocument } from '/web/src/storage/idb.js';
import { LISTS, answer, sortedOrder, storedForm } from '/web/src/query.js';
window.run = async (runs) => {
  const doc = busyShop(${YEARS});
  const sales = doc.sales;
  let t = performance.now();
  await webSave(doc);
  const saved = performance.now() - t;
  const month = sales[Math.floor(sales.length / 3)].date.slice(0, 7);
  const questions = [
    ['search of two words', { text: sales[100].items[0].name.split(' ')[0] + ' ' + sales[100].items[0].color, limit: 50 }],
    ['bill number in full', { text: sales[Math.floor(sales.length / 2)].invoice, limit: 50 }],
    ['a month (' + month + '), newest first', { filters: { from: month + '-01', to: month + '-31' }, limit: 50 }],
    ['page of 50 at offset ' + (sales.length - 5000), { offset: sales.length - 5000, limit: 50 }],
  ];
  const decl = LISTS.sales;
  let order = null;
  const memory = (q) => {
    if (!order) order = sortedOrder(sales, decl.sort[decl.order], doc);
    const pos = answer('sales', decl, sales, q, doc, order, 1);
    const from = q.offset || 0;
    return { count: pos.length, ids: Array.from(pos.slice(from, from + q.limit), (i) => sales[i].id) };
  };
  const idb = async (q) => {
    const a = await idbAdapter.query('sales', storedForm('sales', q, doc));
    return { count: a.count, ids: a.records.map((r) => r.id) };
  };
  const time = async (fn) => { const t0 = performance.now(); const out = await fn(); return [performance.now() - t0, out]; };
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const rows = [];
  for (const [name, q] of questions) {
    const [idbFirst, a] = await time(() => idb(q));
    const [memFirst, b] = await time(() => memory(q));
    if (a.count !== b.count || a.ids.join() !== b.ids.join()) throw new Error(name + ': IndexedDB ' + a.count + ', memory ' + b.count);
    const it = [];
    const mt = [];
    for (let k = 0; k < runs; k++) { it.push((await time(() => idb(q)))[0]); mt.push((await time(() => memory(q)))[0]); }
    rows.push([name, b.count, idbFirst, median(it), memFirst, median(mt)]);
  }
  // The start's read: the shop whole, and from 90 days before its newest bill (the dated lists
  // through the date index; a tree that cannot read from a date reads it whole, said so).
  const newest = sales.reduce((m, r) => (r.date > m ? r.date : m), '');
  const since = new Date(Date.parse(newest) - 90 * 86400000).toISOString().slice(0, 10);
  const dated = ['sales', 'purchases', 'returns', 'payments', 'expenses', 'adjustments'];
  const counted = (d) => dated.reduce((n, list) => n + (d[list] || []).length, 0);
  const reads = [];
  for (const [name, options] of [['read whole', {}], ['read from ' + since, { since, dated }]]) {
    const [first, a] = await time(() => readDocument(options));
    const ts = [];
    for (let k = 0; k < runs; k++) ts.push((await time(() => readDocument(options)))[0]);
    reads.push([name + (options.since && a.since !== since ? ' (read whole: no date read here)' : ''), counted(a.doc), first, median(ts)]);
  }
  return { sales: sales.length, saved, rows, reads };
};
window.ready = true;
</script>`;

// Serves the page and the modules of the tree at root from an origin of its own.
async function serve(root) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (path === '/') { res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end(PAGE); return; }
    const file = join(root, path);
    if ((!path.startsWith('/web/src/') && !path.startsWith('/bench/')) || !existsSync(file)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  return server;
}

async function measure(browser, root) {
  const server = await serve(root);
  const page = await browser.newPage();
  try {
    page.on('pageerror', (e) => console.error('page:', e.message));
    await page.goto(`http://127.0.0.2:${server.address().port}/`);
    await page.waitForFunction(() => window.ready === true);
    return await page.evaluate((runs) => window.run(runs), RUNS);
  } finally {
    await page.close();
    server.close();
  }
}

function print(title, { sales, saved, rows, reads }) {
  const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`;
  console.log(`${title}: ${YEARS} years, ${sales} sales; stored in IndexedDB in ${(saved / 1000).toFixed(1)} s`);
  console.log('question                               answers   IndexedDB first   IndexedDB median   memory first   memory median');
  for (const [name, count, f, m, mf, mm] of rows) {
    console.log(`${name.padEnd(38)} ${String(count).padStart(7)}   ${ms(f).padStart(15)}   ${ms(m).padStart(16)}   ${ms(mf).padStart(12)}   ${ms(mm).padStart(13)}`);
  }
  console.log('start read (IndexedDB)                 dated records   first   median');
  for (const [name, count, f, m] of reads) {
    console.log(`${name.padEnd(38)} ${String(count).padStart(13)}   ${ms(f).padStart(5)}   ${ms(m).padStart(6)}`);
  }
}

const browser = await launchBrowser();
try {
  if (REF) print(`reference (${REF}), browser mode, Chromium`, await measure(browser, REF));
  print('this tree, browser mode, Chromium', await measure(browser, ROOT));
} finally {
  await browser.close();
}
