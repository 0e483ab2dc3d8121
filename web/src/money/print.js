// Printed papers of the money: a receipt for a due collection, a party's statement and the
// day-end sheet, on A4 or a thermal roll, in the printed bill's styles. Each is a stand-alone
// document without any script, written into a new window whose print the opener calls.
import { state, resolvedLogo, paperOf } from '../state.js';
import { esc, money, fmtDate } from '../ui/index.js';
import { STYLES, WINDOW_FEATURES, PRINT_DELAY_MS } from '../bill/invoice.js';
import { methodOf } from '../ledger.js';
import { MONEY_IN, MONEY_OUT } from './daybook.js';

const EXTRA = `.lines td.r,.lines th.r{text-align:right}
.lines tr.total td,.lines tr.total th{font-weight:bold}`;

/** A whole printed document: the shop's head, then `body` (markup), on `paper`. */
export function paperDocument(title, body, paper, set = state.settings || {}, logo = resolvedLogo()) {
  const vat = set.vatNo ? `<br>VAT/BIN: ${esc(set.vatNo)}` : '';
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' data: blob:; style-src 'unsafe-inline'">
<title>${esc(title)}</title><style>${STYLES[paper] || STYLES.A4}${EXTRA}</style></head><body class="paper-${paper}">
<div class="head"><img src="${esc(logo)}" alt=""><div><h2>${esc(set.businessName)}</h2><p>${esc(set.address)}<br>${esc(set.phone)}${vat}</p></div></div>
${body}
</body></html>`;
}

/** Opens a window with the document and prints it once loaded; false when no window opened. */
export function printPaper(html, paper) {
  const w = window.open('', '_blank', WINDOW_FEATURES[paper] || WINDOW_FEATURES.A4);
  if (!w) return false;
  w.document.write(html);
  w.document.close();
  const later = () => setTimeout(() => { try { w.print(); } catch { /* window closed meanwhile */ } }, PRINT_DELAY_MS);
  if (w.document.readyState === 'complete') later();
  else w.addEventListener('load', later, { once: true });
  return true;
}

const amountCell = (v) => `<td class="r">${money(v)}</td>`;

/** The receipt of customer payment p: who paid, how much, by what method, and the balance after. */
export function receiptHTML(p, balanceAfter, paper, set) {
  const body = `<h3>টাকা গ্রহণের রসিদ</h3>
<p>তারিখ: ${fmtDate(p.date)}<br>রসিদ নং: ${esc(p.id)}</p>
<table class="lines">
<tr><th>গ্রহণ করা হলো</th><td>${esc(p.party)}</td></tr>
<tr class="total"><th>টাকা</th>${amountCell(p.amount)}</tr>
<tr><th>মাধ্যম</th><td>${esc(methodOf(p))}</td></tr>
${p.note ? `<tr><th>নোট</th><td>${esc(p.note)}</td></tr>` : ''}
<tr><th>${balanceAfter < 0 ? 'অগ্রিম জমা' : 'বর্তমান বাকি'}</th>${amountCell(Math.abs(balanceAfter))}</tr>
</table>
<p class="note">${esc(set.invoiceNote)}</p>`;
  return paperDocument(`রসিদ ${p.party ?? ''}`, body, paper, set);
}

/** The statement document of `st` (statement()) for party kind. */
export function statementHTML(st, kind, paper, set, day) {
  const who = kind === 'customers' ? 'ক্রেতা' : 'সাপ্লায়ার';
  const roll = paper !== 'A4';
  const rows = st.rows.map((r) => (roll
    ? `<tr><td>${fmtDate(r.date)} ${esc(r.ref)}<small>${esc(r.text)} · +${money(r.plus)} −${money(r.minus)}</small></td>${amountCell(r.balance)}</tr>`
    : `<tr><td>${fmtDate(r.date)}</td><td>${esc(r.ref)}</td><td>${esc(r.text)}</td>${amountCell(r.plus)}${amountCell(r.minus)}${amountCell(r.balance)}</tr>`)).join('');
  const head = roll ? '<tr><th>বিবরণ</th><th class="r">ব্যালান্স</th></tr>'
    : '<tr><th>তারিখ</th><th>চালান</th><th>বিবরণ</th><th class="r">বিল</th><th class="r">পরিশোধ/জমা</th><th class="r">ব্যালান্স</th></tr>';
  const openRow = roll ? `<tr><td>শুরুর ব্যালান্স</td>${amountCell(st.opening)}</tr>`
    : `<tr><td></td><td></td><td>শুরুর ব্যালান্স</td><td></td><td></td>${amountCell(st.opening)}</tr>`;
  const body = `<h3>হিসাব বিবরণী (স্টেটমেন্ট)</h3>
<p>${who}: ${esc(st.party ? st.party.name : '')}${st.party && st.party.phone ? `<br>ফোন: ${esc(st.party.phone)}` : ''}<br>তারিখ: ${fmtDate(day)}</p>
<table class="lines">${head}${openRow}${rows}
<tr class="total"><th${roll ? '' : ' colspan="5"'}>${st.balance < 0 ? 'অগ্রিম জমা' : 'মোট বাকি'}</th>${amountCell(Math.abs(st.balance))}</tr></table>`;
  return paperDocument(`স্টেটমেন্ট ${st.party ? st.party.name : ''}`, body, paper, set);
}

/** The day-end sheet of `m` (dayMoney()) with the counted cash (null when not counted yet). */
export function dayEndHTML(m, counted, paper, set) {
  const section = (title, kinds, group) => {
    const lines = [];
    for (const [k, label] of kinds) for (const [method, v] of group[k]) lines.push(`<tr><td>${label} (${esc(method)})</td>${amountCell(v)}</tr>`);
    return `<h4>${title}</h4><table class="lines">${lines.join('') || '<tr><td>নেই</td><td></td></tr>'}</table>`;
  };
  const perMethod = m.methods.map((method) => `<tr><td>${esc(method)}</td>${amountCell(m.inOf(method))}${amountCell(m.outOf(method))}</tr>`).join('');
  const cash = [['শুরুর ক্যাশ', m.opening], ['ড্রয়ারে থাকার কথা', m.expectedCash]];
  if (counted !== null && counted !== undefined) cash.push(['গোনা ক্যাশ', counted], ['পার্থক্য', counted - m.expectedCash]);
  const body = `<h3>দিন শেষ হিসাব — ${fmtDate(m.day)}</h3>
${section('টাকা এসেছে', MONEY_IN, m.in)}${section('টাকা গেছে', MONEY_OUT, m.out)}
<h4>মাধ্যম অনুযায়ী</h4><table class="lines"><tr><th>মাধ্যম</th><th class="r">এসেছে</th><th class="r">গেছে</th></tr>${perMethod}</table>
<h4>ক্যাশ</h4><table class="lines">${cash.map(([l, v]) => `<tr><td>${l}</td>${amountCell(v)}</tr>`).join('')}</table>`;
  return paperDocument(`দিন শেষ ${m.day}`, body, paper, set);
}

/** Prints the receipt of payment p on the shop's paper, with the party's balance as it is now. */
export function printReceipt(p, balanceAfter = 0) {
  const set = state.settings || {};
  const paper = paperOf(set);
  return printPaper(receiptHTML(p, balanceAfter, paper, set), paper);
}
