// The page draws timed the same way in node (jsdom) and in Chromium: the large generated shop is
// made the document in memory, and each page function draws it into the content element. Beside
// each draw stands its reference, the ledger's one-pass figures() alone, which every one of these
// pages calls once.
import { setState } from '../../web/src/state.js';
import { figures } from '../../web/src/ledger.js';
import { renderDashboard } from '../../web/src/pages/dashboard.js';
import { renderReports } from '../../web/src/pages/reports.js';
import { renderCustomers, renderSuppliers } from '../../web/src/pages/customers.js';
import { renderPayments } from '../../web/src/pages/payments.js';
import { generateShop } from '../figures/generate.js';

export const PAGES = {
  dashboard: renderDashboard,
  reports: renderReports,
  customers: renderCustomers,
  suppliers: renderSuppliers,
  payments: renderPayments,
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * Draws each page `draws` times into `content` (after one warm-up draw); `layout` also waits for
 * the browser's layout of the new markup (reading offsetHeight), as a user would.
 * Returns { records, figuresMs, pages: { id: { ms, layoutMs, rows } } }.
 */
export function measure({ scale = 1, draws = 3, content, layout = false, now = () => performance.now() }) {
  const doc = generateShop({ scale });
  setState(doc);
  const records = `${doc.sales.length} sales, ${doc.customers.length} customers, ${doc.payments.length} payments, ${doc.products.length} products`;
  const times = [];
  for (let i = 0; i < draws; i++) {
    const t0 = now();
    figures(doc);
    times.push(now() - t0);
  }
  const out = { records, figuresMs: median(times), pages: {} };
  for (const [id, draw] of Object.entries(PAGES)) {
    draw(content);
    const plain = [];
    const laid = [];
    for (let i = 0; i < draws; i++) {
      const t0 = now();
      draw(content);
      const t1 = now();
      if (layout) void content.offsetHeight;
      plain.push(t1 - t0);
      laid.push(now() - t0);
    }
    out.pages[id] = { ms: median(plain), layoutMs: layout ? median(laid) : null, rows: content.querySelectorAll('tr').length };
  }
  return out;
}
