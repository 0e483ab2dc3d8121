// The report page (money totals, dues, best sellers, every sale) and the sales CSV export.
import { state, saleMethodText } from '../state.js';
import {
  num, esc, money, qty, fmtDate, stat, table, actionBtn, setActions, bindButton, onAction, listRows, statusTag, saleRowClass,
} from '../ui/index.js';
import { query } from '../store.js';
import { figures, saleDue } from '../ledger.js';

const line = (label, value) => `<div class="reportline"><span>${label}</span><b>${value}</b></div>`;


const CSV_HEADER = ['Invoice', 'Date', 'Time', 'Customer', 'Product', 'Size', 'Color', 'Qty', 'Rate', 'Total', 'Paid', 'Due', 'Status', 'Method', 'Items'];

/** A number in its shortest plain decimal form: digits 0-9, a point, no grouping and no
 *  exponent (1e21 is written out in full, 1e-7 as 0.0000001). */
export function plainNumber(n) {
  if (!Number.isFinite(n)) return String(n);
  const s = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const [, sign, lead, frac = '', expText] = m;
  const digits = lead + frac;
  const point = 1 + Number(expText); // position of the decimal point within `digits`
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

function csvValue(v) {
  const t = v === undefined || v === null ? '' : typeof v === 'number' ? plainNumber(v) : String(v);
  return `"${t.replace(/"/g, '""')}"`;
}

/** The sales CSV text: a byte-order mark, the header row and one row per sale in list order,
 *  every status included, with the first item of each sale, how it was paid (ক্যাশ for a sale
 *  that names no method) and its number of items; LF between rows, none after. */
export function salesCSV(sales) {
  const rows = [CSV_HEADER];
  for (const s of sales) {
    const sale = s;
    const it = (Array.isArray(sale.items) && sale.items[0]) || {};
    rows.push([sale.invoice, sale.date, sale.time, sale.customer, it.name, it.size, it.color, it.qty, it.rate,
      sale.total, sale.paid, saleDue(sale), sale.status, saleMethodText(sale),
      Array.isArray(sale.items) ? sale.items.length : 0]);
  }
  return `\uFEFF${rows.map((r) => r.map(csvValue).join(',')).join('\n')}`;
}

/** Downloads the sales CSV as "garments-shop-sales.csv". */
export function exportCSV() {
  const blob = new Blob([salesCSV(state.sales)], { type: 'text/csv' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'garments-shop-sales.csv';
  a.click();
  URL.revokeObjectURL(url);
}

export function renderReports(content) {
  setActions(actionBtn('csvBtn', 'CSV বিক্রয় রিপোর্ট', 'secondary') + actionBtn('reportPrintBtn', 'প্রিন্ট', 'secondary'));
  bindButton('csvBtn', exportCSV);
  bindButton('reportPrintBtn', () => window.print());
  const f = figures(state);
  const best = f.bestSellers.map(({ product: p, qty: sold }) => line(
    `${esc(p.name)} · ${esc(p.size)} · ${esc(p.color)}`, `${qty(sold)} ${esc(p.unit)}`)).join('');
  // Newest first; a cancelled or held bill is marked.
  const sales = listRows('report-sales', query('sales').records, (s) => `<tr${saleRowClass(s) ? ` class="${saleRowClass(s)}"` : ''}>`
    + `<td>${esc(s.invoice)}</td><td>${fmtDate(s.date)}</td>`
    + `<td>${esc(s.customer)}</td><td>${money(s.total)}</td><td>${money(saleDue(s))}</td><td>${statusTag(s.status)}</td></tr>`, 6);
  content.innerHTML = `<div class="grid g4">`
    + stat('মোট বিক্রয়', money(f.salesTotal), 'বাতিল বাদে', 'var(--green)')
    + stat('রিটার্ন', money(f.returnsTotal), 'ক্রেতার ফেরত', 'var(--red)')
    + stat('নিট বিক্রয়', money(f.netSales), 'বিক্রয় - রিটার্ন', 'var(--green)')
    + stat('আনুমানিক লাভ', money(f.profit), 'নিট বিক্রয় - VAT - Cost - খরচ', f.profit >= 0 ? 'var(--green)' : 'var(--red)')
    + `</div><div class="grid g2" style="margin-top:10px"><div class="card"><h3>টাকার হিসাব</h3>`
    + line('আদায় (বিক্রয় ও বাকি আদায়, ফেরত বাদে)', money(f.collectedTotal))
    + line('টাকা ফেরত', money(f.refundsTotal))
    + line('VAT আদায় (আয় নয়)', money(f.vatTotal))
    + line('ক্রয় (সাপ্লায়ার ফেরত বাদে)', money(f.purchasesTotal))
    + line('ক্রেতা বাকি', money(f.customerDuesTotal))
    + line('ক্রেতার অগ্রিম', money(f.customerAdvanceTotal))
    + line('সাপ্লায়ার বাকি', money(f.supplierDuesTotal))
    + line('সাপ্লায়ারের কাছে অগ্রিম', money(f.supplierAdvanceTotal))
    + line('পণ্যের Cost', money(f.costOfGoods))
    + line('অন্যান্য খরচ', money(f.expensesTotal))
    + `</div><div class="card"><h3>সর্বাধিক বিক্রিত পণ্য</h3>${best}</div></div>`
    + `<div class="card" style="margin-top:10px"><h3>বিক্রয় সারাংশ</h3>`
    + `${table(['চালান', 'তারিখ', 'ক্রেতা', 'মোট', 'বাকি', 'স্ট্যাটাস'], sales)}</div>`;
  // No row actions here: this drops the listener of the page drawn before.
  onAction(content, {});
}
