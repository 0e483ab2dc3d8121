// The printed bill of a sale: a small stand-alone document written into a new window, on A4 or
// on a thermal roll of 80 or 58 mm (settings.paper). Every value from the sale or the settings
// is escaped or formatted, the document carries no script at all, and its content policy forbids
// scripts, so nothing in a record can run there; the opener calls the window's print once the
// bill has loaded.
import { state, resolvedLogo, saleMethods, paperOf } from '../state.js';
import { num, esc, money, qty, fmtDate, fmtTime } from '../ui/index.js';
import { saleDue } from '../ledger.js';
import { holds, recordById, recordsWhere } from '../store.js';

export const PRINT_DELAY_MS = 350;


const A4_STYLE = `body{font-family:Arial,"Noto Sans Bengali",sans-serif;padding:30px;color:#111}
.head{display:flex;gap:16px;align-items:center;border-bottom:2px solid #7c3aed;padding-bottom:14px}
.head img{width:80px;height:80px;object-fit:contain}
table{width:100%;border-collapse:collapse;margin-top:18px}
td,th{border:1px solid #bbb;padding:8px;text-align:left}
.r{text-align:right}
.note{margin-top:18px;font-size:12px}
h4{margin:18px 0 0}`;

// A roll prints what fits its width: the body is the printable width, lines wrap inside it, and
// an amount never breaks from its taka sign.
const rollStyle = (mm, printable, font) => `@page{size:${mm}mm auto;margin:0}
body{font-family:Arial,"Noto Sans Bengali",sans-serif;width:${printable}mm;margin:0 auto;padding:3mm 0;color:#000;font-size:${font}px;line-height:1.3;overflow-wrap:anywhere}
.head{text-align:center;border-bottom:1px dashed #000;padding-bottom:4px}
.head img{width:34px;height:34px;object-fit:contain}
.head h2{font-size:${font + 3}px;margin:2px 0}
.head p,p{margin:3px 0}
h3{font-size:${font + 1}px;margin:5px 0 2px;text-align:center}
h4{font-size:${font}px;margin:6px 0 0;border-top:1px dashed #000;padding-top:3px}
table{width:100%;border-collapse:collapse;margin-top:4px}
td,th{padding:2px 0;text-align:left;vertical-align:top;font-weight:normal}
th.r,td.r,.r{text-align:right;white-space:nowrap;padding-left:4px}
tr.item td{border-top:1px dotted #999}
small{display:block;font-size:${font - 1}px}
tr.sum th,tr.sum td{border-top:0}
tr.sum.first th,tr.sum.first td{border-top:1px dashed #000}
.note{margin-top:6px;font-size:${font - 1}px;text-align:center;border-top:1px dashed #000;padding-top:4px}`;

export const STYLES = { A4: A4_STYLE, '80mm': rollStyle(80, 72, 12), '58mm': rollStyle(58, 48, 10.5) };
/** The size of the bill window for each paper. */
export const WINDOW_FEATURES = { A4: 'width=760,height=820', '80mm': 'width=360,height=760', '58mm': 'width=280,height=760' };

/** An amount whose taka sign stays with its number (a no-break space between them). */
const amount = (v) => money(v).replace(' ', '\u00a0');

/**
 * The summary lines of a sale as [label, value markup, bold]: the stored amounts, the goods that
 * came back in an exchange, the rounding, how it was paid (each method; cash received and change),
 * the due, and the customer's due before this bill and in all.
 */
export function summaryLines(s, fmt = money) {
  const out = [];
  const add = (label, v, bold = false) => out.push([label, fmt(v), bold]);
  add('সাবটোটাল', s.subtotal);
  add('ডিসকাউন্ট', s.discount);
  if (num(s.vat) !== 0) add('VAT', s.vat);
  if (num(s.returned) !== 0) add('ফেরত পণ্যের দাম', -num(s.returned));
  if (num(s.rounding) !== 0) add('রাউন্ডিং', s.rounding);
  add(num(s.total) < 0 ? 'ক্রেতাকে ফেরত' : 'মোট', num(s.total) < 0 ? -num(s.total) : s.total, true);
  if (num(s.paid) < 0) add('ফেরত দেওয়া হলো', -num(s.paid));
  else add('পরিশোধ', s.paid);
  const methods = saleMethods(s);
  if (methods.length > 1) for (const m of methods) out.push([`মাধ্যম: ${esc(m.method)}`, fmt(m.amount), false]);
  else out.push(['মাধ্যম', esc(methods[0].method), false]);
  if (s.received !== undefined && s.received !== null && s.received !== '') {
    add('ক্যাশ গ্রহণ', s.received);
    add('ফেরত (চেঞ্জ)', s.change);
  }
  const due = saleDue(s);
  add('বাকি', due);
  if (s.prevDue !== undefined && s.prevDue !== null) {
    add('আগের বাকি', s.prevDue);
    add('মোট বাকি', num(s.prevDue) + due, true);
  }
  return out;
}

/**
 * The whole bill document of sale `s` with the settings `set` as markup text. `extra` may carry
 * `returns` (the customer returns of the exchange this sale settled) and `phone` (the customer's).
 */
export function invoiceHTML(s, set, logo, extra = {}) {
  const paper = paperOf(set);
  const roll = paper !== 'A4';
  const items = (Array.isArray(s.items) ? s.items : []).filter((it) => it && typeof it === 'object');
  const back = (Array.isArray(extra.returns) ? extra.returns : []).filter((r) => r && typeof r === 'object');
  const sizeColor = (it) => `${esc(it.size)} / ${esc(it.color)}`;
  let rows;
  let head;
  let backRows = '';
  if (roll) {
    head = '<tr><th>পণ্য</th><th class="r">মোট</th></tr>';
    rows = items.map((it) => `<tr class="item"><td>${esc(it.name)} <small>${sizeColor(it)} · ${qty(it.qty)} × ${amount(it.rate)}</small></td><td class="r">${amount(num(it.qty) * num(it.rate))}</td></tr>`).join('');
    backRows = back.map((r) => `<tr class="item"><td>${esc(r.product)} <small>${qty(r.qty)} ${esc(r.unit)}</small></td><td class="r">${amount(-num(r.amount))}</td></tr>`).join('');
  } else {
    head = '<tr><th>পণ্য</th><th>সাইজ/কালার</th><th>পরিমাণ</th><th>দর</th><th>মোট</th></tr>';
    rows = items.map((it) => `<tr><td>${esc(it.name)}</td><td>${sizeColor(it)}</td><td>${qty(it.qty)}</td><td>${money(it.rate)}</td><td>${money(num(it.qty) * num(it.rate))}</td></tr>`).join('');
    backRows = back.map((r) => `<tr><td>${esc(r.product)}</td><td>${qty(r.qty)} ${esc(r.unit)}</td><td>${money(-num(r.amount))}</td></tr>`).join('');
  }
  const span = roll ? 1 : 4;
  const summary = summaryLines(s, roll ? amount : money).map(([label, value, bold], i) => `<tr class="sum${i === 0 ? ' first' : ''}"><th${span > 1 ? ` colspan="${span}" class="r"` : ''}>${label}</th><td${roll ? ' class="r"' : ''}>${bold ? `<b>${value}</b>` : value}</td></tr>`).join('');
  const backTable = back.length
    ? `<h4>ফেরত আসা পণ্য${s.exchangeInvoice ? ` (চালান ${esc(s.exchangeInvoice)})` : ''}</h4><table class="returns">${roll ? '' : '<tr><th>পণ্য</th><th>পরিমাণ</th><th>টাকা</th></tr>'}${backRows}</table>`
    : '';
  const vatLine = set.vatNo ? `<br>VAT/BIN: ${esc(set.vatNo)}` : '';
  const phone = extra.phone ? `<br>ফোন: ${esc(extra.phone)}` : '';
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' data: blob:; style-src 'unsafe-inline'">
<title>${esc(s.invoice)}</title><style>${STYLES[paper]}</style></head><body class="paper-${paper}">
<div class="head"><img src="${esc(logo)}" alt=""><div><h2>${esc(set.businessName)}</h2><p>${esc(set.address)}<br>${esc(set.phone)}${vatLine}</p></div></div>
<h3>বিক্রয় বিল ${esc(s.invoice)}</h3>
<p>${fmtDate(s.date)} ${fmtTime(s.time)}<br>ক্রেতা: ${esc(s.customer)}${phone}</p>
<table class="items">${head}${rows}${roll ? '' : summary}</table>${backTable}${roll ? `<table class="summary">${summary}</table>` : ''}
<p class="note">${esc(set.invoiceNote)}</p>
</body></html>`;
}

const isRecord = (r) => r !== null && typeof r === 'object';

/**
 * Prints sale id in a new window. A bill the page does not hold (an old one) is asked of the
 * store, with its exchange's returns; the window opens at once (a window opened after a wait is
 * blocked) and shows "লোড হচ্ছে..." until the bill is written into it.
 */
export function printInvoice(id) {
  const set = state.settings || {};
  const held = (Array.isArray(state.sales) ? state.sales : []).find((x) => isRecord(x) && x.id === id);
  if (held && holds('returns', null)) {
    const w = window.open('', '_blank', WINDOW_FEATURES[paperOf(set)]);
    if (!w) return undefined;
    const returns = (Array.isArray(state.returns) ? state.returns : []).filter((r) => isRecord(r) && r.exchangeSaleId === held.id);
    writeInvoice(w, held, set, returns);
    return undefined;
  }
  if (!held && holds('sales', null)) return undefined;
  const w = window.open('', '_blank', WINDOW_FEATURES[paperOf(set)]);
  if (!w) return undefined;
  w.document.write('<!doctype html><html><head><meta charset="utf-8"><title>লোড হচ্ছে...</title></head><body>লোড হচ্ছে...</body></html>');
  return (async () => {
    const s = held || await recordById('sales', id);
    const returns = s ? await recordsWhere('returns', { where: { exchangeSaleId: s.id } }) : [];
    return { s, returns };
  })().then(({ s, returns }) => {
    if (!s) { w.close(); return; }
    w.document.open();
    writeInvoice(w, s, set, returns);
  }, (err) => {
    w.close();
    window.alert(`বিলটি আনা যায়নি: ${err && err.message ? err.message : err}`);
  });
}

function writeInvoice(w, s, set, returns) {
  const customer = s.customerId ? (Array.isArray(state.customers) ? state.customers : []).find((c) => isRecord(c) && c.id === s.customerId) : null;
  w.document.write(invoiceHTML(s, set, resolvedLogo(), { returns, phone: customer ? customer.phone : '' }));
  w.document.close();
  // Print once the bill (its logo included) has loaded, after the same short pause that lets the
  // window paint first.
  const later = () => setTimeout(() => { try { w.print(); } catch { /* window closed meanwhile */ } }, PRINT_DELAY_MS);
  if (w.document.readyState === 'complete') later();
  else w.addEventListener('load', later, { once: true });
}
