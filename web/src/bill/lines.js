// The lines of a bill of many items, shared by the sale counter and the supplier's bill: a search
// field that finds products as one types (a scanner's code or barcode plus Enter adds at once),
// the list of hits with price and stock, and the editable lines (quantity, rate, remove). The
// lines change only through billModel; this draws what changed. It adds no listener of its own:
// the bill's one listener (listen.js) hands it the events of its elements.
import { money } from '../ui/format.js';
import { parseNumber } from '../ui/numbers.js';
import { productIndex } from '../ui/search.js';
import { billModel, lineTotal } from './model.js';
import { hitMarkup, lineMarkup } from './view.js';

export const HIT_LIMIT = 12;

const isRecord = (r) => r !== null && typeof r === 'object';

/**
 * The lines editor inside root (which holds linesMarkup()).
 *   products   the products list
 *   lines      the starting lines (editing a bill)
 *   priceOf(p) the rate a new line of p starts at
 *   stockOf(id) the stock shown in the hits (omit for none)
 *   onChange() called after every change of the lines (add, quantity, rate, remove)
 * Returns { lines (the lines now), add(p), render(), focusSearch(), focusLastQty(), enter(),
 * index, handlers, input(event), keydown(event) }: handlers are the click actions for the bill's
 * listener; input and keydown take an event of the bill and say whether it was theirs.
 */
export function bindLines(root, { products, lines = [], priceOf, stockOf, onChange = () => {} }) {
  const index = productIndex(products);
  const byId = new Map();
  for (const p of products) if (isRecord(p) && !byId.has(p.id)) byId.set(p.id, p);
  const search = root.querySelector('#billSearch');
  const hitsEl = root.querySelector('#billHits');
  const body = root.querySelector('#billLines');
  const emptyEl = root.querySelector('#billEmpty');
  let bill = { lines: [...lines] };
  let hits = [];
  let active = 0;

  const drawHits = () => {
    const open = hits.length > 0;
    hitsEl.classList.toggle('hidden', !open);
    search.setAttribute('aria-expanded', String(open));
    if (open) search.setAttribute('aria-activedescendant', `billHit${active}`);
    else search.removeAttribute('aria-activedescendant');
    hitsEl.innerHTML = open
      ? hits.map((p, i) => hitMarkup(p, i, i === active, priceOf(p), stockOf ? stockOf(p.id) : undefined)).join('')
      : '';
  };
  const render = () => {
    body.innerHTML = bill.lines.map(lineMarkup).join('');
    emptyEl.classList.toggle('hidden', bill.lines.length > 0);
  };
  const clearSearch = () => {
    search.value = '';
    hits = [];
    active = 0;
    drawHits();
  };
  const lineCell = (i) => body.querySelector(`[data-line-total="${i}"]`);
  // Adds one of p: to its line when the bill has one (the first), else as a new line.
  const add = (p) => {
    if (!p) return;
    const had = bill.lines.length;
    bill = billModel(bill, { type: 'add', product: p, rate: priceOf(p) });
    const i = bill.touched;
    const l = bill.lines[i];
    if (bill.lines.length === had) {
      const input = body.querySelector(`input[data-line="${i}"][data-field="qty"]`);
      if (input) input.value = String(l.qty);
      const cell = lineCell(i);
      if (cell) cell.textContent = money(lineTotal(l));
    } else {
      body.insertAdjacentHTML('beforeend', lineMarkup(l, i));
      emptyEl.classList.add('hidden');
    }
    const row = body.querySelector(`tr[data-line="${i}"]`);
    if (row) {
      for (const r of body.querySelectorAll('tr.just-added')) r.classList.remove('just-added');
      row.classList.add('just-added');
      if (typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
    }
    onChange();
  };
  // Enter in the search: the product whose code or barcode is the text in full (a scan), else
  // the hit that is marked. Nothing found leaves the text for correcting.
  const enter = () => {
    const p = index.exact(search.value) || hits[active] || null;
    if (p) {
      add(p);
      clearSearch();
    }
    return p;
  };

  const input = (e) => {
    const el = e.target;
    if (el === search) {
      hits = index.find(search.value, HIT_LIMIT);
      active = 0;
      drawHits();
      return true;
    }
    if (!body.contains(el) || !el.dataset.field) return false;
    const i = Number(el.dataset.line);
    if (!bill.lines[i]) return true;
    const v = parseNumber(el.value);
    bill = billModel(bill, { type: 'line', index: i, field: el.dataset.field, value: v === null ? 0 : v });
    const cell = lineCell(i);
    const t = lineTotal(bill.lines[i]);
    if (cell) cell.textContent = Number.isFinite(t) ? money(t) : '—';
    onChange();
    return true;
  };
  const keydown = (e) => {
    if (e.target === search) {
      if (e.key === 'Enter') {
        e.preventDefault();
        enter();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        if (!hits.length) return true;
        e.preventDefault();
        active = (active + (e.key === 'ArrowDown' ? 1 : hits.length - 1)) % hits.length;
        drawHits();
      } else if (e.key === 'Escape' && search.value) {
        e.preventDefault();
        e.stopPropagation();
        clearSearch();
      } else return false;
      return true;
    }
    // Enter in a line's quantity or rate goes back to the search for the next item.
    if (e.key === 'Enter' && body.contains(e.target) && e.target.matches('input')) {
      e.preventDefault();
      search.focus();
      return true;
    }
    return false;
  };

  const handlers = {
    'add-hit': (d) => {
      add(byId.get(d.id));
      clearSearch();
      search.focus();
    },
    'remove-line': (d) => {
      bill = billModel(bill, { type: 'remove', index: Number(d.line) });
      render();
      onChange();
      search.focus();
    },
  };
  render();
  return {
    get lines() { return bill.lines; },
    add, render, index, handlers, enter, input, keydown,
    focusSearch: () => { search.focus(); search.select(); },
    focusLastQty: () => {
      const inputs = body.querySelectorAll('input[data-field="qty"]');
      const el = inputs[inputs.length - 1];
      if (el) { el.focus(); el.select(); }
    },
  };
}
