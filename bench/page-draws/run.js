// Benchmark of the figure and list pages on a large shop: dashboard, report page (one row per
// sale), customers, suppliers and payments, each drawn from the document in memory, side by side
// with the ledger's figures() alone (the floor that every one of these draws includes).
// Runs in Chromium, the bundled code as the application runs it, with and without the layout.
//
//   node bench/page-draws/run.js [--scale 0.1] [--draws 3]
//
// Each figure is the median of --draws draws (default 3) after one warm-up draw. At scale 1 the
// report page's table of every sale dominates: the whole run takes minutes on a busy machine.
//
// The shop at scale 1 (bench/figures/generate.js): 100,000 sales, 2,000 customers, 60 suppliers,
// 10,000 payments, 5,000 products.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const scaleAt = argv.indexOf('--scale');
const SCALES = scaleAt >= 0 ? [Number(argv[scaleAt + 1])] : [0.1, 1];
const drawsAt = argv.indexOf('--draws');
const DRAWS = drawsAt >= 0 ? Number(argv[drawsAt + 1]) : 3;

const bundle = await build({
  entryPoints: [join(here, 'measure.js')], bundle: true, format: 'iife', globalName: 'pageBench',
  target: ['chrome100'], write: false, logLevel: 'error', minify: true,
});
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 740 } });
  await page.setContent('<!doctype html><html lang="bn"><body><div id="pageActions"></div><div id="content"></div></body></html>');
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  for (const scale of SCALES) {
    const r = await page.evaluate(([s, d]) => window.pageBench.measure({ scale: s, draws: d, content: document.getElementById('content'), layout: true }), [scale, DRAWS]);
    console.log(`x${scale}: ${r.records}`);
    console.log(`  reference figures() alone        ${r.figuresMs.toFixed(1).padStart(8)} ms`);
    for (const [id, p] of Object.entries(r.pages)) {
      console.log(`  ${id.padEnd(10)} draw ${p.ms.toFixed(1).padStart(8)} ms, with layout ${p.layoutMs.toFixed(1).padStart(8)} ms  (${p.rows} table rows)`);
    }
  }
} finally {
  await browser.close();
}
