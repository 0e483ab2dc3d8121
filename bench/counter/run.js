// Benchmark of the counter with the shop's products (bench/figures/generate.js: at scale 1 5,000
// products, 100,000 sales, 20,000 purchases, 5,000 returns), in Chromium with the application's
// style sheet and layout: opening the sale form (goal < 100 ms), a keystroke in the search until
// the hits are drawn (median goal < 30 ms), a scanned line with the totals drawn (goal < 16 ms).
//
//   node bench/counter/run.js [--scale 1] [--opens 9]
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

const bundle = await build({
  entryPoints: [join(here, 'measure.js')], bundle: true, format: 'iife', globalName: 'counterBench',
  target: ['chrome100'], write: false, logLevel: 'error', minify: true,
});
const html = await readFile(join(here, '../../web/app.html'), 'utf8');
const style = html.slice(html.indexOf('<style>'), html.indexOf('</style>') + 8);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 740 } });
  await page.setContent(`<!doctype html><html lang="bn"><head>${style}</head><body>
<div id="modal" class="modal"><div class="modalbox"><div class="modalhead"><h3 id="modalTitle"></h3>
<button id="modalClose" type="button" class="secondary">×</button></div>
<form id="modalForm"><div id="modalBody" class="modalbody"></div><div class="modalfoot">
<button id="modalCancel" type="button" class="secondary">বাতিল</button><button type="submit" class="primary">সংরক্ষণ</button></div></form></div></div>
<div id="toast" class="toast hidden"></div></body></html>`);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const ms = (v) => `${v.toFixed(2).padStart(8)} ms`;
  for (const scale of SCALES) {
    const r = await page.evaluate(([s, o]) => window.counterBench.measure({ scale: s, opens: o }), [scale, OPENS]);
    console.log(`x${scale}: ${r.records}`);
    const line = (name, t, extra = '') => console.log(`  ${name.padEnd(44)} median ${ms(t.median)}, p90 ${ms(t.p90)}, least ${ms(t.min)}${extra}`);
    line('reference: figures() alone', r.figures);
    line('open the counter (goal < 100 ms)', r.open);
    line('keystroke to hits drawn (goal median < 30 ms)', r.key, `  (${r.key.n} keystrokes)`);
    line('reference: search without the index', r.simple, '  (matching only, nothing drawn)');
    line('scanned line + totals drawn (goal < 16 ms)', r.add, `  (bill of ${r.add.lines} lines, ${r.add.total})`);
  }
} finally {
  await browser.close();
}
