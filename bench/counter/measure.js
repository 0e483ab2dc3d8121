// The counter on a large generated shop, timed in the browser: opening the sale form, a keystroke
// in its search field until the hits are drawn and laid out, and a scanned code until its line
// and the totals are drawn. Beside them: figures() alone (the floor of opening, which shows
// every product's stock) and the simple search, every product's texts joined and folded anew
// at each keystroke (what the index saves).
import { setState, state } from '../../web/src/state.js';
import { figures } from '../../web/src/ledger.js';
import { fold } from '../../web/src/ui/search.js';
import { saleForm } from '../../web/src/bill/counter.js';
import { generateShop } from '../figures/generate.js';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
// The median, the 90th percentile and the least: on a machine shared with other work the least
// is the best estimate of the cost itself, the median what a cashier meets.
const stats = (xs) => ({ median: median(xs), p90: p90(xs), min: Math.min(...xs) });

function simpleFind(products, text, limit = 12) {
  const words = fold(text).split(' ').filter(Boolean);
  const out = [];
  for (const p of products) {
    const hay = fold([p.name, p.code, p.barcode, p.size, p.color].join(' '));
    if (words.every((w) => hay.includes(w))) out.push(p);
    if (out.length >= limit) break;
  }
  return out;
}

// What cashiers type, one key at a time: names, a colour, a size with a name, codes, barcodes in
// both digit scripts, and a text that finds nothing (the whole list is searched).
function queries(products) {
  const p = products[Math.floor(products.length * 0.73)];
  return [p.name, 'শার্ট নীল', 'প্যান্ট XL', p.code, p.barcode, '২০৩৪৫৬', 'নেই এমন কিছু'];
}

export function measure({ scale = 1, opens = 9, now = () => performance.now() }) {
  const doc = generateShop({ scale });
  setState(doc);
  const modalBody = document.getElementById('modalBody');
  const settle = () => void modalBody.offsetHeight;

  const figuresMs = [];
  for (let i = 0; i < opens; i++) {
    const t0 = now();
    figures(doc);
    figuresMs.push(now() - t0);
  }
  const openMs = [];
  for (let i = 0; i <= opens; i++) {
    const t0 = now();
    saleForm();
    settle();
    if (i > 0) openMs.push(now() - t0); // the first open warms the code up
  }

  const search = document.getElementById('billSearch');
  const hits = document.getElementById('billHits');
  const keyMs = [];
  const simpleMs = [];
  let drawnHits = 0;
  for (const q of queries(state.products)) {
    for (let n = 1; n <= q.length; n++) {
      const text = q.slice(0, n);
      const t0 = now();
      search.value = text;
      search.dispatchEvent(new Event('input', { bubbles: true }));
      void hits.offsetHeight;
      keyMs.push(now() - t0);
      drawnHits += hits.children.length;
      const t1 = now();
      simpleFind(state.products, text);
      simpleMs.push(now() - t1);
    }
  }

  // Scanned codes, one after another, into a bill that grows to 40 lines.
  const addMs = [];
  const codes = state.products.slice(100, 140).map((p) => p.code);
  for (const code of codes) {
    const t0 = now();
    search.value = code;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    settle();
    addMs.push(now() - t0);
  }
  const lines = document.querySelectorAll('#billLines tr').length;
  const total = document.querySelector('[data-fig="total"]').textContent;

  return {
    records: `${doc.products.length} products, ${doc.sales.length} sales, ${doc.purchases.length} purchases, ${doc.returns.length} returns`,
    figures: stats(figuresMs),
    open: stats(openMs),
    key: { ...stats(keyMs), n: keyMs.length, hits: drawnHits },
    simple: stats(simpleMs),
    add: { ...stats(addMs), lines, total },
  };
}
