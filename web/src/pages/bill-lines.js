// The lines of a bill of many items, shared by the sale counter and the supplier's bill: a search
// field that finds products as one types (a scanner's code or barcode plus Enter adds at once),
// the list of hits with price and stock, and the editable lines (quantity, rate, remove).
// Not a menu page: the sale and purchase forms build on it.
import { esc, money, qty } from '../ui/format.js';
import { parseNumber } from '../ui/numbers.js';
import { productIndex } from '../ui/search.js';
import { r2 } from './counter-math.js';

export const HIT_LIMIT = 12;

const isRecord = (r) => r !== null && typeof r === 'object';

/** A bill line of product p: copies of its name, size, colour and unit, one piece at `rate`. */
export function lineOf(p, rate) {
  return {
    productId: p.id, name: p.name ?? '', size: p.size ?? '', color: p.color ?? '', unit: p.unit ?? '',
    code: p.code ?? '', qty: 1, rate: Number(rate) || 0,
  };
}

/** The markup of the search field, its hits and the lines table; `placeholder` names what is sought. */
export function linesMarkup(label = 'পণ্য খুঁজুন / স্ক্যান করুন') {
  return `<div class="bill-search field">
  <label for="billSearch">${label} <kbd>F2</kbd></label>
  <input id="billSearch" class="bill-search-input" type="search" autocomplete="off" spellcheck="false" data-autofocus
    placeholder="নাম, কোড, বারকোড, সাইজ বা কালার" role="combobox" aria-expanded="false" aria-controls="billHits" aria-autocomplete="list">
  <ul id="billHits" class="bill-hits hidden" role="listbox" aria-label="পাওয়া পণ্য"></ul>
</div>
<div class="tablewrap bill-lines"><table>
  <thead><tr><th>পণ্য</th><th>সাইজ/কালার</th><th>পরিমাণ</th><th>দর</th><th class="r">মোট</th><th></th></tr></thead>
  <tbody id="billLines"></tbody>
</table><p class="bill-empty" id="billEmpty">এখনো কোনো পণ্য নেই: খুঁজে Enter চাপুন বা স্ক্যান করুন।</p></div>`;
}

function hitMarkup(p, i, active, price, stock) {
  const meta = [p.size, p.color, p.code].filter((x) => x !== undefined && x !== null && x !== '').map(esc).join(' · ');
  const stockText = stock === undefined ? '' : `<span class="hit-stock${stock <= 0 ? ' out' : ''}">স্টক ${qty(stock)}</span>`;
  return `<li id="billHit${i}" role="option" class="bill-hit${active ? ' active' : ''}" aria-selected="${active}" data-action="add-hit" data-id="${esc(p.id)}">`
    + `<span class="hit-name">${esc(p.name)}</span><span class="hit-meta">${meta}</span>`
    + `<span class="hit-price">${money(price)}</span>${stockText}</li>`;
}

function lineMarkup(l, i) {
  const name = esc(l.name);
  return `<tr data-line="${i}">
    <td><span class="line-name">${name}</span><small class="line-code">${esc(l.code)}<span class="line-sc"> ${esc(l.size)} / ${esc(l.color)}</span></small></td>
    <td>${esc(l.size)} / ${esc(l.color)}</td>
    <td><input class="line-num" type="text" inputmode="decimal" autocomplete="off" data-number data-line="${i}" data-field="qty" data-label="পরিমাণ (${name})" aria-label="পরিমাণ ${name}" value="${esc(l.qty)}"></td>
    <td><input class="line-num" type="text" inputmode="decimal" autocomplete="off" data-number data-line="${i}" data-field="rate" data-label="দর (${name})" aria-label="দর ${name}" value="${esc(l.rate)}"></td>
    <td class="r line-total" data-line-total="${i}">${money(lineTotal(l))}</td>
    <td><button type="button" class="tinybtn line-remove" data-action="remove-line" data-line="${i}" aria-label="মুছুন ${name}" title="লাইন মুছুন">×</button></td>
  </tr>`;
}

const lineTotal = (l) => (Number.isFinite(l.qty) && Number.isFinite(l.rate) ? r2(l.qty * l.rate) : NaN);

/**
 * Binds the lines editor inside root (which holds linesMarkup()).
 *   products   the products list
 *   lines      the starting lines (editing a bill), changed in place
 *   priceOf(p) the rate a new line of p starts at
 *   stockOf(id) the stock shown in the hits (omit for none)
 *   onChange() called after every change of the lines (add, quantity, rate, remove)
 * Returns { lines, add(p), render(), focusSearch(), focusLastQty(), index, handlers } where
 * handlers are the click actions to merge into the form's onAction table.
 */
export function bindLines(root, { products, lines = [], priceOf, stockOf, onChange = () => {} }) {
  const index = productIndex(products);
  const byId = new Map();
  for (const p of products) if (isRecord(p) && !byId.has(p.id)) byId.set(p.id, p);
  const search = root.querySelector('#billSearch');
  const hitsEl = root.querySelector('#billHits');
  const body = root.querySelector('#billLines');
  const emptyEl = root.querySelector('#billEmpty');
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
    body.innerHTML = lines.map(lineMarkup).join('');
    emptyEl.classList.toggle('hidden', lines.length > 0);
  };
  const clearSearch = () => {
    search.value = '';
    hits = [];
    active = 0;
    drawHits();
  };
  // Adds one of p: to its line when the bill has one (the first), else as a new line.
  const add = (p) => {
    if (!p) return;
    let i = lines.findIndex((l) => l.productId === p.id);
    if (i >= 0) {
      const l = lines[i];
      l.qty = r2((Number.isFinite(l.qty) ? l.qty : 0) + 1);
      const input = body.querySelector(`input[data-line="${i}"][data-field="qty"]`);
      if (input) input.value = String(l.qty);
      const cell = body.querySelector(`[data-line-total="${i}"]`);
      if (cell) cell.textContent = money(lineTotal(l));
    } else {
      lines.push(lineOf(p, priceOf(p)));
      i = lines.length - 1;
      body.insertAdjacentHTML('beforeend', lineMarkup(lines[i], i));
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

  search.addEventListener('input', () => {
    hits = index.find(search.value, HIT_LIMIT);
    active = 0;
    drawHits();
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      enter();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!hits.length) return;
      e.preventDefault();
      active = (active + (e.key === 'ArrowDown' ? 1 : hits.length - 1)) % hits.length;
      drawHits();
    } else if (e.key === 'Escape' && search.value) {
      e.preventDefault();
      e.stopPropagation();
      clearSearch();
    }
  });
  body.addEventListener('input', (e) => {
    const el = e.target;
    const i = Number(el.dataset.line);
    const l = lines[i];
    if (!l || !el.dataset.field) return;
    const v = parseNumber(el.value);
    l[el.dataset.field] = v === null ? 0 : v;
    const cell = body.querySelector(`[data-line-total="${i}"]`);
    const t = lineTotal(l);
    if (cell) cell.textContent = Number.isFinite(t) ? money(t) : '—';
    onChange();
  });
  // Enter in a line's quantity or rate goes back to the search for the next item.
  body.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input')) {
      e.preventDefault();
      search.focus();
    }
  });

  const handlers = {
    'add-hit': (d) => {
      add(byId.get(d.id));
      clearSearch();
      search.focus();
    },
    'remove-line': (d) => {
      lines.splice(Number(d.line), 1);
      render();
      onChange();
      search.focus();
    },
  };
  render();
  return {
    lines, add, render, index, handlers, enter,
    focusSearch: () => { search.focus(); search.select(); },
    focusLastQty: () => {
      const inputs = body.querySelectorAll('input[data-field="qty"]');
      const el = inputs[inputs.length - 1];
      if (el) { el.focus(); el.select(); }
    },
  };
}
