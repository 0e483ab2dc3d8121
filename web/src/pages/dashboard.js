// The dashboard: today's sales, stock, low-stock warnings, the latest bills and stock by
// category. Every figure comes from one pass of the ledger over the records.
import { state } from '../state.js';
import { esc, money, qty, today, stat, table, empty, onAction, statusTag, saleRowClass } from '../ui/index.js';
import { query } from '../store.js';
import { figures, saleDue } from '../ledger.js';

const LOW_LIST_MAX = 8;
const RECENT_MAX = 6;

const line = (label, value) => `<div class="reportline"><span>${label}</span><b>${value}</b></div>`;

/** Draws the dashboard into content; `day` is the date whose sales count as today's. */
export function renderDashboard(content, day = today()) {
  const f = figures(state, day);
  const lowList = f.lowStockProducts.slice(0, LOW_LIST_MAX).map(({ product: p, stock }) => `<div class="notice" style="margin-bottom:6px">`
    + `⚠️ ${esc(p.name)} · ${esc(p.size)} · ${esc(p.color)} — ${qty(stock)} ${esc(p.unit)}</div>`).join('');
  // The latest bills by date and time; a cancelled or held one is marked.
  const recent = query('sales', { limit: RECENT_MAX }).records.map((s) => {
    const cls = saleRowClass(s);
    return `<tr${cls ? ` class="${cls}"` : ''}><td data-label="চালান">${esc(s.invoice)}</td>`
      + `<td data-label="ক্রেতা">${esc(s.customer)}</td><td data-label="মোট">${money(s.total)}</td>`
      + `<td data-label="বাকি">${money(saleDue(s))}</td><td data-label="স্ট্যাটাস">${statusTag(s.status)}</td></tr>`;
  }).join('');
  const categories = f.categorySummary.map(({ category, stock }) => line(esc(category), `${qty(stock)} স্টক`)).join('');
  content.innerHTML = `<div class="grid g4">`
    + stat('আজকের বিক্রয়', money(f.todaySales.total), `${qty(f.todaySales.count)}টি বিল`, 'var(--green)')
    + stat('আজকের বাকি', money(f.todaySales.due), 'আদায়যোগ্য', 'var(--red)')
    + stat('মোট স্টক', qty(f.totalStock), 'পিস/সেট')
    + stat('Low Stock', qty(f.lowStockCount), 'পুনরায় ক্রয় প্রয়োজন', 'var(--gold)')
    + `</div><div class="grid g2" style="margin-top:10px">`
    + `<div class="card"><h3>Low Stock সতর্কতা</h3>${lowList || empty('Low Stock নেই')}</div>`
    + `<div class="card"><h3>সাম্প্রতিক বিক্রয়</h3>${table(['চালান', 'ক্রেতা', 'মোট', 'বাকি', 'স্ট্যাটাস'], recent)}</div>`
    + `</div><div class="card" style="margin-top:10px"><h3>ক্যাটাগরি সারাংশ</h3>${categories}</div>`;
  // No row actions here: this drops the listener of the page drawn before.
  onAction(content, {});
}
