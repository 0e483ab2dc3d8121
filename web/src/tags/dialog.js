// The tag dialog: which variants, how many tags of each, on which label stock; variants without a
// barcode get the shop's own here; then the tags go to the printer (print.js).
// Not a menu page: the products page and the purchases page open it.
import { state } from '../state.js';
import { esc, money } from '../ui/format.js';
import { selectField, field } from '../ui/markup.js';
import { modal, closeModal } from '../ui/edit.js';
import { parseNumber, showFormError, latinDigits } from '../ui/numbers.js';
import { productIndex, fold } from '../ui/search.js';
import { onAction } from '../ui/dom.js';
import { commit } from '../store.js';
import { TAG_LAYOUTS, tagLayout, tagLayoutOf } from './layouts.js';
import { symbolOf } from './codes.js';
import { giveBarcodes } from './assign.js';
import { printTags, expandTags, MAX_TAGS } from './print.js';

const HIT_LIMIT = 8;
const isRecord = (r) => r !== null && typeof r === 'object';
const byId = () => {
  const m = new Map();
  for (const p of Array.isArray(state.products) ? state.products : []) if (isRecord(p) && !m.has(p.id)) m.set(p.id, p);
  return m;
};

/** A count of tags as a person means it: a whole number, 0 or more (Bengali digits too); else NaN. */
export function tagCount(text) {
  const n = parseNumber(text);
  if (n === null) return 0;
  return Number.isInteger(n) && n >= 0 ? n : NaN;
}

/** The default count of a variant: its stock, as whole pieces and never below 0. */
export const stockCount = (stock) => (Number.isFinite(stock) && stock > 0 ? Math.floor(stock) : 0);

/**
 * The rows of a whole style: `p` first, then every other variant of the same garment (same name,
 * brand and category, case and digit script aside) in list order, each with its stock as count.
 */
export function styleRows(p, stockOf, products = state.products) {
  const key = (x) => [x.name, x.brand, x.category].map(fold).join('\u0001');
  const k = key(p);
  const rows = [{ id: p.id, count: stockCount(stockOf(p.id)) }];
  for (const x of Array.isArray(products) ? products : []) {
    if (isRecord(x) && x.id !== p.id && key(x) === k && !rows.some((r) => r.id === x.id)) rows.push({ id: x.id, count: stockCount(stockOf(x.id)) });
  }
  return rows;
}

/** The rows of a supplier's bill (its purchase records): each product once, as many tags as bought. */
export function billRows(purchases) {
  const rows = [];
  for (const r of purchases) {
    if (!isRecord(r) || !r.productId) continue;
    const have = rows.find((x) => x.id === r.productId);
    if (have) have.count += stockCount(Number(r.qty));
    else rows.push({ id: r.productId, count: stockCount(Number(r.qty)) });
  }
  return rows;
}

function lineMarkup(p, count, i) {
  const name = esc(p.name);
  const sym = symbolOf(p.barcode);
  const code = sym ? esc(sym.text) : `<span class="tag bad">${String(p.barcode ?? '').trim() ? 'ছাপা যায় না' : 'বারকোড নেই'}</span>`;
  return `<tr data-line="${i}">
    <td>${name}</td><td>${esc(p.size)} / ${esc(p.color)}</td><td>${code}</td><td class="r">${money(p.salePrice)}</td>
    <td><input class="line-num" type="text" inputmode="numeric" autocomplete="off" data-line="${i}" aria-label="ট্যাগ ${name}" value="${esc(count)}"></td>
    <td><button type="button" class="tinybtn" data-action="remove-tag-line" data-line="${i}" aria-label="মুছুন ${name}">×</button></td>
  </tr>`;
}

/**
 * Opens the dialog with `rows` ([{ id, count }]: product ids and their tag counts, in order).
 * Products that are gone are left out.
 */
export function tagsForm(rows, { title = 'ট্যাগ প্রিন্ট' } = {}) {
  const products = byId();
  const lines = rows.filter((r) => products.has(r.id)).map((r) => ({ id: r.id, count: String(r.count) }));
  const layout = tagLayoutOf(state.settings);
  const body = `<div class="tags-form full">
  <div class="formgrid">${selectField('লেবেল', 'layout', TAG_LAYOUTS.map((l) => [l.id, l.label]), layout.id)}
  ${field('শিটের শুরুতে বাদ (ব্যবহৃত ঘর)', 'skip', 0, 'number')}</div>
  <div class="bill-search field"><label for="tagSearch">পণ্য যোগ করুন</label>
    <input id="tagSearch" type="search" data-autofocus autocomplete="off" spellcheck="false" placeholder="নাম, কোড, বারকোড, সাইজ বা কালার">
    <ul id="tagHits" class="bill-hits hidden" aria-label="পাওয়া পণ্য"></ul></div>
  <div class="tablewrap bill-lines"><table><thead><tr><th>পণ্য</th><th>সাইজ/কালার</th><th>বারকোড</th><th class="r">দাম</th><th>ট্যাগ</th><th></th></tr></thead>
  <tbody id="tagLines"></tbody></table></div>
  <p class="small" id="tagSum"></p>
  <p class="hidden" id="tagBare"><span></span> <button type="button" class="secondary" data-action="give-barcodes">বারকোড দিন</button></p>
</div>`;
  modal(title, body, async () => {}, { submitLabel: 'প্রিন্ট' });
  const form = document.getElementById('modalForm');
  const root = form.querySelector('.tags-form');
  const tbody = root.querySelector('#tagLines');
  const search = root.querySelector('#tagSearch');
  const hitsEl = root.querySelector('#tagHits');
  const skipField = form.querySelector('[name="skip"]').closest('.field');
  const layoutEl = form.querySelector('[name="layout"]');
  let index = productIndex(state.products);
  let hits = [];

  const summary = () => {
    const current = byId();
    const total = lines.reduce((t, l) => t + (tagCount(l.count) || 0), 0);
    root.querySelector('#tagSum').textContent = `মোট ${total.toLocaleString('bn-BD')}টি ট্যাগ`;
    const bare = lines.filter((l) => !String(current.get(l.id)?.barcode ?? '').trim());
    const note = root.querySelector('#tagBare');
    note.classList.toggle('hidden', bare.length === 0);
    note.querySelector('span').textContent = `${bare.length.toLocaleString('bn-BD')}টি পণ্যের বারকোড নেই।`;
  };
  const draw = () => {
    const current = byId();
    tbody.innerHTML = lines.map((l, i) => lineMarkup(current.get(l.id), l.count, i)).join('');
    summary();
  };
  const showSkip = () => skipField.classList.toggle('hidden', tagLayout(layoutEl.value).kind !== 'sheet');
  const add = (p) => {
    if (!p) return;
    const have = lines.find((l) => l.id === p.id);
    if (have) have.count = String((tagCount(have.count) || 0) + 1);
    else lines.push({ id: p.id, count: '1' });
    search.value = '';
    hits = [];
    hitsEl.classList.add('hidden');
    draw();
  };

  search.addEventListener('input', () => {
    hits = index.find(search.value, HIT_LIMIT);
    hitsEl.classList.toggle('hidden', !hits.length);
    hitsEl.innerHTML = hits.map((p) => `<li class="bill-hit" data-action="add-tag-line" data-id="${esc(p.id)}"><span class="hit-name">${esc(p.name)}</span>`
      + `<span class="hit-meta">${[p.size, p.color, p.barcode].filter(Boolean).map(esc).join(' · ')}</span><span class="hit-price">${money(p.salePrice)}</span></li>`).join('');
  });
  // Enter adds the variant whose code or barcode is the text (a scan), else the first hit.
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    add(index.exact(search.value) || hits[0]);
  });
  tbody.addEventListener('input', (e) => {
    const l = lines[Number(e.target.dataset.line)];
    if (l) { l.count = e.target.value; summary(); }
  });
  // Enter in a count goes back to the search for the next variant, as in a bill.
  tbody.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input')) {
      e.preventDefault();
      search.focus();
    }
  });
  layoutEl.addEventListener('change', showSkip);
  onAction(root, {
    'add-tag-line': (d) => add(byId().get(d.id)),
    'remove-tag-line': (d) => { lines.splice(Number(d.line), 1); draw(); },
    'give-barcodes': async () => {
      giveBarcodes(lines.map((l) => l.id));
      index = productIndex(state.products);
      showFormError(form, '');
      draw();
      await commit({ message: 'বারকোড দেওয়া হয়েছে' }).catch(() => {});
    },
  });

  form.onsubmit = (event) => {
    if (event) event.preventDefault();
    const current = byId();
    const chosen = [];
    for (let i = 0; i < lines.length; i++) {
      const p = current.get(lines[i].id);
      const count = tagCount(lines[i].count);
      const input = tbody.querySelector(`input[data-line="${i}"]`);
      if (!p) continue;
      if (Number.isNaN(count)) return fault(`ট্যাগ (${p.name}): ০ বা তার বেশি পূর্ণ সংখ্যা লিখুন`, input);
      if (count === 0) continue;
      if (!symbolOf(p.barcode)) {
        return fault(String(p.barcode ?? '').trim()
          ? `${p.name}: এই বারকোড ছাপা যায় না (শুধু ইংরেজি অক্ষর ও অঙ্ক)`
          : `${p.name}: বারকোড নেই, আগে "বারকোড দিন" চাপুন`, input);
      }
      chosen.push({ product: p, count });
    }
    const total = chosen.reduce((t, c) => t + c.count, 0);
    if (!total) return fault('ছাপার মতো কোনো ট্যাগ নেই: পণ্য যোগ করুন বা সংখ্যা দিন', search);
    if (total > MAX_TAGS) return fault(`একবারে সর্বোচ্চ ${MAX_TAGS.toLocaleString('bn-BD')}টি ট্যাগ ছাপা যায়`, null);
    const skip = parseNumber(latinDigits(form.querySelector('[name="skip"]').value));
    const chosenLayout = tagLayout(layoutEl.value);
    if (!printTags(expandTags(chosen), chosenLayout, state.settings, { skip: skip > 0 ? skip : 0 })) {
      return fault('প্রিন্টের উইন্ডো খোলা যায়নি: ব্রাউজারে এই অ্যাপের পপ-আপ চালু করুন', null);
    }
    closeModal();
    return true;
  };
  function fault(message, el) {
    showFormError(form, message, el);
    return false;
  }

  showSkip();
  draw();
}
