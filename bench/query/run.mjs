// A list's question on a shop of years answered three ways, side by side in one run:
//   - the host's database (POST /api/query against the real host, the shop restored in parts),
//   - the page's evaluator over the records in memory (query.js, the reference: what the page
//     answers today, its order and search index kept as the page keeps them),
// for: a search of two words (a name and a colour on thousands of bills), a bill number typed in
// full, a month's bills newest first, and a page of 50 at a deep offset. Each figure is the first
// answer (the host then makes its index; memory its order and search index) and the median of
// --runs answers after it. Prints the host's data directory before and after its index is made.
//
//   make build && scripts/isolated node bench/query/run.mjs [--years 1,10] [--runs 9]
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { cpus, loadavg } from 'node:os';
import { startHost } from '../../e2e/lib/host.js';
import { busyShop } from '../save-size/shop.js';
import { restoreParts } from '../../web/src/storage/host.js';
import { LISTS, answer, sortedOrder, storedForm } from '../../web/src/query.js';
import { arg, median, mib } from '../store-page/common.mjs';

const YEARS = String(arg('years', '1,10')).split(',').map(Number);
const RUNS = Number(arg('runs', 9));
const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`;

// shop.db and its journal (the snapshots in backups/ apart).
function folderBytes(dir) {
  let total = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) if (e.isFile() && e.name.startsWith('shop.db')) total += statSync(join(dir, e.name)).size;
  return total;
}

async function run(years) {
const doc = busyShop(years);
const sales = doc.sales;
const month = sales[Math.floor(sales.length / 3)].date.slice(0, 7);
const deep = Math.max(0, sales.length - 32500);
const QUESTIONS = [
  ['search of two words', { text: `${sales[100].items[0].name.split(' ')[0]} ${sales[100].items[0].color}`, limit: 50 }],
  ['bill number in full', { text: sales[Math.floor(sales.length / 2)].invoice, limit: 50 }],
  [`a month (${month}), newest first`, { filters: { from: `${month}-01`, to: `${month}-31` }, limit: 50 }],
  [`page of 50 at offset ${deep}`, { offset: deep, limit: 50 }],
];

// The page's evaluator: the order and the search index kept between questions, as the store keeps them.
const decl = LISTS.sales;
let order = null;
function inMemory(q) {
  if (!order) order = sortedOrder(sales, decl.sort[decl.order], doc);
  const positions = answer('sales', decl, sales, q, doc, order, 1);
  const from = q.offset || 0;
  const to = Math.min(positions.length, from + (q.limit ?? Infinity));
  const records = [];
  for (let i = from; i < to; i++) records.push(sales[positions[i]]);
  return { count: positions.length, ids: records.map((r) => r.id) };
}

async function timed(fn) {
  const t0 = performance.now();
  const out = await fn();
  return [performance.now() - t0, out];
}

console.log(`\nshop: ${years} years, ${sales.length} sales; ${cpus().length} cores, load ${loadavg()[0].toFixed(2)}`);
const host = await startHost();
try {
  const t0 = performance.now();
  for (const part of restoreParts(doc, 'R-bench')) {
    const res = await fetch(`${host.origin}/api/changes`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: part });
    if (!res.ok) throw new Error(`restore part: ${res.status} ${await res.text()}`);
  }
  console.log(`restored in parts: ${((performance.now() - t0) / 1000).toFixed(1)} s; data directory ${mib(folderBytes(host.dataDir))}`);
  const ask = async (q) => {
    const res = await fetch(`${host.origin}/api/query`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(storedForm('sales', q, doc)) });
    if (!res.ok) throw new Error(`query: ${res.status} ${await res.text()}`);
    const a = await res.json();
    return { count: a.count, ids: a.records.map((r) => r.id) };
  };
  const rows = [];
  for (const [name, q] of QUESTIONS) {
    const [hostFirst, h] = await timed(() => ask(q));
    const [memFirst, m] = await timed(() => inMemory(q));
    if (h.count !== m.count || h.ids.join() !== m.ids.join()) throw new Error(`${name}: the host answered ${h.count} [${h.ids.slice(0, 3)}], memory ${m.count} [${m.ids.slice(0, 3)}]`);
    const hostTimes = [];
    const memTimes = [];
    for (let k = 0; k < RUNS; k++) {
      hostTimes.push((await timed(() => ask(q)))[0]);
      memTimes.push((await timed(() => inMemory(q)))[0]);
    }
    rows.push([name, m.count, hostFirst, median(hostTimes), memFirst, median(memTimes)]);
  }
  console.log(`data directory with the index: ${mib(folderBytes(host.dataDir))}`);
  console.log('\nquestion                               answers   host first   host median   memory first   memory median');
  for (const [name, count, hf, hm, mf, mm] of rows) {
    console.log(`${name.padEnd(38)} ${String(count).padStart(7)}   ${ms(hf).padStart(10)}   ${ms(hm).padStart(11)}   ${ms(mf).padStart(12)}   ${ms(mm).padStart(13)}`);
  }
  console.log('\n(the host\'s figures include the HTTP round trip and the JSON of the page; memory holds every record)');
} finally {
  await host.stop();
}
}

for (const years of YEARS) await run(years);
