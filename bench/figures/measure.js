// The measurement that runs the same way in node and in the browser: build the shop, time the
// one-pass figures over several draws, time the reference once, and check that both agree.
import { figures } from '../../web/src/ledger.js';
import { generateShop } from './generate.js';
import { referenceFigures, fromFigures } from './reference.js';

const DAY = '2026-09-26';

function sameFigures(a, b, path = '') {
  if (typeof a === 'number' && typeof b === 'number') return Object.is(a, b) ? '' : `${path}: ${a} != ${b}`;
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const k of keys) {
      const d = sameFigures(a[k], b[k], `${path}.${k}`);
      if (d) return d;
    }
    return '';
  }
  return a === b ? '' : `${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`;
}

/** Runs one size; `now` is the clock (performance.now in both places). */
export function measure({ scale, draws = 15, reference = true, now = () => performance.now() }) {
  const doc = generateShop({ scale, day: DAY });
  const records = ['products', 'sales', 'purchases', 'returns', 'payments', 'expenses']
    .map((k) => `${doc[k].length} ${k}`).join(', ');
  for (let i = 0; i < 3; i++) figures(doc, DAY);
  const times = [];
  let f;
  for (let i = 0; i < draws; i++) {
    const t0 = now();
    f = figures(doc, DAY);
    times.push(now() - t0);
  }
  times.sort((a, b) => a - b);
  const result = { scale, records, onePassMinMs: times[0], onePassMedianMs: times[Math.floor(times.length / 2)], onePassMaxMs: times.at(-1) };
  if (reference) {
    const t0 = now();
    const ref = referenceFigures(doc, DAY);
    result.referenceMs = now() - t0;
    result.mismatch = sameFigures(fromFigures(f), ref) || null;
  }
  // Spot figures so a reader sees the data is alive.
  result.sample = { totalStock: f.totalStock, salesTotal: f.salesTotal, lowStockCount: f.lowStockCount, todayBills: f.todayBillCount };
  return result;
}
