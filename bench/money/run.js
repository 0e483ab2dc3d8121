// Benchmark of the money on the large generated shop, in node and in Chromium (the bundled code):
// the ledger work of a return and of a payment beside a sale's (goal < 16 ms), the day-end view of
// the busiest day beside one scan of its sales (goal < 100 ms), and a statement of a customer with
// 500 records beside one scan that only picks them out (goal < 100 ms).
//
//   node bench/money/run.js [--node]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { loadavg } from 'node:os';
import { measure } from './measure.js';

const here = dirname(fileURLToPath(import.meta.url));
const ms = (v) => `${v.toFixed(2).padStart(7)} ms`;

function report(where, r) {
  console.log(`${where}: ${r.records}`);
  const line = (name, t, goal) => console.log(`  ${name.padEnd(52)} median ${ms(t.median)}, p90 ${ms(t.p90)}, least ${ms(t.min)}${goal ? `  goal < ${goal} ms: ${t.median < goal ? 'met' : 'NOT met'}` : ''}`);
  line('reference: a sale put, figures() after it', r.sale);
  line('a customer return put, figures() after it', r.ret, 16);
  line('a customer payment put, figures() after it', r.pay, 16);
  line(`reference: one scan of the sales of the busiest day (${r.busy})`, r.dayScan);
  line('day-end figures of that day', r.day, 100);
  line(`reference: one scan picking the customer's ${r.ownRecords} records`, r.stScan);
  line(`statement of that customer (${r.rows} rows)`, r.st, 100);
}

console.log(`load average: ${loadavg().map((v) => v.toFixed(1)).join(' ')}`);
report('node', measure({ scale: 1 }));

if (!process.argv.includes('--node')) {
  const { launchBrowser } = await import('../../e2e/lib/browser.js');
  const bundle = await build({
    entryPoints: [join(here, 'measure.js')], bundle: true, format: 'iife', globalName: 'moneyBench',
    target: ['chrome100'], write: false, logLevel: 'error', minify: true,
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    const r = await page.evaluate(() => {
      const out = window.moneyBench.measure({ scale: 1 });
      for (const k of ['day', 'st', 'dayScan', 'stScan']) delete out[k].out;
      return out;
    });
    report('chromium', r);
  } finally {
    await browser.close();
  }
}
