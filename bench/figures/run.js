// Benchmark of the ledger figures: the one-pass figures() against the per-product-scan reference,
// at the realistic large shop size (and with --full at twice that), in node and in Chromium (the
// bundled code, as the application runs it). Every scale reported is checked against the
// reference: a figure that differs fails the run. Target: all dashboard, report and status
// figures under 100 ms in Chromium at scale 1.
//
//   node bench/figures/run.js            # node and Chromium, scale 1
//   node bench/figures/run.js --node     # node only
//   node bench/figures/run.js --full     # scale 2 as well (minutes: the reference grows with
//                                        # products x records, four times the x1 time)
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { measure } from './measure.js';

const here = dirname(fileURLToPath(import.meta.url));
const args = new Set(process.argv.slice(2));
const SCALES = args.has('--full') ? [1, 2] : [1];
const TARGET_MS = 100;

function line(where, r) {
  const ref = r.referenceMs === undefined ? '' : `  reference ${r.referenceMs.toFixed(0).padStart(7)} ms  (${(r.referenceMs / r.onePassMedianMs).toFixed(0)}x)  ${r.mismatch ? `MISMATCH ${r.mismatch}` : 'identical figures'}`;
  console.log(`${where.padEnd(9)} x${r.scale}  figures() min ${r.onePassMinMs.toFixed(1).padStart(6)} ms, median ${r.onePassMedianMs.toFixed(1).padStart(6)} ms, max ${r.onePassMaxMs.toFixed(1).padStart(6)} ms${ref}`);
}

let failed = false;
console.log(`records at x1: ${measure({ scale: 1, draws: 1, reference: false }).records}`);
console.log(`load average: ${(await import('node:os')).loadavg().map((v) => v.toFixed(1)).join(' ')}`);
for (const scale of SCALES) {
  const r = measure({ scale, reference: true });
  line('node', r);
  failed ||= r.mismatch !== null;
}

if (!args.has('--node')) {
  const { chromium } = await import('playwright-core');
  const bundle = await build({
    entryPoints: [join(here, 'measure.js')], bundle: true, format: 'iife', globalName: 'figuresBench',
    target: ['chrome100'], write: false, logLevel: 'error', minify: true,
  });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    for (const scale of SCALES) {
      const r = await page.evaluate(([s, ref]) => window.figuresBench.measure({ scale: s, reference: ref }), [scale, true]);
      line('chromium', r);
      failed ||= r.mismatch !== null;
      if (scale === 1) console.log(`chromium x1 target < ${TARGET_MS} ms: ${r.onePassMedianMs < TARGET_MS ? 'met' : 'NOT met'}`);
    }
  } finally {
    await browser.close();
  }
}
process.exitCode = failed ? 1 : 0;
