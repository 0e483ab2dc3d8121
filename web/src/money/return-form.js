// The return form: a customer return picks a sale, a supplier return a supplier's bill, then the
// lines of that bill with how many come back (at most what was sold or bought less what came back
// before). The refund is proposed from the bill's rates (less its discount share) and is paid back
// by a method or put on the party's balance. Saved as one return record per line (a groupId).
import { state, uid, CANCELLED, SALE_METHODS, DEFAULT_METHOD } from '../state.js';
import {
  num, esc, money, qty, fmtDate, today, field, textareaField, selectField, onAction, modal, upsert,
} from '../ui/index.js';
import { parseNumber, showFormError } from '../ui/numbers.js';
import { removeRecords } from '../ui/records.js';
import { fold } from '../ui/search.js';
import { figures } from '../ledger.js';
import { recordById, recordsWhere, storedQuery } from '../store.js';
import {
  allHeld, returnsOfSaleRecords, returnsOfPurchaseRecords, purchaseGroupRecords, whenGathered, questions,
} from '../bill/records.js';
import { findSalesStored } from '../bill/counter.js';
import {
  saleReturnLines, purchaseBill, purchaseReturnLines, proposedRefund, checkReturn, buildReturns,
} from './returns.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const records = (l) => (Array.isArray(l) ? l.filter(isRecord) : []);
const BALANCE = 'balance';

/** The bills that match text: sales (customer) by number, customer name or phone; supplier bills
 *  (one hit per bill) by number or supplier name. Newest first, at most `limit`. */
export function findBills(type, text, doc = state, limit = 8) {
  const q = fold(text);
  if (!q) return [];
  const out = [];
  if (type === 'customer') {
    const phones = new Map(records(doc.customers).map((c) => [c.id, fold(c.phone)]));
    for (const s of records(doc.sales)) {
      if (s.status === CANCELLED) continue;
      if (fold(s.invoice) === q) return [{ bill: s, label: s.invoice, party: s.customer, date: s.date, total: s.total }];
      if (fold(s.invoice).includes(q) || fold(s.customer).includes(q) || (phones.get(s.customerId) || '').includes(q)) {
        out.push({ bill: s, label: s.invoice, party: s.customer, date: s.date, total: s.total });
        if (out.length >= limit) break;
      }
    }
    return out;
  }
  const seen = new Set();
  for (const p of records(doc.purchases)) {
    const key = p.billId || p.id;
    if (seen.has(key)) continue;
    if (fold(p.invoice).includes(q) || fold(p.supplier).includes(q)) {
      seen.add(key);
      const lines = purchaseBill(p, doc.purchases);
      out.push({ bill: p, label: p.invoice, party: p.supplier, date: p.date, total: lines.reduce((t, x) => t + num(x.total), 0) });
      if (fold(p.invoice) === q || out.length >= limit) break;
    }
  }
  return out;
}

const HELD_LISTS = ['sales', 'purchases', 'returns'];

/** findBills over every bill of the shop: the ones the page does not hold are asked of the store. */
export async function findBillsStored(type, text, limit = 8) {
  if (allHeld(...HELD_LISTS)) return findBills(type, text, state, limit);
  if (type === 'customer') {
    return (await findSalesStored(text, state.customers, null, limit))
      .map((s) => ({ bill: s, label: s.invoice, party: s.customer, date: s.date, total: s.total }));
  }
  const { records: older } = await storedQuery('purchases', { text, limit: 50 });
  const heldIds = new Set(records(state.purchases).map((p) => p.id));
  const purchases = [...records(state.purchases), ...records(older).filter((p) => !heldIds.has(p.id))];
  return findBills(type, text, { purchases }, limit);
}

// What a return of bill b (of `type`) reads besides the bill: its returns, and for a supplier's
// bill its lines.
async function billRecords(type, b) {
  if (type === 'customer') return { returns: await returnsOfSaleRecords(b), purchases: [] };
  const lines = await purchaseGroupRecords(b);
  const returns = (await Promise.all(lines.map((l) => returnsOfPurchaseRecords(l.id)))).flat();
  return { returns, purchases: lines };
}

// The return group of `item`, its bill and that bill's returns, from the store.
async function gatherReturn(item) {
  if (!item) return { returns: [], purchases: [] };
  const group = item.groupId ? await recordsWhere('returns', { where: { groupId: item.groupId } }) : [item];
  const bill = item.type === 'customer' ? await recordById('sales', item.saleId) : await recordById('purchases', item.purchaseId);
  const more = bill ? await billRecords(item.type, bill) : { returns: [], purchases: [] };
  const seen = new Set();
  const returns = [...group, ...more.returns].filter((r) => !seen.has(r.id) && seen.add(r.id));
  return { group, bill, returns, purchases: more.purchases };
}

function linesMarkup(type, rows, picks) {
  if (!rows.length) return '';
  const body = rows.map((row) => `<tr>
    <td>${esc(row.item.name)}${row.item.size || row.item.color ? ` <small>${esc(row.item.size)} / ${esc(row.item.color)}</small>` : ''}</td>
    <td>${qty(row.sold)}</td><td>${qty(row.returned)}</td><td>${qty(row.left)}</td><td>${money(row.unit)}</td>
    <td><input class="line-num" type="text" inputmode="decimal" autocomplete="off" data-number data-pick="${row.index}"
      data-label="ফেরত (${esc(row.item.name)})" aria-label="ফেরত ${esc(row.item.name)}" value="${esc(picks[row.index] || 0)}"></td>
  </tr>`).join('');
  return `<div class="tablewrap"><table class="return-lines"><thead><tr><th>পণ্য</th><th>${type === 'supplier' ? 'কেনা' : 'বিক্রি'}</th>`
    + `<th>আগে ফেরত</th><th>বাকি আছে</th><th>দাম/পিস</th><th>ফেরত</th></tr></thead><tbody>${body}</tbody></table></div>`;
}

/**
 * Opens the return form: a new return without an argument, or the return group of record `item`
 * (a return bound to its bill) to edit.
 */
export function boundReturnForm(item) {
  if (allHeld(...HELD_LISTS)) return returnFormOf(item, { returns: state.returns, purchases: state.purchases, held: true });
  return whenGathered(() => gatherReturn(item), (have) => returnFormOf(item, have));
}

// `have`: the returns and purchases the bill's lines are read from (the shop's, when `held`),
// and for an old return its group and bill as the store gave them.
function returnFormOf(item, have) {
  const isNew = !item;
  const group = isNew ? [] : have.group || records(state.returns).filter((r) => (item.groupId ? r.groupId === item.groupId : r.id === item.id));
  const except = new Set(group.map((r) => r.id));
  let type = isNew ? 'customer' : item.type;
  let bill = null;
  let rows = [];
  let picks = {};
  let amountTouched = !isNew;
  const pickBill = (b) => {
    bill = b;
    if (!b) { rows = []; return; }
    rows = type === 'customer'
      ? saleReturnLines(b, have.returns, state.products, except)
      : purchaseReturnLines(purchaseBill(b, have.purchases), have.returns, except);
  };
  if (!isNew) {
    const b = have.bill || (type === 'customer'
      ? records(state.sales).find((s) => s.id === item.saleId)
      : records(state.purchases).find((p) => p.id === item.purchaseId));
    pickBill(b || null);
    for (const r of group) {
      const row = rows.find((x) => (type === 'customer' ? x.index === r.line : x.item.purchaseId === r.purchaseId));
      if (row) picks[row.index] = (picks[row.index] || 0) + num(r.qty);
    }
  }
  const settleOpts = () => [...SALE_METHODS.map((m) => [m, `টাকা ফেরত: ${m}`]),
    [BALANCE, type === 'customer' ? 'ক্রেতার ব্যালান্সে জমা' : 'সাপ্লায়ারের পাওনা থেকে বাদ']];
  const settle0 = isNew ? DEFAULT_METHOD : (item.settle === BALANCE ? BALANCE : (item.method || DEFAULT_METHOD));
  const v = isNew
    ? { date: today(), reason: 'সাইজ/কালার পরিবর্তন', note: '', amount: 0 }
    : { date: item.date, reason: item.reason, note: item.note, amount: group.reduce((t, r) => t + num(r.amount), 0) };
  const body = `<div class="return-form formgrid full" id="returnForm">
    ${field('তারিখ', 'date', v.date, 'date')}
    ${selectField('রিটার্ন ধরন', 'type', [['customer', 'ক্রেতা রিটার্ন'], ['supplier', 'সাপ্লায়ারকে ফেরত']], type)}
    <div class="field full bill-find"><label for="returnFind">বিল: চালান নম্বর বা ক্রেতা/সাপ্লায়ার</label>
      <input id="returnFind" name="find" type="search" autocomplete="off" placeholder="যেমন GMS-0001 বা নাম/ফোন"${isNew ? ' data-autofocus' : ''}></div>
    <ul id="returnHits" class="bill-hits exchange-hits hidden full" role="listbox" aria-label="বিল"></ul>
    <div id="returnBill" class="full"></div>
    ${field('ফেরতের টাকা', 'amount', v.amount, 'number')}
    ${selectField('টাকা যেভাবে', 'settle', settleOpts(), settle0)}
    ${field('কারণ', 'reason', v.reason)}
    ${textareaField('নোট', 'note', v.note)}
    </div>`;

  modal(isNew ? 'নতুন রিটার্ন' : 'রিটার্ন এডিট', body, async (fd) => {
    const form = document.getElementById('modalForm');
    const settle = String(fd.get('settle') ?? DEFAULT_METHOD);
    const amount = parseNumber(String(fd.get('amount') ?? ''));
    const isCustomer = type === 'customer';
    const partyId = bill ? String((isCustomer ? bill.customerId : bill.supplierId) ?? '') : '';
    const partyList = isCustomer ? state.customers : state.suppliers;
    const party = partyId ? records(partyList).find((p) => p.id === partyId) : null;
    const ret = {
      type, bill, rows, picks, amount: amount === null ? 0 : amount, settle: settle === BALANCE ? BALANCE : 'money',
      method: settle === BALANCE ? '' : settle, partyId: party ? partyId : '', party: party ? party.name : '',
      date: String(fd.get('date') ?? ''), reason: String(fd.get('reason') ?? ''), note: String(fd.get('note') ?? ''),
    };
    const held = new Map();
    if (type === 'supplier') for (const r of group) held.set(r.productId, (held.get(r.productId) || 0) + num(r.qty));
    const fault = checkReturn(ret, { stockOf: figures().stockOf, held });
    if (fault) {
      const el = fault.field.startsWith('pick:') ? form.querySelector(`input[data-pick="${fault.field.slice(5)}"]`)
        : form.querySelector(`[name="${fault.field}"]`);
      showFormError(form, fault.message, el);
      throw new Error(fault.message);
    }
    const { put, drop } = buildReturns(ret, { uid, old: group });
    removeRecords('returns', drop);
    for (const r of put.reverse()) upsert('returns', r);
  });

  const form = document.getElementById('modalForm');
  const root = document.getElementById('returnForm');
  const input = (name) => form.querySelector(`[name="${name}"]`);
  const find = root.querySelector('#returnFind');
  const hits = root.querySelector('#returnHits');
  const billEl = root.querySelector('#returnBill');
  let found = [];
  const refreshAmount = () => {
    if (!amountTouched) input('amount').value = String(proposedRefund(rows, picks));
  };
  const drawBill = () => {
    if (!bill) { billEl.innerHTML = ''; return; }
    const party = type === 'customer' ? bill.customer : bill.supplier;
    billEl.innerHTML = `<div class="exchange-sale"><b>${esc(bill.invoice)}</b> · ${fmtDate(bill.date)} · ${esc(party)}</div>${linesMarkup(type, rows, picks)}`;
  };
  const asking = questions(() => root.isConnected);   // the store's search and the bill's records
  const choose = (hit) => {
    if (!hit) return;
    if (have.held) {
      chosen(hit);
      return;
    }
    asking.ask(billRecords(type, hit.bill), (more) => {
      have = { ...have, ...more };
      chosen(hit);
    });
  };
  const chosen = (hit) => {
    picks = {};
    pickBill(hit.bill);
    found = [];
    find.value = '';
    hits.classList.add('hidden');
    hits.innerHTML = '';
    amountTouched = false;
    drawBill();
    refreshAmount();
    billEl.querySelector('input')?.focus();
  };
  const drawHits = () => {
    hits.classList.toggle('hidden', !found.length);
    hits.innerHTML = found.map((h, i) => `<li role="option" class="bill-hit${i === 0 ? ' active' : ''}" data-action="return-pick" data-i="${i}">`
      + `<span class="hit-name">${esc(h.label)}</span><span class="hit-meta">${fmtDate(h.date)} · ${esc(h.party)}</span>`
      + `<span class="hit-price">${money(h.total)}</span></li>`).join('');
  };
  find.addEventListener('input', () => {
    found = findBills(type, find.value);
    drawHits();
    if (have.held) return;
    asking.ask(findBillsStored(type, find.value), (all) => {
      found = all;
      drawHits();
    }, { quiet: true });
  });
  find.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    // Enter before the store's hits have come takes the first of them.
    asking.after(() => choose(found[0]));
  });
  onAction(root, { 'return-pick': (d) => choose(found[Number(d.i)]) });
  billEl.addEventListener('input', (e) => {
    const i = e.target.dataset.pick;
    if (i === undefined) return;
    const x = parseNumber(e.target.value);
    picks[i] = x === null ? 0 : x;
    refreshAmount();
  });
  input('amount').addEventListener('input', () => { amountTouched = true; });
  input('type').addEventListener('change', () => {
    type = input('type').value;
    bill = null;
    rows = [];
    picks = {};
    const want = input('settle').value;
    input('settle').innerHTML = settleOpts().map(([val, t]) => `<option value="${esc(val)}"${val === want ? ' selected' : ''}>${esc(t)}</option>`).join('');
    drawBill();
    refreshAmount();
  });
  drawBill();
}
