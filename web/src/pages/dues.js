// The dues list: the customers who owe the shop, the oldest due first, with the days since their
// last payment; what is owed and what is held as advance, apart, for customers and suppliers.
import { state } from '../state.js';
import { esc, money, fmtDate, today, table, stat, dataBtn, onAction } from '../ui/index.js';
import { figures } from '../ledger.js';
import { duesList } from '../money/statement.js';
import { openStatement } from '../money/statement-view.js';

const digits = (n) => Number(n).toLocaleString('bn-BD');

export function renderDues(content) {
  const day = today();
  const f = figures(state, day);
  const list = duesList(state, day, f.customerDueOf);
  const rows = list.map((d) => `<tr><td data-label="নাম">${esc(d.customer.name)}</td><td data-label="ফোন">${esc(d.customer.phone)}</td>`
    + `<td data-label="বাকি"><b>${money(d.due)}</b></td>`
    + `<td data-label="বাকি যেদিন থেকে">${d.since ? fmtDate(d.since) : 'শুরুর বাকি'}</td>`
    + `<td data-label="শেষ পেমেন্ট">${d.lastPayment ? fmtDate(d.lastPayment) : 'কখনো না'}</td>`
    + `<td data-label="দিন">${d.daysSincePayment === null ? '—' : `${digits(d.daysSincePayment)} দিন`}</td>`
    + `<td class="row-actions">${dataBtn('স্টেটমেন্ট', 'statement', { id: d.customer.id }, 'secondary')}</td></tr>`);
  content.innerHTML = `<div class="grid g4">`
    + stat('ক্রেতার বাকি', money(f.customerDuesTotal), `${digits(list.length)} জন ক্রেতা`, 'var(--red)')
    + stat('ক্রেতার অগ্রিম', money(f.customerAdvanceTotal), 'ক্রেতার জমা টাকা')
    + stat('সাপ্লায়ার পাওনা', money(f.supplierDuesTotal), 'সাপ্লায়ারকে দিতে হবে', 'var(--gold)')
    + stat('সাপ্লায়ারের কাছে অগ্রিম', money(f.supplierAdvanceTotal), 'আগাম দেওয়া')
    + `</div><div class="card" style="margin-top:10px"><h3>বাকি আছে এমন ক্রেতা (পুরনো বাকি আগে)</h3>`
    + table(['নাম', 'ফোন', 'বাকি', 'বাকি যেদিন থেকে', 'শেষ পেমেন্ট', 'শেষ পেমেন্টের পর', 'অ্যাকশন'], rows) + '</div>';
  onAction(content, {
    statement: ({ id }) => openStatement('customers', id, { content, back: () => renderDues(content) }),
  });
}
