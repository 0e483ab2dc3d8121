// What a bill looks like: the search field with its hits, the lines table, the keys line and a
// refused save's message at the field it names. Markup from the values given; the counter and
// the supplier's bill both draw with it.
import { esc, money, qty } from '../ui/format.js';
import { showFormError } from '../ui/numbers.js';
import { lineTotal } from './model.js';

/** The keys line under a bill; `extra` holds the form's own keys (the counter's exchange). */
export function keysLine(extra = '') {
  return `<p class="counter-keys"><kbd>F2</kbd> খুঁজুন · <kbd>Enter</kbd> যোগ · <kbd>↑</kbd><kbd>↓</kbd> বাছাই · <kbd>F3</kbd> পরিমাণ · `
    + `<kbd>F4</kbd> পরিশোধ${extra} · <kbd>F9</kbd>/<kbd>Ctrl+Enter</kbd> সংরক্ষণ</p>`;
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

export function hitMarkup(p, i, active, price, stock) {
  const meta = [p.size, p.color, p.code].filter((x) => x !== undefined && x !== null && x !== '').map(esc).join(' · ');
  const stockText = stock === undefined ? '' : `<span class="hit-stock${stock <= 0 ? ' out' : ''}">স্টক ${qty(stock)}</span>`;
  return `<li id="billHit${i}" role="option" class="bill-hit${active ? ' active' : ''}" aria-selected="${active}" data-action="add-hit" data-id="${esc(p.id)}">`
    + `<span class="hit-name">${esc(p.name)}</span><span class="hit-meta">${meta}</span>`
    + `<span class="hit-price">${money(price)}</span>${stockText}</li>`;
}

export function lineMarkup(l, i) {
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


/**
 * Shows a bill's fault ({ message, field }) in the form's message line and puts the focus on its
 * field: 'search', 'line:i:qty' / 'line:i:rate', 'exchange:i', or the name of a form field.
 */
export function showFault(form, root, fault) {
  const f = fault.field || '';
  let el = null;
  if (f === 'search') el = root.querySelector('#billSearch');
  else if (f.startsWith('line:')) {
    const [, i, k] = f.split(':');
    el = root.querySelector(`input[data-line="${i}"][data-field="${k}"]`);
  } else if (f.startsWith('exchange:')) el = root.querySelector(`input[data-exchange="${f.slice(9)}"]`);
  else if (f) el = form.querySelector(`[name="${f}"]`);
  // A value kept in a hidden field is shown and chosen in another (the customer's search).
  if (el && el.dataset.focus) el = root.querySelector(el.dataset.focus) || el;
  showFormError(form, fault.message, el);
}
