// The draws of the sales, products, stock, purchases and returns pages and the opening of the
// sale form, timed on a large generated shop. Beside them stand two references: the ledger's
// one-pass figures() alone (the floor of every draw that shows stock), and the purchases list
// drawn with a scan of the products list for every row (the simple way of finding each row's
// size and colour, which the page replaces with one lookup table per draw). The reference draws
// the very rows the page draws (the newest step of the list) and its table must come out equal.
import { setState, state } from '../../web/src/state.js';
import { figures } from '../../web/src/ledger.js';
import { table, listRows } from '../../web/src/ui/index.js';
import { renderSales, saleForm } from '../../web/src/pages/sales.js';
import { renderProducts } from '../../web/src/pages/products.js';
import { renderStock } from '../../web/src/pages/stock.js';
import { renderPurchases, purchaseRow } from '../../web/src/pages/purchases.js';
import { renderReturns } from '../../web/src/pages/returns.js';
import { generateShop } from '../figures/generate.js';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const PURCHASE_COLUMNS = ['তারিখ', 'চালান', 'পণ্য', 'সাইজ/কালার', 'সাপ্লায়ার', 'পরিমাণ', 'দর', 'মোট', 'পরিশোধ', 'বাকি', 'অ্যাকশন'];

function purchasesByScan(content) {
  content.innerHTML = table(PURCHASE_COLUMNS, listRows('purchases', state.purchases, (r) => {
    const p = state.products.find((x) => x.id === r.productId);
    return purchaseRow(r, new Map(p ? [[p.id, p]] : []));
  }, PURCHASE_COLUMNS.length));
}

// Throws unless the reference draws the same purchases table as the page.
function checkSameRows(content) {
  renderPurchases(content);
  const page = content.querySelector('table').outerHTML;
  purchasesByScan(content);
  if (content.querySelector('table').outerHTML !== page) throw new Error('the purchases reference draws other rows than the page');
}

export function measure({ scale = 1, draws = 3, content, now = () => performance.now() }) {
  const doc = generateShop({ scale });
  setState(doc);
  // { draw, layout }: the median time of the markup alone, and of the markup and its layout.
  const time = (fn) => {
    fn();
    void content.offsetHeight;
    const plain = [];
    const laid = [];
    for (let i = 0; i < draws; i++) {
      const t0 = now();
      fn();
      const t1 = now();
      void content.offsetHeight;
      plain.push(t1 - t0);
      laid.push(now() - t0);
    }
    return { draw: median(plain), layout: median(laid) };
  };
  const modalBody = document.getElementById('modalBody');
  checkSameRows(content);
  return {
    records: `${doc.products.length} products, ${doc.sales.length} sales, ${doc.purchases.length} purchases, ${doc.returns.length} returns`,
    reference: {
      'figures() alone': time(() => figures(doc)),
      'purchases, product scan per row': time(() => purchasesByScan(content)),
    },
    pages: {
      sales: time(() => renderSales(content)),
      products: time(() => renderProducts(content)),
      stock: time(() => renderStock(content)),
      purchases: time(() => renderPurchases(content)),
      returns: time(() => renderReturns(content)),
      'sale form': time(() => { saleForm(); void modalBody.offsetHeight; }),
    },
  };
}
