// The Stock page, three ways: by style (each style a row, its grid of sizes across and colours
// down opened under it, low cells marked), by variant (one row per product record), and the
// stock adjustments (counts, damaged and lost goods).
import { state, ADJUST_REASONS } from '../state.js';
import {
  esc, money, qty, actionBtn, setActions, bindButton, onAction, drawList, rowTemplate, empty,
} from '../ui/index.js';
import { fold } from '../ui/search.js';
import { recordOf } from '../store.js';
import { figures, isLow } from '../ledger.js';
import { groupStyles, styleGrid } from '../stock/styles.js';
import { adjustmentForm, ADJUST_COLUMNS } from '../stock/adjust.js';
import { productList } from '../stock/product-list.js';
import { deleteRecord } from '../money/delete.js';

// The stock table; a row's context is the ledger's figures.
export const STOCK_COLUMNS = [
  { label: 'কোড', cell: (p) => esc(p.code) },
  { label: 'পণ্য', cell: (p) => esc(p.name) },
  { label: 'ক্যাটাগরি', cell: (p) => esc(p.category) },
  { label: 'সাইজ', cell: (p) => esc(p.size) },
  { label: 'কালার', cell: (p) => esc(p.color) },
  { label: 'স্টক', cell: (p, f) => `${qty(f.stockOf(p.id))} ${esc(p.unit)}` },
  { label: 'মিনিমাম', cell: (p) => qty(p.minStock) },
  { label: 'ক্রয় দর', cell: (p) => money(p.purchasePrice) },
  { label: 'বিক্রয় দর', cell: (p) => money(p.salePrice) },
  { label: 'অবস্থা', cell: (p, f) => (isLow(p, f.stockOf(p.id)) ? '<span class="tag bad">Low Stock</span>' : '<span class="tag ok">স্বাভাবিক</span>') },
];

/** One row of the stock table: `f` the ledger's figures (or the product's stock as a number). */
const stockTemplate = rowTemplate(STOCK_COLUMNS);
export const stockRow = (p, f) => stockTemplate(p, typeof f === 'object' ? f : { stockOf: () => f });

const MODES = [['styles', 'স্টাইল অনুযায়ী'], ['variants', 'ভ্যারিয়েন্ট অনুযায়ী'], ['adjustments', 'স্টক সমন্বয়']];

// What this window shows, kept while it is open: the mode, the styles' search, the low filter and
// the styles whose grid is open.
const view = { mode: 'styles', text: '', low: false, open: new Set(), shown: 0 };
// Styles drawn at first, and more at each "আরও দেখুন".
const STYLE_STEP = 40;
// Low cells named in a style's row; the rest are counted.
const LOW_NAMED = 4;

/** Chooses how the stock page shows the stock: 'styles', 'variants' or 'adjustments'. */
export function chooseStockMode(mode) {
  view.mode = MODES.some(([m]) => m === mode) ? mode : 'styles';
}

const dash = (v) => (v ? esc(v) : '—');

/** The grid of a style as a table: sizes across, colours down, the present stock in each cell
 *  (a button that opens its adjustment), low cells marked, totals by colour and by size. */
export function gridTable(style, stockOf) {
  const g = styleGrid(style, stockOf);
  const bySize = new Map(g.sizes.map((s) => [s, 0]));
  const body = g.colors.map((color) => {
    let rowTotal = 0;
    const cells = g.sizes.map((size) => {
      const c = g.cell(size, color);
      if (!c) return '<td class="cell-none" data-label="' + esc(size || '—') + '">·</td>';
      rowTotal += c.stock;
      bySize.set(size, bySize.get(size) + c.stock);
      const p = c.variants[0];
      const title = `${p.code ? `${p.code} · ` : ''}${size || '—'} · ${color || '—'}${c.low ? ' · Low Stock' : ''}${c.variants.length > 1 ? ` · ${c.variants.length}টি রেকর্ড` : ''}`;
      return `<td class="${c.low ? 'cell-low' : 'cell-ok'}" data-label="${esc(size || '—')}">`
        + `<button type="button" class="cell-btn" data-action="adjust" data-id="${esc(p.id)}" title="${esc(title)}">${qty(c.stock)}</button></td>`;
    }).join('');
    return `<tr><th scope="row">${dash(color)}</th>${cells}<td class="cell-total" data-label="মোট">${qty(rowTotal)}</td></tr>`;
  }).join('');
  const foot = `<tr><th scope="row">মোট</th>${g.sizes.map((s) => `<td class="cell-total" data-label="${esc(s || '—')}">${qty(bySize.get(s))}</td>`).join('')}`
    + `<td class="cell-total" data-label="মোট">${qty(g.total)}</td></tr>`;
  return `<div class="style-grid" data-style-grid="${esc(style.key)}"><div class="grid-box"><table>`
    + `<thead><tr><th>কালার \\ সাইজ</th>${g.sizes.map((s) => `<th>${dash(s)}</th>`).join('')}<th class="cell-total">মোট</th></tr></thead>`
    + `<tbody>${body}${foot}</tbody></table></div></div>`;
}

const STYLE_HEAD = ['স্টাইল', 'ক্যাটাগরি', 'ভ্যারিয়েন্ট', 'সাইজ', 'কালার', 'মোট স্টক', 'Low Stock', ''];

// The style rows that answer the search and the low filter, each with its grid's figures.
function styleRows(f) {
  const words = fold(view.text).split(' ').filter(Boolean);
  const out = [];
  for (const s of groupStyles(state.products)) {
    if (words.length) {
      const hay = fold([s.name, s.category, ...s.variants.map((p) => `${p.code} ${p.barcode} ${p.size} ${p.color}`)].join(' '));
      if (!words.every((w) => hay.includes(w))) continue;
    }
    const g = styleGrid(s, f.stockOf);
    if (view.low && !g.lowCells) continue;
    out.push({ s, g });
  }
  return out;
}

const gridRow = (s, f) => `<tr class="style-grid-row"><td colspan="${STYLE_HEAD.length}">${gridTable(s, f.stockOf)}</td></tr>`;

function styleRow({ s, g }, f) {
  const isOpen = view.open.has(s.key);
  const low = [];
  if (g.lowCells) {
    for (const color of g.colors) {
      for (const size of g.sizes) {
        const c = g.cell(size, color);
        if (c && c.low && low.length < LOW_NAMED) low.push(`${size || '—'}/${color || '—'} ${qty(c.stock)}`);
      }
    }
    if (g.lowCells > low.length) low.push(`আরও ${qty(g.lowCells - low.length)}টি`);
  }
  const row = `<tr class="style-row" data-style="${esc(s.key)}"><td data-label="স্টাইল"><b>${esc(s.name)}</b></td>`
    + `<td data-label="ক্যাটাগরি">${esc(s.category)}</td><td data-label="ভ্যারিয়েন্ট">${qty(s.variants.length)}</td>`
    + `<td data-label="সাইজ">${g.sizes.map(dash).join(', ')}</td><td data-label="কালার">${g.colors.map(dash).join(', ')}</td>`
    + `<td data-label="মোট স্টক"><b>${qty(g.total)}</b></td>`
    + `<td data-label="Low Stock">${g.lowCells ? `<span class="tag bad">Low Stock</span> <span class="small">${esc(low.join(', '))}</span>` : '<span class="tag ok">স্বাভাবিক</span>'}</td>`
    + `<td class="row-actions" data-label=""><button type="button" class="tinybtn secondary" data-action="grid" data-key="${esc(s.key)}"`
    + ` aria-expanded="${isOpen}">${isOpen ? 'গ্রিড বন্ধ' : 'গ্রিড'}</button></td></tr>`;
  return isOpen ? `${row}${gridRow(s, f)}` : row;
}

// The styles' table into its box (the search field stays as it is).
function drawStyles(box) {
  const f = figures();
  const list = styleRows(f);
  const count = box.querySelector('.list-count');
  if (count) count.textContent = `${qty(list.length)}টি স্টাইল`;
  const limit = view.shown || STYLE_STEP;
  let rows = list.slice(0, limit).map((x) => styleRow(x, f)).join('');
  if (list.length > limit) {
    rows += `<tr class="more-rows"><td colspan="${STYLE_HEAD.length}">মোট ${qty(list.length)}টির মধ্যে ${qty(limit)}টি দেখানো হচ্ছে `
      + '<button type="button" class="secondary" data-action="more-styles">আরও দেখুন</button></td></tr>';
  }
  box.querySelector('[data-style-rows]').innerHTML = list.length
    ? `<div class="tablewrap"><table><thead><tr>${STYLE_HEAD.map((h) => `<th>${h}</th>`).join('')}</tr></thead><tbody>${rows}</tbody></table></div>`
    : empty('কোন স্টাইল মেলেনি');
}

function renderStyles(box) {
  box.innerHTML = `<div class="list-view" data-stock-styles><div class="list-tools">`
    + `<input type="search" class="list-search" data-style-search autocomplete="off" placeholder="স্টাইলের নাম, কোড, বারকোড, সাইজ বা কালার" aria-label="খুঁজুন" value="${esc(view.text)}">`
    + `<label class="list-filter"><input type="checkbox" data-style-low${view.low ? ' checked' : ''}> Low Stock</label>`
    + '<span class="list-count" aria-live="polite"></span></div><div data-style-rows></div></div>';
  box.querySelector('[data-style-search]').oninput = (e) => { view.text = e.target.value; view.shown = 0; drawStyles(box); };
  box.querySelector('[data-style-low]').onchange = (e) => { view.low = e.target.checked; view.shown = 0; drawStyles(box); };
  drawStyles(box);
}

const variantList = () => productList({ columns: STOCK_COLUMNS, row: stockRow });

const adjustList = () => ({
  list: 'adjustments',
  noun: 'সমন্বয়',
  placeholder: 'পণ্য, কোড, সাইজ, কালার বা কারণ',
  filters: [
    { name: 'from', label: 'থেকে', kind: 'date' },
    { name: 'to', label: 'পর্যন্ত', kind: 'date' },
    { name: 'reason', label: 'কারণ', options: ADJUST_REASONS },
  ],
  columns: ADJUST_COLUMNS,
  row: rowTemplate(ADJUST_COLUMNS),
});

export const STOCK_ACTIONS = {
  mode: (d, el, event, content) => {
    chooseStockMode(d.mode);
    renderStock(content);
  },
  // A grid opens under its style's row and closes again; the other rows stay as they are.
  grid: (d, el) => {
    const tr = el.closest('tr');
    if (view.open.has(d.key)) {
      view.open.delete(d.key);
      if (tr.nextElementSibling && tr.nextElementSibling.classList.contains('style-grid-row')) tr.nextElementSibling.remove();
    } else {
      const style = groupStyles(state.products).find((s) => s.key === d.key);
      if (!style) return;
      view.open.add(d.key);
      tr.insertAdjacentHTML('afterend', gridRow(style, figures()));
    }
    const open = view.open.has(d.key);
    el.textContent = open ? 'গ্রিড বন্ধ' : 'গ্রিড';
    el.setAttribute('aria-expanded', String(open));
  },
  'more-styles': (d, el) => {
    view.shown = (view.shown || STYLE_STEP) + STYLE_STEP;
    drawStyles(el.closest('[data-stock-styles]').parentElement);
  },
  adjust: (d) => adjustmentForm(null, d.id),
  'edit-adjustment': (d) => { const r = recordOf('adjustments', d.id); if (r) adjustmentForm(r); },
  'delete-adjustment': (d) => deleteRecord('adjustments', d.id),
};

export function renderStock(content) {
  setActions(actionBtn('addAdjustment', '+ স্টক সমন্বয়', 'secondary'));
  bindButton('addAdjustment', () => adjustmentForm());
  // The mode buttons and the box stay when the page is drawn again in the same mode, so a search
  // field keeps its text and focus.
  let box = content.querySelector(`:scope > [data-stock-box="${view.mode}"]`);
  if (!box) {
    content.innerHTML = `<div class="stock-modes" role="group" aria-label="স্টক দেখুন">${MODES.map(([m, label]) => `<button type="button"`
      + ` class="tinybtn${view.mode === m ? ' active' : ''}" data-action="mode" data-mode="${m}" aria-pressed="${view.mode === m}">${label}</button>`).join('')}</div>`
      + `<div data-stock-box="${view.mode}"></div>`;
    box = content.querySelector('[data-stock-box]');
    if (view.mode === 'styles') renderStyles(box);
  } else if (view.mode === 'styles') drawStyles(box);
  if (view.mode === 'variants') drawList(box, variantList());
  else if (view.mode === 'adjustments') drawList(box, adjustList());
  const handlers = Object.fromEntries(Object.entries(STOCK_ACTIONS).map(([k, fn]) => [k, (d, el, event) => fn(d, el, event, content)]));
  onAction(content, handlers);
}
