// The counter's customer: a search by name or phone over every customer of the shop (Bengali or
// Latin letters and digits), the walk-in buyer when the field is empty, and "নতুন ক্রেতা" with
// the typed name and phone, saved with the bill.
import { WALK_IN, uid } from '../state.js';
import { esc, money } from '../ui/format.js';
import { latinDigits } from '../ui/numbers.js';
import { fold } from '../ui/search.js';
import { phoneDigits } from '../ui/form.js';

export const PICK_LIMIT = 8;
export const NEW_CUSTOMER = 'নতুন ক্রেতা';

const isRecord = (r) => r !== null && typeof r === 'object';
const digitsOf = (v) => latinDigits(String(v ?? '')).replace(/\D/g, '');

// The folded name and the phone's digits of each customer object, made once per object.
const folded = new WeakMap();
function textsOf(c) {
  let t = folded.get(c);
  if (!t) {
    t = { name: ` ${fold(c.name)}`, phone: digitsOf(c.phone) };
    folded.set(c, t);
  }
  return t;
}

/**
 * The customers that text finds, at most limit, in list order: a text of digits (spaces, "+" and
 * hyphens aside) finds the phones that hold it, and those whose phone ends with it come first;
 * any other text finds the names holding every word of it.
 */
export function findCustomers(text, customers, limit = PICK_LIMIT) {
  const q = fold(text);
  if (!q) return [];
  const list = Array.isArray(customers) ? customers : [];
  const digits = /^[\d\s+()-]+$/.test(q) ? q.replace(/\D/g, '') : '';
  if (digits) {
    const ends = [];
    const inside = [];
    for (const c of list) {
      if (!isRecord(c)) continue;
      const { phone } = textsOf(c);
      if (!phone.includes(digits)) continue;
      (phone.endsWith(digits) ? ends : inside).push(c);
      if (ends.length >= limit) break;
    }
    return [...ends, ...inside].slice(0, limit);
  }
  const words = q.split(' ');
  const out = [];
  for (const c of list) {
    if (!isRecord(c)) continue;
    const { name } = textsOf(c);
    if (words.every((w) => name.includes(w))) {
      out.push(c);
      if (out.length >= limit) break;
    }
  }
  return out;
}

/**
 * The name and phone a typed text proposes for a new customer: its first run of digits (three at
 * least, spaces, hyphens and a leading "+" inside it) is the phone, in Latin digits; the rest is
 * the name.
 */
export function splitTyped(text) {
  const t = String(text ?? '').trim();
  const m = t.match(/\+?[০-৯\d](?:[০-৯\d\s-]*[০-৯\d])?/);
  if (!m || digitsOf(m[0]).length < 3) return { name: t, phone: '' };
  const name = `${t.slice(0, m.index)} ${t.slice(m.index + m[0].length)}`.replace(/\s+/g, ' ').trim();
  return { name, phone: phoneDigits(m[0]).replace(/[\s-]/g, '') };
}

/** The record of a new customer made at the counter (the fields the party form writes). */
export function newCustomerRecord(id, { name, phone }) {
  return { id, name: String(name ?? '').trim(), phone: phoneDigits(phone), address: '', type: '', note: '' };
}

/** The markup of the picker, showing `chosen` (a customer record) or the walk-in buyer. */
export function customerPickerMarkup(chosen) {
  return `<div class="field counter-customer customer-picker">
  <label for="customerFind">ক্রেতা</label>
  <input type="hidden" name="customerId" data-focus="#customerFind" value="${esc(chosen ? chosen.id : '')}">
  <input id="customerFind" class="bill-search-input" type="search" autocomplete="off" spellcheck="false"
    placeholder="নাম বা ফোন দিয়ে খুঁজুন · খালি: ${esc(WALK_IN)}" role="combobox" aria-expanded="false"
    aria-controls="customerHits" aria-autocomplete="list" aria-label="ক্রেতা: নাম বা ফোন" value="${esc(chosen ? chosen.name : '')}">
  <ul id="customerHits" class="bill-hits customer-hits hidden" role="listbox" aria-label="পাওয়া ক্রেতা"></ul>
</div>
<div id="newCustomer" class="new-customer hidden">
  <div class="field"><label for="newCustomerName">নতুন ক্রেতার নাম</label><input id="newCustomerName" name="newCustomerName" type="text" autocomplete="off"></div>
  <div class="field"><label for="newCustomerPhone">ফোন</label><input id="newCustomerPhone" name="newCustomerPhone" type="text" inputmode="tel" autocomplete="off"></div>
</div>`;
}

/**
 * Binds the picker inside root. `customers` is the list to search, `dueOf(id)` the balance shown
 * beside a hit, `onPick()` runs after the customer changed. Returns { actions, input(event),
 * keydown(event), choose(id), pending(), named(), unresolved() } where pending() is the new
 * customer's record to save with the bill (its id fixed at the first call, so a second save does
 * not make another), or null when a customer on the list or the walk-in buyer is chosen; named()
 * is true when the bill has a customer (chosen or new); unresolved() is true while a typed text
 * has not been turned into a choice (the bill would go to the walk-in buyer unseen).
 */
export function bindCustomerPicker(root, { customers, dueOf = () => 0, onPick = () => {} }) {
  const hidden = root.querySelector('input[name="customerId"]');
  const find = root.querySelector('#customerFind');
  const hitsEl = root.querySelector('#customerHits');
  const box = root.querySelector('#newCustomer');
  const nameEl = root.querySelector('#newCustomerName');
  const phoneEl = root.querySelector('#newCustomerPhone');
  const byId = new Map();
  for (const c of customers) if (isRecord(c) && !byId.has(c.id)) byId.set(c.id, c);
  let hits = [];
  let active = 0;
  let newId = null;
  let isNew = false;

  const draw = () => {
    const text = find.value.trim();
    const open = Boolean(text);
    hitsEl.classList.toggle('hidden', !open);
    find.setAttribute('aria-expanded', String(open));
    if (!open) { hitsEl.innerHTML = ''; return; }
    const rows = hits.map((c, i) => `<li role="option" class="bill-hit${i === active ? ' active' : ''}" aria-selected="${i === active}" data-action="customer-pick" data-id="${esc(c.id)}">`
      + `<span class="hit-name">${esc(c.name)}</span><span class="hit-meta">${esc(c.phone)}</span>`
      + `<span class="hit-price">বাকি ${money(dueOf(c.id))}</span></li>`);
    const n = hits.length;
    rows.push(`<li role="option" class="bill-hit new-hit${active === n ? ' active' : ''}" aria-selected="${active === n}" data-action="customer-new">`
      + `<span class="hit-name">+ ${NEW_CUSTOMER}</span><span class="hit-meta">${esc(text)}</span></li>`);
    hitsEl.innerHTML = rows.join('');
  };
  const close = () => {
    hits = [];
    active = 0;
    hitsEl.classList.add('hidden');
    hitsEl.innerHTML = '';
    find.setAttribute('aria-expanded', 'false');
  };
  const showNew = (on) => {
    isNew = on;
    box.classList.toggle('hidden', !on);
  };
  const choose = (id) => {
    const c = id ? byId.get(id) : null;
    hidden.value = c ? c.id : '';
    find.value = c ? String(c.name ?? '') : '';
    showNew(false);
    close();
    onPick();
  };
  const startNew = () => {
    const typed = splitTyped(find.value);
    hidden.value = '';
    nameEl.value = typed.name;
    phoneEl.value = typed.phone;
    showNew(true);
    close();
    onPick();
    (typed.name ? phoneEl : nameEl).focus();
  };
  const pick = () => {
    if (active < hits.length) choose(hits[active].id);
    else startNew();
  };

  return {
    actions: {
      'customer-pick': (d) => choose(d.id),
      'customer-new': () => startNew(),
    },
    input(e) {
      if (e.target === hidden) { choose(hidden.value); return true; }
      if (e.target !== find) return false;
      hits = findCustomers(find.value, customers);
      active = 0;
      draw();
      // What is typed is a search: the bill belongs to the walk-in buyer until one is chosen.
      if (hidden.value || isNew) {
        hidden.value = '';
        showNew(false);
        onPick();
      }
      return true;
    },
    keydown(e) {
      if (e.target !== find) return false;
      const open = !hitsEl.classList.contains('hidden');
      if (e.key === 'Enter') {
        e.preventDefault();
        if (open) pick();
      } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && open) {
        e.preventDefault();
        const n = hits.length + 1;
        active = (active + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
        draw();
      } else if (e.key === 'Escape' && find.value) {
        e.preventDefault();
        e.stopPropagation();
        choose('');
      } else return false;
      return true;
    },
    choose,
    named: () => Boolean(hidden.value) || isNew,
    unresolved: () => !hidden.value && !isNew && Boolean(find.value.trim()),
    pending() {
      if (!isNew) return null;
      if (!newId) newId = uid('C');
      return newCustomerRecord(newId, { name: nameEl.value, phone: phoneEl.value });
    },
  };
}
