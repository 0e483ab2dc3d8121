// Benchmark of the shop pages on a large generated shop (bench/figures/generate.js: at scale 1
// 5,000 products, 100,000 sales, 20,000 purchases, 5,000 returns), in Chromium with layout,
// beside figures() alone and a purchases draw that scans the products list for every row.
//
//   node bench/shop-pages/run.js [--scale 0.1] [--draws 3]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { launchBrowser } from '../../e2e/lib/browser.js';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const arg = (name, dflt) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : dflt);
const SCALES = argv.includes('--scale') ? [arg('--scale')] : [0.1, 1];
const DRAWS = arg('--draws', 3);

const bundle = await build({
  entryPoints: [join(here, 'measure.js')], bundle: true, format: 'iife', globalName: 'shopPagesBench',
  target: ['chrome100'], write: false, logLevel: 'error', minify: true,
});
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 740 } });
  await page.setContent(`<!doctype html><html lang="bn"><body><div id="pageActions"></div><div id="content"></div>
<div id="modal" class="hidden"><h3 id="modalTitle"></h3><form id="modalForm"><div id="modalBody"></div></form></div></body></html>`);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  for (const scale of SCALES) {
    const r = await page.evaluate(([s, d]) => window.shopPagesBench.measure({ scale: s, draws: d, content: document.getElementById('content') }), [scale, DRAWS]);
    console.log(`x${scale}: ${r.records}`);
    const line = (name, t) => `  ${name.padEnd(42)} draw ${t.draw.toFixed(1).padStart(9)} ms, with layout ${t.layout.toFixed(1).padStart(9)} ms`;
    for (const [name, t] of Object.entries(r.reference)) console.log(line(`reference: ${name}`, t));
    for (const [name, t] of Object.entries(r.pages)) console.log(line(name, t));
  }
} finally {
  await browser.close();
}
