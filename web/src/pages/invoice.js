// The printed bill of a sale: a small stand-alone document written into a new window.
// Every value from the sale or the settings is escaped or formatted, the document carries no
// script at all, and its content policy forbids scripts, so nothing in a record can run there;
// the opener calls the window's print once the bill has loaded.
import { state, resolvedLogo } from '../state.js';
import { num, esc, money, qty, fmtDate } from '../ui/index.js';
import { saleDue } from '../ledger.js';

export const PRINT_DELAY_MS = 350;

const STYLE = `body{font-family:Arial,"Noto Sans Bengali",sans-serif;padding:30px;color:#111}
.head{display:flex;gap:16px;align-items:center;border-bottom:2px solid #7c3aed;padding-bottom:14px}
.head img{width:80px;height:80px;object-fit:contain}
table{width:100%;border-collapse:collapse;margin-top:18px}
td,th{border:1px solid #bbb;padding:8px;text-align:left}
.r{text-align:right}
.note{margin-top:18px;font-size:12px}`;

// The whole bill document of sale `s` with the settings `set` as markup text.
export function invoiceHTML(s, set, logo) {
  const items = Array.isArray(s.items) ? s.items : [];
  const rows = items.map((it) => `<tr><td>${esc(it.name)}</td><td>${esc(it.size)} / ${esc(it.color)}</td><td>${qty(it.qty)}</td><td>${money(it.rate)}</td><td>${money(num(it.qty) * num(it.rate))}</td></tr>`).join('');
  const sumRow = (label, value) => `<tr><th colspan="4" class="r">${label}</th><td>${value}</td></tr>`;
  const summary = [
    sumRow('সাবটোটাল', money(s.subtotal)),
    sumRow('ডিসকাউন্ট', money(s.discount)),
    num(s.vat) !== 0 ? sumRow('VAT', money(s.vat)) : '',
    sumRow('মোট', `<b>${money(s.total)}</b>`),
    sumRow('পরিশোধ', money(s.paid)),
    sumRow('বাকি', money(saleDue(s))),
  ].join('');
  const vatLine = set.vatNo ? `<br>VAT/BIN: ${esc(set.vatNo)}` : '';
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' data: blob:; style-src 'unsafe-inline'">
<title>${esc(s.invoice)}</title><style>${STYLE}</style></head><body>
<div class="head"><img src="${esc(logo)}" alt=""><div><h2>${esc(set.businessName)}</h2><p>${esc(set.address)}<br>${esc(set.phone)}${vatLine}</p></div></div>
<h3>বিক্রয় বিল ${esc(s.invoice)}</h3>
<p>${fmtDate(s.date)} ${esc(s.time)}<br>ক্রেতা: ${esc(s.customer)}</p>
<table><tr><th>পণ্য</th><th>সাইজ/কালার</th><th>পরিমাণ</th><th>দর</th><th>মোট</th></tr>${rows}${summary}</table>
<p class="note">${esc(set.invoiceNote)}</p>
</body></html>`;
}

export function printInvoice(id) {
  const s = (Array.isArray(state.sales) ? state.sales : []).find((x) => x.id === id);
  if (!s) return;
  const w = window.open('', '_blank', 'width=760,height=820');
  if (!w) return;
  w.document.write(invoiceHTML(s, state.settings || {}, resolvedLogo()));
  w.document.close();
  // Print once the bill (its logo included) has loaded, after the same short pause that lets the
  // window paint first.
  const later = () => setTimeout(() => { try { w.print(); } catch { /* window closed meanwhile */ } }, PRINT_DELAY_MS);
  if (w.document.readyState === 'complete') later();
  else w.addEventListener('load', later, { once: true });
}
