// The statement of one customer or supplier, drawn in place of the page's list: every bill, return
// and payment with the running balance, printable on A4 or a roll, and a prepared message to send
// by hand. The page's next draw brings its list back.
import { state } from '../state.js';
import { esc, money, fmtDate, today, table, actionBtn, setActions, bindButton, onAction, toast } from '../ui/index.js';
import { heldStatement, partyStatement, shareLink } from './statement.js';
import { statementHTML, printPaper } from './print.js';
import { FETCHING, whenFetched } from './held.js';

/** The text of the prepared message: the shop, the balance and the last payment. */
export function shareText(st, set = state.settings || {}) {
  const name = st.party ? st.party.name : '';
  const balance = st.balance < 0 ? `আপনার অগ্রিম জমা ${money(-st.balance)}` : `আপনার বর্তমান বাকি ${money(st.balance)}`;
  const last = st.lastPayment ? `শেষ পেমেন্ট ${money(st.lastPayment.amount)} (${fmtDate(st.lastPayment.date)})।` : 'এখনো কোনো পেমেন্ট নেই।';
  return `${set.businessName || ''}\n${name}, ${balance}। ${last}\nধন্যবাদ।`;
}

/** The markup of statement st. */
export function statementMarkup(st, kind) {
  const rows = st.rows.map((r) => `<tr><td data-label="তারিখ">${fmtDate(r.date)}${r.time ? ` ${esc(r.time)}` : ''}</td>`
    + `<td data-label="চালান">${esc(r.ref)}</td><td data-label="বিবরণ">${esc(r.text)}</td>`
    + `<td data-label="বিল">${r.plus ? money(r.plus) : ''}</td><td data-label="পরিশোধ/জমা">${r.minus ? money(r.minus) : ''}</td>`
    + `<td data-label="ব্যালান্স"><b>${money(r.balance)}</b></td></tr>`);
  const opening = `<tr><td data-label="তারিখ"></td><td data-label="চালান"></td><td data-label="বিবরণ">শুরুর ব্যালান্স</td><td data-label="বিল"></td><td data-label="পরিশোধ/জমা"></td><td data-label="ব্যালান্স"><b>${money(st.opening)}</b></td></tr>`;
  const who = kind === 'customers' ? 'ক্রেতা' : 'সাপ্লায়ার';
  const p = st.party || {};
  const balance = st.balance < 0 ? `অগ্রিম জমা ${money(-st.balance)}` : `${kind === 'customers' ? 'বাকি' : 'পাওনা'} ${money(st.balance)}`;
  return `<div class="card statement"><h3>স্টেটমেন্ট — ${who}: ${esc(p.name)}</h3>`
    + `<p>${p.phone ? `ফোন ${esc(p.phone)} · ` : ''}<b id="statementBalance">${balance}</b>`
    + `${st.lastPayment ? ` · শেষ পেমেন্ট ${money(st.lastPayment.amount)} (${fmtDate(st.lastPayment.date)})` : ''}</p>`
    + table(['তারিখ', 'চালান', 'বিবরণ', 'বিল', 'পরিশোধ/জমা', 'ব্যালান্স'], [opening, ...rows]) + '</div>';
}

// The latest statement asked for: an answer of the store that comes after a newer question is dropped.
let asked = 0;

/** Draws the statement of party id of kind ('customers' or 'suppliers') in the page area;
 *  `back` draws the page again. At once when the page holds the party's records, else a note
 *  first and the statement once the store has answered. */
export function openStatement(kind, id, { content = document.getElementById('content'), back = () => {} } = {}) {
  if (!content || !(Array.isArray(state[kind]) && state[kind].some((p) => p && p.id === id))) return undefined;
  const ask = ++asked;
  const held = heldStatement(state, kind, id);
  if (held) return drawStatement(held, kind, content, back);
  setActions(actionBtn('statementBack', '← তালিকা', 'secondary'));
  bindButton('statementBack', back);
  content.innerHTML = `<div class="card" data-statement-wait><p>${FETCHING}</p></div>`;
  onAction(content, {});
  return whenFetched(content.querySelector('[data-statement-wait]'), () => ask === asked, partyStatement(state, kind, id),
    (st) => drawStatement(st, kind, content, back));
}

function drawStatement(st, kind, content, back) {
  if (!st.party) return;
  setActions(actionBtn('statementBack', '← তালিকা', 'secondary')
    + actionBtn('statementA4', 'A4 প্রিন্ট', 'secondary')
    + actionBtn('statementRoll', 'রোল প্রিন্ট', 'secondary')
    + (st.party.phone ? actionBtn('statementShare', 'WhatsApp মেসেজ', 'primary') : ''));
  const set = state.settings || {};
  const roll = set.paper === '58mm' ? '58mm' : '80mm';
  bindButton('statementA4', () => printPaper(statementHTML(st, kind, 'A4', set, today()), 'A4'));
  bindButton('statementRoll', () => printPaper(statementHTML(st, kind, roll, set, today()), roll));
  bindButton('statementShare', () => {
    const w = window.open(shareLink(st.party.phone, shareText(st, set)), '_blank');
    if (w) w.opener = null;
    else toast('মেসেজ খোলা যায়নি: পপ-আপ বন্ধ আছে কিনা দেখুন');
  });
  bindButton('statementBack', back);
  content.innerHTML = statementMarkup(st, kind);
  onAction(content, {});
}
