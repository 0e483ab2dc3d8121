// Sales / POS: the list of bills. The counter (counter.js) enters and edits a bill of any number
// of lines; the list shows each bill's first line, how many lines it has and how many pieces.
import { SALE_STATUSES, SALE_METHODS, saleMethodText } from '../state.js';
import {
  esc, money, qty, fmtDate, fmtTime, actionBtn, setActions, bindButton, onAction, drawList, rowTemplate,
  statusTag, saleRowClass,
} from '../ui/index.js';
import { withRecord } from '../ui/records.js';
import { saleDue } from '../ledger.js';
import { printInvoice } from '../bill/invoice.js';
import { saleForm } from '../bill/counter.js';
import { deleteSale } from '../money/delete.js';

export { saleForm };

const itemsOf = (s) => (Array.isArray(s.items) ? s.items : []);
const first = (s) => itemsOf(s)[0] || {};

export const SALE_COLUMNS = [
  { label: 'চালান', cell: (s) => esc(s.invoice) },
  { label: 'তারিখ/সময়', cell: (s) => `${fmtDate(s.date)} ${fmtTime(s.time)}` },
  { label: 'ক্রেতা', cell: (s) => esc(s.customer) },
  { label: 'পণ্য', cell: (s) => esc(first(s).name) },
  { label: 'সাইজ/কালার', cell: (s) => `${esc(first(s).size)} / ${esc(first(s).color)}` },
  // How many lines the bill has, and how many pieces in all.
  { label: 'আইটেম/পরিমাণ', cell: (s) => `${qty(itemsOf(s).length)}টি / ${qty(itemsOf(s).reduce((t, it) => t + (Number(it && it.qty) || 0), 0))}` },
  { label: 'মোট', cell: (s) => money(s.total) },
  { label: 'পরিশোধ', cell: (s) => money(s.paid) },
  { label: 'বাকি', cell: (s) => money(saleDue(s)) },
  { label: 'মাধ্যম', cell: (s) => esc(saleMethodText(s)) },
  { label: 'স্ট্যাটাস', cell: (s) => statusTag(s.status) },
  { label: 'অ্যাকশন', actions: () => [['প্রিন্ট', 'print', 'secondary'], ['এডিট', 'edit', 'secondary'], ['ডিলিট', 'delete', 'danger']] },
];

/** One row of the sales list (a pure template of the record). */
export const saleRow = rowTemplate(SALE_COLUMNS, { rowClass: saleRowClass });

/** The actions of a bill's row, by name. */
export const SALE_ACTIONS = {
  print: (d) => printInvoice(d.id),
  edit: (d) => withRecord('sales', d.id, saleForm),
  delete: (d) => deleteSale(d.id),
};

export function renderSales(content) {
  setActions(actionBtn('addSale', '+ নতুন বিক্রয় / POS'));
  bindButton('addSale', () => saleForm());
  drawList(content, {
    list: 'sales',
    columns: SALE_COLUMNS,
    row: saleRow,
    pure: true,
    noun: 'বিল',
    placeholder: 'চালান নম্বর, ক্রেতা, পণ্য, সাইজ বা কালার',
    filters: [
      { name: 'from', label: 'থেকে', kind: 'date' },
      { name: 'to', label: 'পর্যন্ত', kind: 'date' },
      { name: 'status', label: 'স্ট্যাটাস', options: SALE_STATUSES },
      { name: 'method', label: 'মাধ্যম', options: SALE_METHODS },
      { name: 'due', label: 'বাকি আছে', kind: 'check' },
    ],
  });
  onAction(content, SALE_ACTIONS);
}
