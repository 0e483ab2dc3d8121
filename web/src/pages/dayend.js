// The day-end view: the money of a date by method (sales paid, dues collected; refunds, supplier
// payments, expenses, salaries), the opening cash, the cash expected in the drawer, the counted
// cash and the difference; closing the day keeps it as a record, and the closed days are listed.
import { state, DEFAULT_METHOD } from '../state.js';
import {
  esc, money, fmtDate, fmtTime, today, actionBtn, setActions, bindButton, onAction, field, empty, drawList,
} from '../ui/index.js';
import { parseNumber } from '../ui/numbers.js';
import { dayMoney, heldDay, dayDocument, MONEY_IN, MONEY_OUT } from '../money/daybook.js';
import { FETCHING, whenFetched } from '../money/held.js';
import { dayEndHTML, printPaper } from '../money/print.js';
import { closeDay } from '../money/closings.js';
import { recordOf } from '../store.js';

let shownDay = null;

// When a day was closed, in the shop's local time and Bengali digits (closedAt is stored as an ISO time).
function closedWhen(at) {
  const d = new Date(String(at || ''));
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${fmtDate(`${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`)} ${fmtTime(`${two(d.getHours())}:${two(d.getMinutes())}`)}`;
}

const line = (label, value, attrs = '') => `<div class="reportline"${attrs}><span>${label}</span><b>${value}</b></div>`;

function moneyCard(title, kinds, group, totalOf, methods) {
  const lines = [];
  for (const [k, label] of kinds) for (const [method, v] of group[k]) lines.push(line(`${label} · ${esc(method)}`, money(v)));
  const totals = methods.map((m) => line(`মোট ${esc(m)}`, money(totalOf(m)))).join('');
  return `<div class="card"><h3>${title}</h3>${lines.join('') || empty('কিছু নেই')}${totals ? `<hr>${totals}` : ''}</div>`;
}

// The closed days, the latest first; a row's button shows that day.
export const CLOSED_COLUMNS = [
  { label: 'তারিখ', cell: (c) => fmtDate(c.date) },
  { label: 'শুরুর ক্যাশ', cell: (c) => money(c.opening) },
  { label: 'থাকার কথা', cell: (c) => money(c.expected) },
  { label: 'গোনা', cell: (c) => money(c.counted) },
  { label: 'পার্থক্য', cell: (c) => `<b class="${c.difference < 0 ? 'neg' : ''}">${money(c.difference)}</b>` },
  { label: 'নোট', cell: (c) => esc(c.note) },
  { label: 'অ্যাকশন', actions: () => [['দেখুন', 'show', 'secondary']] },
];

const dateField = (day, status) => `<div class="card dayend-head"><div class="formgrid">${field('তারিখ', 'dayEndDate', day, 'date')}`
  + `<div class="field"><label>অবস্থা</label><div>${status}</div></div></div></div>`;

// Another date chosen draws its day.
function bindDate(content) {
  content.querySelector('[name="dayEndDate"]').addEventListener('change', (e) => {
    if (/^\d{4}-\d{2}-\d{2}$/.test(e.target.value)) {
      shownDay = e.target.value;
      renderDayEnd(content);
    }
  });
}

// The latest draw: a day's records that arrive after a newer draw are dropped.
let drawn = 0;

/** Draws the day-end view of the shown date (today unless another was chosen): at once when the
 *  page holds that day's records, else the date first and the day once the store has answered. */
export function renderDayEnd(content) {
  const day = shownDay || today();
  const draw = ++drawn;
  const doc = heldDay(state, day);
  if (doc) return drawDay(content, day, doc);
  setActions('');
  content.innerHTML = `${dateField(day, '')}<div class="card" style="margin-top:10px" data-dayend-wait><p>${FETCHING}</p></div>`;
  bindDate(content);
  return whenFetched(content.querySelector('[data-dayend-wait]'), () => draw === drawn, dayDocument(state, day),
    (d) => drawDay(content, day, d));
}

function drawDay(content, day, doc) {
  const m = dayMoney(doc, day);
  const closed = m.closing;
  setActions(actionBtn('dayEndA4', 'A4 প্রিন্ট', 'secondary') + actionBtn('dayEndRoll', 'রোল প্রিন্ট', 'secondary'));
  content.innerHTML = dateField(day, closed ? `বন্ধ হয়েছে (${closedWhen(closed.closedAt)})` : 'খোলা')
    + `<div class="grid g2" style="margin-top:10px">${moneyCard('টাকা এসেছে', MONEY_IN, m.in, m.inOf, m.methods)}`
    + `${moneyCard('টাকা গেছে', MONEY_OUT, m.out, m.outOf, m.methods)}</div>`
    + `<div class="card" style="margin-top:10px" id="dayEndCash"><h3>ক্যাশ ড্রয়ার</h3><div class="formgrid">`
    + field('শুরুর ক্যাশ', 'opening', m.opening, 'number')
    + `<div class="field"><label>ক্যাশ এসেছে − গেছে</label><div>${money(m.inOf(DEFAULT_METHOD))} − ${money(m.outOf(DEFAULT_METHOD))}</div></div>`
    + `<div class="field"><label>ড্রয়ারে থাকার কথা</label><b data-fig="expected"></b></div>`
    + field('গোনা ক্যাশ', 'counted', closed ? closed.counted : '', 'number')
    + `<div class="field"><label>পার্থক্য</label><b data-fig="difference"></b></div>`
    + field('নোট', 'closeNote', closed ? closed.note : '')
    + `</div><p class="form-error hidden" role="alert" id="dayEndError"></p>`
    + `<button type="button" class="primary" data-action="close-day">${closed ? 'আবার বন্ধ করুন' : 'দিন বন্ধ করুন'}</button></div>`
    + `<div class="card" style="margin-top:10px"><h3>বন্ধ করা দিন</h3><div id="dayEndClosed"></div></div>`;
  drawList(content.querySelector('#dayEndClosed'), {
    list: 'closings',
    columns: CLOSED_COLUMNS,
    noun: 'দিন',
    placeholder: 'তারিখ বা নোট',
    filters: [{ name: 'from', label: 'থেকে', kind: 'date' }, { name: 'to', label: 'পর্যন্ত', kind: 'date' }],
  });

  const box = content.querySelector('#dayEndCash');
  const val = (name) => parseNumber(box.querySelector(`[name="${name}"]`).value);
  const update = () => {
    const opening = val('opening');
    const expected = (Number.isFinite(opening) ? opening : 0) + m.inOf(DEFAULT_METHOD) - m.outOf(DEFAULT_METHOD);
    const counted = val('counted');
    box.querySelector('[data-fig="expected"]').textContent = money(expected);
    box.querySelector('[data-fig="difference"]').textContent = Number.isFinite(counted) ? money(counted - expected) : '—';
    return { opening, expected, counted };
  };
  box.addEventListener('input', update);
  update();
  bindDate(content);
  const sheet = (paper) => {
    const { opening, counted } = update();
    const mm = { ...m, opening: Number.isFinite(opening) ? opening : 0 };
    mm.expectedCash = mm.opening + m.inOf(DEFAULT_METHOD) - m.outOf(DEFAULT_METHOD);
    printPaper(dayEndHTML(mm, Number.isFinite(counted) ? counted : null, paper, state.settings || {}), paper);
  };
  bindButton('dayEndA4', () => sheet('A4'));
  bindButton('dayEndRoll', () => sheet((state.settings || {}).paper === '58mm' ? '58mm' : '80mm'));
  onAction(content, {
    show: ({ id }) => {
      const c = recordOf('closings', id);
      if (c) { shownDay = c.date; renderDayEnd(content); }
    },
    'close-day': async () => {
      const { opening, counted } = update();
      const err = content.querySelector('#dayEndError');
      const fail = (msg, name) => {
        err.textContent = msg;
        err.classList.remove('hidden');
        box.querySelector(`[name="${name}"]`).focus();
      };
      if (!Number.isFinite(opening) || opening < 0) return fail('শুরুর ক্যাশ: সঠিক সংখ্যা লিখুন (০ বা বেশি)', 'opening');
      if (!Number.isFinite(counted) || counted < 0) return fail('গোনা ক্যাশ: ড্রয়ারের টাকা গুনে লিখুন', 'counted');
      err.classList.add('hidden');
      try {
        await closeDay(day, { opening, counted, note: box.querySelector('[name="closeNote"]').value }, doc);
      } catch { /* the store has told the user */ }
      return undefined;
    },
  });
}
