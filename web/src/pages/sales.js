// Sales / POS: the list of bills. The counter (counter.js) enters and edits a bill of any number
// of lines; the list shows each bill's first line and how many more it has.
import { state, CANCELLED, saleMethodText } from '../state.js';
import {
  num, esc, money, qty, fmtDate, table, actionBtn, dataBtn,
  setActions, bindButton, onAction, setMarkup, del, listRows,
} from '../ui/index.js';
import { saleDue } from '../ledger.js';
import { printInvoice } from '../bill/invoice.js';
import { saleForm } from '../bill/counter.js';

export { saleForm };

function statusTag(status) {
  const cls = status === 'সম্পন্ন' ? 'ok' : status === CANCELLED ? 'bad' : 'warn';
  return `<span class="tag ${cls}">${esc(status)}</span>`;
}

// One table row of the sales list; the cells show the sale's first item, and "+ nটি" the rest.
export function saleRow(s) {
  const items = Array.isArray(s.items) ? s.items : [];
  const it = items[0] || {};
  const time = s.time ? esc(s.time) : '';
  const more = items.length > 1 ? ` <span class="more-items">+${qty(items.length - 1)}টি</span>` : '';
  return `<tr>
    <td>${esc(s.invoice)}</td>
    <td>${fmtDate(s.date)} ${time}</td>
    <td>${esc(s.customer)}</td>
    <td>${esc(it.name)}${more}</td>
    <td>${esc(it.size)} / ${esc(it.color)}</td>
    <td>${qty(it.qty)}</td>
    <td>${money(s.total)}</td>
    <td>${money(s.paid)}</td>
    <td>${money(saleDue(s))}</td>
    <td>${esc(saleMethodText(s))}</td>
    <td>${statusTag(s.status)}</td>
    <td><div class="actionrow">${dataBtn('প্রিন্ট', 'print', { id: s.id }, 'secondary')}${dataBtn('এডিট', 'edit', { id: s.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: s.id }, 'danger')}</div></td>
  </tr>`;
}

const records = (list) => (Array.isArray(list) ? list : []);

export function renderSales(content) {
  setActions(actionBtn('addSale', '+ নতুন বিক্রয় / POS'));
  bindButton('addSale', () => saleForm());
  setMarkup(content, table(
    ['চালান', 'তারিখ/সময়', 'ক্রেতা', 'পণ্য', 'সাইজ/কালার', 'পরিমাণ', 'মোট', 'পরিশোধ', 'বাকি', 'মাধ্যম', 'স্ট্যাটাস', 'অ্যাকশন'],
    listRows('sales', records(state.sales), saleRow, 12),
  ));
  const byId = (id) => records(state.sales).find((s) => s.id === id);
  onAction(content, {
    print: (d) => printInvoice(d.id),
    edit: (d) => { const s = byId(d.id); if (s) saleForm(s); },
    delete: (d) => del('sales', d.id),
  });
}
