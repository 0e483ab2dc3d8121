// Benchmark of the counter with the shop's products (bench/figures/generate.js: at scale 1 5,000
// products, 100,000 sales, 20,000 purchases, 5,000 returns), in Chromium with the application's
// style sheet and layout: opening the sale form (goal < 100 ms), a keystroke in the search until
// the hits are drawn (median goal < 30 ms), a scanned line with the totals drawn (goal < 16 ms).
//
//   node bench/counter/run.js [--scale 1] [--opens 9] [--reference DIR [--rounds 3]]
//
// With --reference DIR (another checkout of this project, e.g. `git archive main` unpacked),
// its counter is measured in the same run, each in a page of its own, in alternating rounds, so
// both meet the same load of the machine; each figure is printed beside the reference's.
import { build } from 'esbuild';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const arg = (name, dflt) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : dflt);
const SCALES = argv.includes('--scale') ? [arg('--scale')] : [0.1, 1];
const OPENS = arg('--opens', 9);
const REFERENCE = argv.includes('--reference') ? argv[argv.indexOf('--reference') + 1] : null;
const ROUNDS = arg('--rounds', REFERENCE ? 3 : 1);

const bundleOf = async (dir) => (await build({
  entryPoints: [join(dir, 'bench/counter/measure.js')], bundle: true, format: 'iife', globalName: 'counterBench',
  target: ['chrome100'], write: false, logLevel: 'error', minify: true,
})).outputFiles[0].text;
const bundles = [['this tree', await bundleOf(join(here, '../..'))]];
if (REFERENCE) bundles.push(['reference', await bundleOf(REFERENCE)]);
const html = await readFile(join(here, '../../web/app.html'), 'utf8');
const style = html.slice(html.indexOf('<style>'), html.indexOf('</style>') + 8);
const browser = await launchBrowser();
try {
  const shell = `<!doctype html><html lang="bn"><head>${style}</head><body>
<div id="modal" class="modal"><div class="modalbox"><div class="modalhead"><h3 id="modalTitle"></h3>
<button id="modalClose" type="button" class="secondary">×</button></div>
<form id="modalForm"><div id="modalBody" class="modalbody"></div><div class="modalfoot">
<button id="modalCancel" type="button" class="secondary">বাতিল</button><button type="submit" class="primary">সংরক্ষণ</button></div></form></div></div>
<div id="toast" class="toast hidden"></div></body></html>`;
  const ms = (v) => `${v.toFixed(2).padStart(8)} ms`;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const scale of SCALES) {
    // Per tree, the figures of every round; a figure's median is the median of its rounds' medians.
    const runs = new Map(bundles.map(([name]) => [name, []]));
    let records = '';
    let add = null;
    for (let round = 0; round < ROUNDS; round++) {
      for (const [name, code] of bundles) {
        const page = await browser.newPage({ viewport: { width: 1200, height: 740 } });
        await page.setContent(shell);
        await page.addScriptTag({ content: code });
        const r = await page.evaluate(([s, o]) => window.counterBench.measure({ scale: s, opens: o }), [scale, OPENS]);
        await page.close();
        runs.get(name).push(r);
        records = r.records;
        if (name === 'this tree') add = r.add;
      }
    }
    console.log(`x${scale}: ${records}${REFERENCE ? ` (${ROUNDS} rounds each, alternating; reference: ${REFERENCE})` : ''}`);
    const of = (name, key, k) => median(runs.get(name).map((r) => r[key][k]));
    const line = (label, key, extra = '') => {
      const own = `median ${ms(of('this tree', key, 'median'))}, p90 ${ms(of('this tree', key, 'p90'))}, least ${ms(of('this tree', key, 'min'))}`;
      const ref = REFERENCE ? `  | reference median ${ms(of('reference', key, 'median'))}, least ${ms(of('reference', key, 'min'))}` : '';
      console.log(`  ${label.padEnd(44)} ${own}${ref}${extra}`);
    };
    line('reference: figures() alone', 'figures');
    line('open the counter (goal < 100 ms)', 'open');
    line('keystroke to hits drawn (goal median < 30 ms)', 'key', `  (${runs.get('this tree')[0].key.n} keystrokes)`);
    line('reference: search without the index', 'simple', '  (matching only, nothing drawn)');
    line('scanned line + totals drawn (goal < 16 ms)', 'add', `  (bill of ${add.lines} lines, ${add.total})`);
  }
} finally {
  await browser.close();
}
