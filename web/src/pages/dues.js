// The dues list: the customers who owe the shop, the oldest due first, with the days since their
// last payment; what is owed and what is held as advance, apart, for customers and suppliers.
import { state } from '../state.js';
import { esc, money, qty, fmtDate, today, stat, onAction, drawList } from '../ui/index.js';
import { figures } from '../ledger.js';
import { query } from '../store.js';
import { duesByCustomer, duesReady, duesFacts } from '../money/statement.js';
import { openStatement } from '../money/statement-view.js';
import { FETCHING, whenFetched } from '../money/held.js';

// A row's context is the dues list by customer id (the due, since when, the last payment).
const entry = (c, dues) => dues.get(c.id) || { due: 0, since: '', lastPayment: '', daysSincePayment: null };

export const DUES_COLUMNS = [
  { label: 'নাম', cell: (c) => esc(c.name) },
  { label: 'ফোন', cell: (c) => esc(c.phone) },
  { label: 'বাকি', cell: (c, d) => `<b>${money(entry(c, d).due)}</b>` },
  { label: 'বাকি যেদিন থেকে', cell: (c, d) => (entry(c, d).since ? fmtDate(entry(c, d).since) : 'শুরুর বাকি') },
  { label: 'শেষ পেমেন্ট', cell: (c, d) => (entry(c, d).lastPayment ? fmtDate(entry(c, d).lastPayment) : 'কখনো না') },
  { label: 'শেষ পেমেন্টের পর', cell: (c, d) => (entry(c, d).daysSincePayment === null ? '—' : `${qty(entry(c, d).daysSincePayment)} দিন`) },
  { label: 'অ্যাকশন', actions: () => [['স্টেটমেন্ট', 'statement', 'secondary']] },
];

// The four figure cards: what is owed and what is held as advance, for customers and suppliers.
const cards = (f, owing) => `<div class="grid g4">`
  + stat('ক্রেতার বাকি', money(f.customerDuesTotal), owing, 'var(--red)')
  + stat('ক্রেতার অগ্রিম', money(f.customerAdvanceTotal), 'ক্রেতার জমা টাকা')
  + stat('সাপ্লায়ার পাওনা', money(f.supplierDuesTotal), 'সাপ্লায়ারকে দিতে হবে', 'var(--gold)')
  + stat('সাপ্লায়ারের কাছে অগ্রিম', money(f.supplierAdvanceTotal), 'আগাম দেওয়া')
  + '</div>';

const heading = '<h3>বাকি আছে এমন ক্রেতা (পুরনো বাকি আগে)</h3>';

// The latest draw: older facts that arrive after a newer draw are dropped.
let drawn = 0;

/** Draws the dues page; a page that holds only recent records first fetches what its held records
 *  do not tell of older dues (the list's order depends on it), showing a note meanwhile. */
export function renderDues(content) {
  const day = today();
  const f = figures(state, day);
  const draw = ++drawn;
  if (!duesReady(state, day)) {
    content.innerHTML = `${cards(f, '')}<div class="card" style="margin-top:10px" data-dues-wait>${heading}<p>${FETCHING}</p></div>`;
    onAction(content, {});
    return whenFetched(content.querySelector('[data-dues-wait]'), () => draw === drawn, duesFacts(state, day),
      () => renderDues(content), heading);
  }
  const owing = query('dues', { limit: 0 }).count;
  content.innerHTML = `${cards(f, `${qty(owing)} জন ক্রেতা`)}<div class="card" style="margin-top:10px">${heading}<div id="duesList"></div></div>`;
  drawList(content.querySelector('#duesList'), {
    list: 'dues',
    columns: DUES_COLUMNS,
    noun: 'ক্রেতা',
    placeholder: 'নাম, ফোন বা ঠিকানা',
    context: () => duesByCustomer(state, day),
  });
  onAction(content, {
    statement: ({ id }) => openStatement('customers', id, { content, back: () => renderDues(content) }),
  });
  return undefined;
}
