// The report page: the money figures of a chosen period beside those of the period before, its
// charts (sales over time, best sellers by style and by variant, sales by category, money by
// method), the period's bills, and the two exports (the sales CSV and the period's bill lines).
import { state, saleMethodText, SALE_STATUSES } from '../state.js';
import {
  esc, money, fmtDate, today, stat, table, empty, actionBtn, setActions, bindButton, onAction, statusTag, saleRowClass,
  drawList, askedOf, rowTemplate, toast,
} from '../ui/index.js';
import { figures, saleDue, unitCost } from '../ledger.js';
import { holds, recordsWhere } from '../store.js';
import { PERIODS, periodRange, heldReport, storedReport, spanDays, DAILY_DAYS } from '../money/periods.js';
import { FETCHING, fetchFault, whenFetched } from '../money/held.js';
import { columnChart as drawColumns, rankChart as drawRanks, shareChart as drawShares, clearCharts } from '../ui/charts.js';

const CSV_HEADER = ['Invoice', 'Date', 'Time', 'Customer', 'Product', 'Size', 'Color', 'Qty', 'Rate', 'Total', 'Paid', 'Due', 'Status', 'Method', 'Items'];

/** A number in its shortest plain decimal form: digits 0-9, a point, no grouping and no
 *  exponent (1e21 is written out in full, 1e-7 as 0.0000001). */
export function plainNumber(n) {
  if (!Number.isFinite(n)) return String(n);
  const s = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const [, sign, lead, frac = '', expText] = m;
  const digits = lead + frac;
  const point = 1 + Number(expText); // position of the decimal point within `digits`
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

const csvText = (rows) => `\uFEFF${rows.map((r) => r.map(csvValue).join(',')).join('\n')}`;

function csvValue(v) {
  const t = v === undefined || v === null ? '' : typeof v === 'number' ? plainNumber(v) : String(v);
  return `"${t.replace(/"/g, '""')}"`;
}

/** The sales CSV text: a byte-order mark, the header row and one row per sale in list order,
 *  every status included, with the first item of each sale, how it was paid (ক্যাশ for a sale
 *  that names no method) and its number of items; LF between rows, none after. */
export function salesCSV(sales) {
  const rows = [CSV_HEADER];
  for (const s of sales) {
    const sale = s;
    const it = (Array.isArray(sale.items) && sale.items[0]) || {};
    rows.push([sale.invoice, sale.date, sale.time, sale.customer, it.name, it.size, it.color, it.qty, it.rate,
      sale.total, sale.paid, saleDue(sale), sale.status, saleMethodText(sale),
      Array.isArray(sale.items) ? sale.items.length : 0]);
  }
  return csvText(rows);
}


const LINES_HEADER = ['Invoice', 'Date', 'Time', 'Customer', 'Code', 'Product', 'Category', 'Size', 'Color', 'Qty', 'Rate',
  'Amount', 'Unit cost', 'Cost', 'Method', 'Status'];

/** The bill lines CSV: one row per line of every sale given, in their order: the bill's number,
 *  date, time and customer, the product's code and category (as the product has them now), the
 *  line's copied name, size and colour, quantity, rate, amount, unit cost (at sale time, else the
 *  present purchase price) and cost, how the bill was paid and its status. */
export function linesCSV(sales, products = state.products) {
  const byId = new Map();
  for (const p of Array.isArray(products) ? products : []) if (!byId.has(p.id)) byId.set(p.id, p);
  const rows = [LINES_HEADER];
  for (const sale of sales) {
    const method = saleMethodText(sale);
    for (const it of Array.isArray(sale.items) ? sale.items : []) {
      const p = byId.get(it.productId) || {};
      const q = Number(it.qty) || 0;
      const rate = Number(it.rate) || 0;
      const cost = unitCost(it, Array.isArray(products) ? products : []);
      rows.push([sale.invoice, sale.date, sale.time, sale.customer, p.code, it.name, p.category, it.size, it.color,
        it.qty, it.rate, q * rate, cost, cost * q, method, sale.status]);
    }
  }
  return csvText(rows);
}

function download(text, name) {
  const blob = new Blob([text], { type: 'text/csv' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  URL.revokeObjectURL(url);
}

// ---- the chosen period ----------------------------------------------------------------------------

// The choice of this window, kept while it is open: the report opens on this month.
const chosen = { id: 'month', from: '', to: '' };

/** Chooses the period of the report page ('all', 'month', 'custom' with from and to, …). */
export function choosePeriod(id, custom = {}) {
  chosen.id = PERIODS.some(([p]) => p === id) ? id : 'month';
  if (chosen.id === 'custom') {
    chosen.from = custom.from || chosen.from;
    chosen.to = custom.to || chosen.to;
  }
}

// The dates of the chosen period on `day`; a custom range not yet whole shows this month.
function rangeOf(day) {
  if (chosen.id === 'custom') {
    const r = periodRange('custom', day, chosen);
    if (r) return r;
  }
  return periodRange(chosen.id === 'custom' ? 'month' : chosen.id, day);
}

const inRange = (range) => (s) => !range.from || (typeof s.date === 'string' && s.date >= range.from && s.date <= range.to);

/**
 * Hands the sales of the chosen period in list order (every status) to `fn(range, sales)`, for the
 * exports: at once from memory when the page holds them, else once the store has answered (a
 * fault told in a toast). Yields a promise of fn's end.
 */
function withPeriodSales(fn, day = today()) {
  const range = rangeOf(day);
  const from = range.from || null;
  if (holds('sales', from)) {
    fn(range, range.from ? state.sales.filter(inRange(range)) : state.sales);
    return Promise.resolve();
  }
  return recordsWhere('sales', { from, to: range.to || null }).then((sales) => fn(range, sales), (err) => toast(fetchFault(err)));
}

/** Downloads the sales CSV: every sale for all-time as "garments-shop-sales.csv", else the
 *  period's sales under a name that carries its dates. */
export function exportCSV() {
  return withPeriodSales((range, sales) => download(salesCSV(sales),
    range.from ? `garments-shop-sales-${range.from}-${range.to}.csv` : 'garments-shop-sales.csv'));
}

/** Downloads the period's bill lines (linesCSV). */
export function exportLinesCSV() {
  return withPeriodSales((range, sales) => download(linesCSV(sales),
    range.from ? `garments-shop-lines-${range.from}-${range.to}.csv` : 'garments-shop-lines.csv'));
}

// ---- the page -------------------------------------------------------------------------------------

const line = (label, value) => `<div class="reportline"><span>${label}</span><b>${value}</b></div>`;

const rangeText = (r) => (r.from === r.to ? fmtDate(r.from) : `${fmtDate(r.from)} – ${fmtDate(r.to)}`);

// A figure beside the period before: "আগে ৳ ৮,০০০ · ▲ ১২%".
function versus(now, before, fmt = money) {
  if (before === null || before === undefined) return '';
  let change = '';
  if (Number.isFinite(now) && Number.isFinite(before) && before !== 0) {
    const pct = Math.round(((now - before) / Math.abs(before)) * 100);
    change = pct === 0 ? ' · =' : ` · ${pct > 0 ? '▲' : '▼'} ${Math.abs(pct).toLocaleString('bn-BD')}%`;
  }
  return `আগে ${fmt(before)}${change}`;
}

// The money lines of the period: [label, key, note].
const MONEY_LINES = [
  ['বিক্রয়ে আদায়', 'paidWithSales'],
  ['বাকি আদায়', 'dueCollected'],
  ['টাকা ফেরত', 'refundsTotal'],
  ['মোট আদায় (ফেরত বাদে)', 'collectedTotal'],
  ['VAT আদায় (আয় নয়)', 'vatTotal'],
  ['পণ্যের Cost', 'costOfGoods'],
  ['স্টক সমন্বয় (নষ্ট/হারানো, Cost)', 'adjustmentsCost'],
  ['অন্যান্য খরচ', 'expensesTotal'],
  ['ক্রয় (সাপ্লায়ার ফেরত বাদে)', 'purchasesTotal'],
];

const periodBar = (range) => `<div class="card period-bar" data-period-bar>`
  + `<div class="period-choices" role="group" aria-label="সময়">${PERIODS.map(([id, label]) => `<button type="button" class="tinybtn${chosen.id === id ? ' active' : ''}"`
    + ` data-action="period" data-period="${id}" aria-pressed="${chosen.id === id}">${label}</button>`).join('')}</div>`
  + `<div class="period-custom${chosen.id === 'custom' ? '' : ' hidden'}">`
  + `<label>থেকে <input type="date" name="periodFrom" value="${esc(range.from)}"></label>`
  + `<label>পর্যন্ত <input type="date" name="periodTo" value="${esc(range.to)}"></label></div>`
  + `<div class="small period-dates">${range.from ? `${rangeText(range)} · আগের সময়: ${rangeText(range.before)}` : 'শুরু থেকে আজ পর্যন্ত সব হিসাব'}</div>`
  + '</div>';

// The period's bills; a cancelled or held bill is marked.
const SALE_COLUMNS = [
  { label: 'চালান', cell: (s) => esc(s.invoice) },
  { label: 'তারিখ', cell: (s) => fmtDate(s.date) },
  { label: 'ক্রেতা', cell: (s) => esc(s.customer) },
  { label: 'মোট', cell: (s) => money(s.total) },
  { label: 'বাকি', cell: (s) => money(saleDue(s)) },
  { label: 'স্ট্যাটাস', cell: (s) => statusTag(s.status) },
];
const saleRow = rowTemplate(SALE_COLUMNS, { rowClass: saleRowClass });

const chartCard = (title, id) => `<div class="card chart-card"><h3>${title}</h3><div class="chart" id="${id}"></div></div>`;

const MONTH_LABEL = new Intl.DateTimeFormat('bn-BD', { month: 'short', year: '2-digit' });
const DAY_LABEL = new Intl.DateTimeFormat('bn-BD', { day: 'numeric', month: 'short' });
const dayLabel = (key) => (key.length === 7 ? MONTH_LABEL.format(new Date(`${key}-01T00:00:00`)) : DAY_LABEL.format(new Date(`${key}T00:00:00`)));

const variantLabel = (p) => [p.name, p.size, p.color].filter(Boolean).join(' · ');

// The charts of the report, drawn into the page's chart boxes.
function drawCharts(content, rep) {
  clearCharts();
  const none = (el) => { el.innerHTML = empty('এই সময়ে কোন বিক্রয় নেই'); };
  const box = (id) => content.querySelector(`#${id}`);
  // A chart that cannot be drawn says so in its box; the figures stay.
  const guard = (draw) => (el, ...a) => {
    try {
      draw(el, ...a);
    } catch {
      el.innerHTML = empty('চার্ট দেখানো যায়নি');
    }
  };
  const columnChart = guard(drawColumns);
  const rankChart = guard(drawRanks);
  const salesBox = box('chartSales');
  if (rep.series.some((d) => d.total !== 0)) columnChart(salesBox, rep.series.map((d) => dayLabel(d.key)), rep.series.map((d) => d.total));
  else none(salesBox);
  const ranks = [
    ['chartStyles', rep.bestStyles, (r) => r.style.name],
    ['chartVariants', rep.bestVariants, (r) => variantLabel(r.product)],
    ['chartCategories', rep.categories, (r) => r.category],
  ];
  for (const [id, rows, label] of ranks) {
    if (rows.length) rankChart(box(id), rows.map(label), rows.map((r) => r.qty));
    else none(box(id));
  }
  drawMethodsChart(box('chartMethods'), rep.methods);
}

function drawMethodsChart(el, methods) {
  const shown = methods.filter((m) => m.amount > 0);
  try {
    if (shown.length) drawShares(el, shown.map((m) => m.method), shown.map((m) => m.amount));
    else el.innerHTML = empty('এই সময়ে কোন বিক্রয় নেই');
  } catch {
    el.innerHTML = empty('চার্ট দেখানো যায়নি');
  }
}

const methodLegend = (methods) => methods.map((m) => line(esc(m.method), money(m.amount))).join('');

const methodsCard = (methods) => {
  const lines = methodLegend(methods);
  return `<h3>পেমেন্ট মাধ্যম (আদায়)</h3><div class="chart" id="chartMethods"></div>${lines ? `<div class="chart-legend">${lines}</div>` : ''}`;
};

// The latest draw of the report page: an answer of the store that comes after a newer draw is dropped.
let drawn = 0;

/**
 * Draws the report page of the chosen period: at once when the page holds the records it reads
 * (the period and the one before), else the period bar and a note first, the figures once the
 * store has answered.
 */
export function renderReports(content, day = today()) {
  setActions(actionBtn('csvBtn', 'CSV বিক্রয় রিপোর্ট', 'secondary') + actionBtn('linesCsvBtn', 'বিলের লাইন CSV', 'secondary')
    + actionBtn('reportPrintBtn', 'প্রিন্ট', 'secondary'));
  bindButton('csvBtn', exportCSV);
  bindButton('linesCsvBtn', exportLinesCSV);
  bindButton('reportPrintBtn', () => window.print());
  const range = rangeOf(day);
  const draw = ++drawn;
  const rep = heldReport(range);
  if (rep) return drawReport(content, day, range, rep);
  clearCharts();
  content.innerHTML = periodBar(range) + `<div class="card" style="margin-top:10px" data-report-wait><p>${FETCHING}</p></div>`;
  bindPeriodBar(content, day);
  // Drawn only while the page still shows this draw's note (not after another page or period).
  return whenFetched(content.querySelector('[data-report-wait]'), () => draw === drawn, storedReport(range),
    (r) => drawReport(content, day, range, r));
}

function drawReport(content, day, range, rep) {
  const f = rep.now;
  const b = rep.before || {};
  const all = !range.from;
  const vs = (key) => (all ? '' : versus(f[key], b[key]));
  const sub = (text, key) => (all ? text : vs(key));
  // The present balances: what parties owe now, whatever the period.
  const present = all || !rep.before ? f : figures(state);
  const moneyRows = MONEY_LINES.map(([label, key]) => `<tr><td>${label}</td><td><b>${money(f[key])}</b></td>`
    + `${all ? '' : `<td>${money(b[key])}</td>`}</tr>`);
  const long = all || spanDays(range.from, range.to) > DAILY_DAYS;
  content.innerHTML = periodBar(range)
    + `<div class="grid g4" style="margin-top:10px">`
    + stat('মোট বিক্রয়', money(f.salesTotal), sub('বাতিল বাদে', 'salesTotal'), 'var(--green)')
    + stat('রিটার্ন', money(f.returnsTotal), sub('ক্রেতার ফেরত', 'returnsTotal'), 'var(--red)')
    + stat('নিট বিক্রয়', money(f.netSales), sub('বিক্রয় - রিটার্ন', 'netSales'), 'var(--green)')
    + stat('আনুমানিক লাভ', money(f.profit), sub('নিট বিক্রয় - VAT - Cost - খরচ - সমন্বয়', 'profit'), f.profit >= 0 ? 'var(--green)' : 'var(--red)')
    + `</div><div class="grid g2" style="margin-top:10px"><div class="card"><h3>টাকার হিসাব</h3>`
    + table(all ? ['হিসাব', 'সব সময়'] : ['হিসাব', 'এই সময়', 'আগের সময়'], moneyRows)
    + `</div><div class="card"><h3>পাওনা ও দেনা (এখন)</h3>`
    + line('ক্রেতা বাকি', money(present.customerDuesTotal))
    + line('ক্রেতার অগ্রিম', money(present.customerAdvanceTotal))
    + line('সাপ্লায়ার বাকি', money(present.supplierDuesTotal))
    + line('সাপ্লায়ারের কাছে অগ্রিম', money(present.supplierAdvanceTotal))
    + `</div></div>`
    + `<div class="charts">`
    + chartCard(long ? 'বিক্রয় (মাস অনুযায়ী)' : 'বিক্রয় (দিন অনুযায়ী)', 'chartSales')
    + `<div class="grid g2">${chartCard('সর্বাধিক বিক্রিত স্টাইল (পরিমাণ)', 'chartStyles')}${chartCard('সর্বাধিক বিক্রিত ভ্যারিয়েন্ট (পরিমাণ)', 'chartVariants')}</div>`
    + `<div class="grid g2">${chartCard('ক্যাটাগরি অনুযায়ী বিক্রয় (পরিমাণ)', 'chartCategories')}`
    + `<div class="card chart-card">${methodsCard(rep.methods)}</div></div>`
    + `</div>`
    + `<div class="card" style="margin-top:10px"><h3>বিক্রয় সারাংশ</h3><div data-report-sales></div></div>`;
  drawCharts(content, rep);
  // The period's bills, newest first, as many drawn as are in sight; searchable within the period.
  const asked = askedOf('sales');
  asked.filters = { ...asked.filters, from: range.from || '', to: range.to || '' };
  drawList(content.querySelector('[data-report-sales]'), {
    list: 'sales',
    columns: SALE_COLUMNS,
    row: saleRow,
    noun: 'বিল',
    placeholder: 'চালান, ক্রেতা বা পণ্য',
    filters: [{ name: 'status', label: 'স্ট্যাটাস', options: SALE_STATUSES }],
  });
  bindPeriodBar(content, day);
}

// The period bar's choices: a choice draws the page again.
function bindPeriodBar(content, day) {
  onAction(content, {
    period: (d) => {
      choosePeriod(d.period);
      renderReports(content, day);
    },
  });
  // A custom range is drawn once both of its dates are given and in order.
  content.querySelector('[data-period-bar]').onchange = () => {
    const from = content.querySelector('[name="periodFrom"]').value;
    const to = content.querySelector('[name="periodTo"]').value;
    if (periodRange('custom', day, { from, to })) {
      choosePeriod('custom', { from, to });
      renderReports(content, day);
    }
  };
}
