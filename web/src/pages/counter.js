// The sale counter: one bill of many lines, found by search or scanned, with the amounts worked
// out as one types, payment as a counter takes it (method, a split over two methods, cash
// received and change), and an exchange of goods from an earlier sale in the same bill.
// Not a menu page: the Sales / POS page opens it (saleForm).
import {
  state, uid, nextInvoice, invoiceInUse, SALE_STATUSES, CANCELLED, WALK_IN, SALE_METHODS, DEFAULT_METHOD, DEFAULT_UNIT,
} from '../state.js';
import {
  num, esc, money, qty, fmtDate, today, nowTime, field, textareaField, selectField, onAction, modal, upsert,
} from '../ui/index.js';
import { parseNumber, showFormError } from '../ui/numbers.js';
import { removeRecords } from '../ui/records.js';
import { fold } from '../ui/search.js';
import { figures, unitCost } from '../ledger.js';
import { saleTotals, stockShortages, returnable, qtyByProduct, r2 } from './counter-math.js';
import { linesMarkup, bindLines } from './bill-lines.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const records = (list) => (Array.isArray(list) ? list.filter(isRecord) : []);

export const HOLD = 'হোল্ড';
export const EXCHANGE_REASON = 'এক্সচেঞ্জ';
const KEYS = '<kbd>F2</kbd> খুঁজুন · <kbd>Enter</kbd> যোগ · <kbd>↑</kbd><kbd>↓</kbd> বাছাই · <kbd>F3</kbd> পরিমাণ · '
  + '<kbd>F4</kbd> পরিশোধ · <kbd>F6</kbd> এক্সচেঞ্জ · <kbd>F9</kbd>/<kbd>Ctrl+Enter</kbd> সংরক্ষণ';

/** True when the settings round bill totals to whole taka. */
export const roundsTotals = (settings) => Boolean(settings && settings.roundTotals && settings.roundTotals !== 'false');

/** The items of a stored sale as bill lines (a sale of one item included). */
export function saleLines(sale, products = state.products) {
  const byId = new Map(records(products).map((p) => [p.id, p]));
  return records(sale && sale.items).map((it) => ({
    productId: it.productId ?? '', name: it.name ?? '', size: it.size ?? '', color: it.color ?? '',
    unit: byId.get(it.productId)?.unit ?? '', code: byId.get(it.productId)?.code ?? '', qty: num(it.qty), rate: num(it.rate), cost: it.cost,
  }));
}

/**
 * The first fault of a bill as { message, field } (field: the name of the form field or
 * 'line:i:qty' / 'search' / 'exchange:i' to put the focus on), or null when it may be saved.
 * `bill` is what checkSale and buildSale share (see readBill in saleForm):
 *   lines, discount, paidIn, split { method, amount } | null, received | null, customerId,
 *   status, invoice, method, exchange { rows, picks } | null, totals (saleTotals)
 * `ctx`: { sales, except (ids whose number is theirs), stockOf, before, back }.
 */
export function checkSale(bill, ctx) {
  const { lines, totals } = bill;
  if (!lines.length) return { message: 'বিলে অন্তত একটি পণ্য যোগ করুন', field: 'search' };
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (!(l.qty > 0)) return { message: `পরিমাণ (${l.name}): ০-এর বেশি হতে হবে`, field: `line:${i}:qty` };
    if (!(l.rate >= 0)) return { message: `দর (${l.name}): ঋণাত্মক হতে পারে না`, field: `line:${i}:rate` };
  }
  if (bill.discount < 0) return { message: 'ডিসকাউন্ট: ঋণাত্মক হতে পারে না', field: 'discount' };
  if (bill.discount > totals.subtotal) {
    return { message: `ডিসকাউন্ট: সাবটোটালের (${money(totals.subtotal)}) বেশি হতে পারে না`, field: 'discount' };
  }
  if (bill.exchange) {
    for (const row of bill.exchange.rows) {
      const q = bill.exchange.picks[row.index] || 0;
      if (q < 0) return { message: `ফেরত (${row.item.name}): ঋণাত্মক হতে পারে না`, field: `exchange:${row.index}` };
      if (q > row.left) {
        return { message: `ফেরত (${row.item.name}): বিক্রি ${qty(row.sold)}, আগে ফেরত ${qty(row.returned)}; সর্বোচ্চ ${qty(row.left)}`, field: `exchange:${row.index}` };
      }
    }
  }
  const refund = totals.total < 0;
  if (bill.paidIn < 0) return { message: `${refund ? 'ফেরত দেওয়া' : 'পরিশোধ'}: ঋণাত্মক হতে পারে না`, field: 'paid' };
  if (refund && bill.paidIn > -totals.total) {
    return { message: `ফেরত দেওয়া: পার্থক্যের (${money(-totals.total)}) বেশি হতে পারে না`, field: 'paid' };
  }
  if (bill.split) {
    if (bill.split.amount < 0) return { message: 'দ্বিতীয় মাধ্যমের টাকা: ঋণাত্মক হতে পারে না', field: 'amount2' };
    if (bill.split.amount > bill.paidIn) return { message: 'দ্বিতীয় মাধ্যমের টাকা: পরিশোধের বেশি হতে পারে না', field: 'amount2' };
    if (bill.split.method === bill.method) return { message: 'দ্বিতীয় মাধ্যম: প্রথমটির থেকে আলাদা বেছে নিন', field: 'method2' };
  }
  const cash = cashPart(bill);
  if (bill.received !== null && bill.received < cash) {
    return { message: `ক্যাশ গ্রহণ: ক্যাশ অংশের (${money(cash)}) চেয়ে কম`, field: 'received' };
  }
  const sale = { total: totals.total, paid: refund ? -bill.paidIn : bill.paidIn };
  const due = r2(sale.total - sale.paid);
  if (!bill.customerId && bill.status !== CANCELLED && bill.status !== HOLD && due !== 0) {
    return due > 0
      ? { message: `ওয়াক-ইন বিক্রয়ে বাকি (${money(due)}) রাখা যায় না: ক্রেতা বেছে নিন বা পুরো টাকা নিন`, field: 'customerId' }
      : { message: `ওয়াক-ইন বিক্রয়ে ${money(-due)} জমা রাখা যায় না: পুরো টাকা ফেরত দিন বা ক্রেতা বেছে নিন`, field: 'paid' };
  }
  if (invoiceInUse(ctx.sales, bill.invoice, ctx.except)) {
    return { message: `চালান নম্বর ${String(bill.invoice).trim()} আগে থেকেই আছে: অন্য নম্বর দিন`, field: 'invoice' };
  }
  if (bill.status !== CANCELLED) {
    const [short] = stockShortages(lines, ctx.stockOf, { before: ctx.before, back: ctx.back });
    if (short) {
      const l = short.line;
      return {
        message: `স্টকে পর্যাপ্ত পণ্য নেই: ${l.name} (${l.size} / ${l.color}) — স্টকে আছে ${qty(short.have)}, বিলে ${qty(short.need)}`,
        field: `line:${lines.indexOf(l)}:qty`,
      };
    }
  }
  return null;
}

/** The cash of a bill's payment: the part paid by ক্যাশ (what cash received is compared with). */
export function cashPart(bill) {
  if (bill.totals && bill.totals.total < 0) return 0;
  const second = bill.split ? bill.split.amount : 0;
  let cash = bill.method === DEFAULT_METHOD ? bill.paidIn - second : 0;
  if (bill.split && bill.split.method === DEFAULT_METHOD) cash += second;
  return r2(cash);
}

// Optional fields of a sale that a save sets afresh (dropped when they no longer apply).
const OPTIONAL = ['methods', 'received', 'change', 'rounding', 'returned', 'exchangeOf', 'exchangeInvoice', 'prevDue'];

/**
 * The sale record of a bill: every field of `base` (so the id and unknown fields survive), the
 * fields that every sale has (invoice … note, items of every line), and the optional ones:
 * `method` always; `methods` [{ method, amount }] for a split; `received` and `change` when cash
 * received was typed; `rounding` when not 0; `returned`, `exchangeOf` (the earlier sale's id) and
 * `exchangeInvoice` for an exchange; `prevDue` (the customer's balance before this bill).
 */
export function buildSale(base, bill, { customers = state.customers, prevDue = null } = {}) {
  const { totals } = bill;
  const customerId = String(bill.customerId ?? '');
  const customer = (customerId && records(customers).find((c) => c.id === customerId)?.name) || WALK_IN;
  const paid = totals.total < 0 ? r2(-bill.paidIn) : r2(bill.paidIn);
  const sale = { ...base };
  for (const k of OPTIONAL) delete sale[k];
  Object.assign(sale, {
    invoice: bill.invoice,
    date: bill.date,
    time: bill.time,
    customerId,
    customer,
    items: bill.lines.map((l) => ({ productId: l.productId, name: l.name, size: l.size, color: l.color, qty: l.qty, rate: l.rate, cost: unitCost(l) })),
    subtotal: totals.subtotal,
    discount: totals.discount,
    vat: totals.vat,
    total: totals.total,
    paid,
    status: bill.status,
    note: bill.note,
    method: bill.method || DEFAULT_METHOD,
  });
  if (bill.split) {
    sale.methods = [
      { method: sale.method, amount: r2(bill.paidIn - bill.split.amount) },
      { method: bill.split.method, amount: r2(bill.split.amount) },
    ];
  }
  if (bill.received !== null && bill.received !== undefined) {
    sale.received = r2(bill.received);
    sale.change = r2(bill.received - cashPart(bill));
  }
  if (totals.rounding) sale.rounding = totals.rounding;
  if (bill.exchange && totals.returned) {
    sale.returned = totals.returned;
    sale.exchangeOf = bill.exchange.sale.id;
    sale.exchangeInvoice = bill.exchange.sale.invoice ?? '';
  }
  if (customerId && prevDue !== null) sale.prevDue = r2(prevDue);
  return sale;
}

/**
 * The customer return records of an exchange: one per returned line of the earlier sale
 * (`exchange.rows` from returnable, `exchange.picks` index -> quantity), tied to that sale
 * (saleId, invoice) and to the new one (exchangeSaleId). Records of `tied` (the returns this bill
 * wrote before) are reused by product, so an edit keeps their ids. Returns { put, drop } where
 * drop holds the ids of tied records that no longer apply.
 */
export function exchangeReturns(exchange, sale, tied = [], products = state.products) {
  const put = [];
  const free = [...tied];
  if (exchange && sale.returned) {
    const byId = new Map(records(products).map((p) => [p.id, p]));
    for (const row of exchange.rows) {
      const q = exchange.picks[row.index] || 0;
      if (!(q > 0)) continue;
      const reuse = free.findIndex((r) => r.productId === row.item.productId);
      const old = reuse >= 0 ? free.splice(reuse, 1)[0] : null;
      put.push({
        ...(old || {}),
        id: old ? old.id : uid('R'),
        date: sale.date,
        type: 'customer',
        invoice: exchange.sale.invoice ?? '',
        productId: row.item.productId ?? '',
        product: row.item.name ?? '',
        qty: q,
        unit: byId.get(row.item.productId)?.unit || DEFAULT_UNIT,
        amount: r2(q * row.unit),
        reason: EXCHANGE_REASON,
        note: `নতুন চালান ${sale.invoice}`,
        saleId: exchange.sale.id,
        exchangeSaleId: sale.id,
      });
    }
  }
  return { put, drop: free.map((r) => r.id) };
}

// The markup of the counter. `v` holds the starting values.
function counterMarkup(v, customers) {
  // The select opens with the walk-in and the chosen customer; the rest (a shop may have
  // thousands) are filled in once the counter is drawn (fillCustomers).
  const chosen = customers.find((c) => c.id === v.customerId);
  const customerOpts = [['', WALK_IN], ...(chosen ? [[chosen.id, chosen.name]] : [])];
  const methodOpts = SALE_METHODS;
  const split = Boolean(v.split);
  return `<div class="counter full" id="counter">
<section class="counter-main">
  ${linesMarkup()}
  <div class="exchange">
    <button type="button" class="secondary" data-action="exchange-toggle" aria-expanded="${v.exchange ? 'true' : 'false'}">এক্সচেঞ্জ / ফেরত পণ্য <kbd>F6</kbd></button>
    <div id="exchangePanel" class="exchange-panel${v.exchange ? '' : ' hidden'}">
      <div class="field"><label for="exchangeFind">আগের চালান নম্বর বা ক্রেতা</label>
        <input id="exchangeFind" type="search" autocomplete="off" placeholder="যেমন GMS-0001 বা ক্রেতার নাম/ফোন"></div>
      <ul id="exchangeHits" class="bill-hits exchange-hits hidden" role="listbox" aria-label="আগের বিক্রয়"></ul>
      <div id="exchangeItems"></div>
    </div>
  </div>
  <p class="counter-keys">${KEYS}</p>
</section>
<aside class="counter-side">
  <div class="counter-meta">
    ${field('চালান', 'invoice', v.invoice)}
    ${field('তারিখ', 'date', v.date, 'date')}
    ${field('সময়', 'time', v.time, 'time')}
    ${selectField('স্ট্যাটাস', 'status', SALE_STATUSES, v.status)}
  </div>
  ${selectField('ক্রেতা', 'customerId', customerOpts, v.customerId, 'counter-customer')}
  <p class="counter-customer-note" id="customerNote"></p>
  <div class="counter-sums" aria-live="polite">
    <div class="sum-line"><span>সাবটোটাল</span><b data-fig="subtotal"></b></div>
    ${field('ডিসকাউন্ট', 'discount', v.discount, 'number', 'sum-field')}
    <div class="sum-line" data-show="vat"><span>VAT</span><b data-fig="vat"></b></div>
    <div class="sum-line" data-show="returned"><span>ফেরত পণ্যের দাম</span><b data-fig="returned"></b></div>
    <div class="sum-line" data-show="rounding"><span>রাউন্ডিং</span><b data-fig="rounding"></b></div>
    <div class="sum-line total"><span data-fig="totalLabel">মোট</span><b data-fig="total"></b></div>
  </div>
  <div class="counter-pay">
    ${selectField('মাধ্যম', 'method', methodOpts, v.method)}
    <div class="field"><label id="paidLabel">পরিশোধ <kbd>F4</kbd></label><input name="paid" type="text" inputmode="decimal" autocomplete="off" data-number data-label="পরিশোধ" value="${esc(v.paid)}"></div>
    <label class="checkline full"><input type="checkbox" name="split" value="1"${split ? ' checked' : ''}> দুই মাধ্যমে ভাগ</label>
    <div class="split-fields full${split ? '' : ' hidden'}" id="splitFields">
      ${selectField('দ্বিতীয় মাধ্যম', 'method2', methodOpts, v.split ? v.split.method : 'বিকাশ')}
      ${field('দ্বিতীয় মাধ্যমে টাকা', 'amount2', v.split ? v.split.amount : '', 'number')}
    </div>
    ${field('ক্যাশ গ্রহণ', 'received', v.received ?? '', 'number')}
    <div class="sum-line"><span>ফেরত দিন (চেঞ্জ)</span><b data-fig="change"></b></div>
    <div class="sum-line due"><span data-fig="dueLabel">বাকি</span><b data-fig="due"></b></div>
  </div>
  ${textareaField('নোট', 'note', v.note, 'counter-note')}
</aside>
</div>`;
}

// The exchange part: the earlier sale and a quantity coming back for each of its items.
function exchangeItemsMarkup(ex) {
  const s = ex.sale;
  const rows = ex.rows.map((row) => `<tr>
    <td>${esc(row.item.name)}</td><td>${esc(row.item.size)} / ${esc(row.item.color)}</td>
    <td>${qty(row.sold)}${row.returned ? ` <small>(ফেরত ${qty(row.returned)})</small>` : ''}</td>
    <td>${money(row.unit)}</td>
    <td><input class="line-num" type="text" inputmode="decimal" autocomplete="off" data-number data-exchange="${row.index}" data-label="ফেরত (${esc(row.item.name)})" aria-label="ফেরত ${esc(row.item.name)}" value="${esc(ex.picks[row.index] || 0)}"></td>
  </tr>`).join('');
  return `<div class="exchange-sale"><b>${esc(s.invoice)}</b> · ${fmtDate(s.date)} · ${esc(s.customer)} · ${money(s.total)}
    <button type="button" class="tinybtn" data-action="exchange-clear">বাদ দিন</button></div>
  <div class="tablewrap"><table><thead><tr><th>ফেরত আসা পণ্য</th><th>সাইজ/কালার</th><th>বিক্রি</th><th>দাম/পিস</th><th>ফেরত</th></tr></thead>
  <tbody>${rows}</tbody></table></div>`;
}

/** Earlier sales that match text by invoice number, customer name or phone: newest first, at most limit. */
export function findSales(text, sales = state.sales, customers = state.customers, exceptId = null, limit = 8) {
  const q = fold(text);
  if (!q) return [];
  const phones = new Map(records(customers).map((c) => [c.id, fold(c.phone)]));
  const out = [];
  for (const s of records(sales)) {
    if (s.id === exceptId || s.status === CANCELLED) continue;
    if (fold(s.invoice) === q) return [s];
    if (fold(s.invoice).includes(q) || fold(s.customer).includes(q) || (phones.get(s.customerId) || '').includes(q)) {
      out.push(s);
      if (out.length >= limit) break;
    }
  }
  return out;
}

/**
 * Opens the counter: a new sale without an argument, or the sale record `item` with all its
 * lines (and, for an exchange, the goods that came back).
 */
export function saleForm(item) {
  const isNew = !item;
  // The id is fixed here, so a second submission of the same form replaces the record.
  const base = item || { id: uid('S') };
  const products = records(state.products);
  const customers = records(state.customers);
  const settings = state.settings || {};
  const round = roundsTotals(settings);
  // Stock for the hits, balances for the customer shown: the ledger's kept figures.
  const { stockOf, customerDueOf: dueOf } = figures();
  const lines = isNew ? [] : saleLines(item, products);
  // What the record being edited takes from stock now (nothing when it is cancelled).
  const before = isNew || item.status === CANCELLED ? new Map() : qtyByProduct(item.items);
  const tied = isNew ? [] : records(state.returns).filter((r) => r.exchangeSaleId === base.id);
  const tiedBack = qtyByProduct(tied);
  let exchange = null;
  if (!isNew && item.exchangeOf) {
    const old = records(state.sales).find((s) => s.id === item.exchangeOf);
    if (old) {
      const rows = returnable(old, state.returns, base.id);
      const picks = {};
      const left = new Map(tiedBack);
      for (const row of rows) {
        const q = Math.min(row.left, left.get(row.item.productId) || 0);
        if (q > 0) { picks[row.index] = q; left.set(row.item.productId, left.get(row.item.productId) - q); }
      }
      exchange = { sale: old, rows, picks };
    }
  }
  const methods = isNew ? [] : (Array.isArray(item.methods) ? item.methods.filter(isRecord) : []);
  const v = isNew ? {
    invoice: nextInvoice('GMS', state.sales), date: today(), time: nowTime(), status: 'সম্পন্ন', customerId: '',
    discount: 0, paid: '', method: DEFAULT_METHOD, split: null, received: '', note: '',
  } : {
    ...item,
    customerId: customers.some((c) => c.id === item.customerId) ? item.customerId : '',
    discount: num(item.discount),
    paid: Math.abs(num(item.paid)),
    method: item.method || DEFAULT_METHOD,
    split: methods.length > 1 ? { method: methods[1].method, amount: num(methods[1].amount) } : null,
    received: item.received ?? '',
    exchange,
  };

  modal(isNew ? 'নতুন বিক্রয় / POS' : 'বিক্রয় এডিট', counterMarkup(v, customers), async (fd) => {
    const bill = readBill(fd);
    const sales = Array.isArray(state.sales) ? state.sales : [];
    const now = figures();
    // Goods of the same product coming back in this bill count as stock for its lines; the
    // returns this bill wrote before are in the stock already.
    const back = new Map();
    const nowBack = exchange ? exchangeBack() : new Map();
    for (const id of new Set([...nowBack.keys(), ...tiedBack.keys()])) back.set(id, (nowBack.get(id) || 0) - (tiedBack.get(id) || 0));
    const fault = checkSale(bill, {
      sales, except: isNew ? [] : [base.id, ...(String(item.invoice ?? '').trim() === String(bill.invoice).trim() ? sales.filter((s) => s.invoice === item.invoice).map((s) => s.id) : [])],
      stockOf: now.stockOf, before, back,
    });
    if (fault) {
      showFault(fault);
      throw new Error(fault.message);
    }
    const ownDue = !isNew && item.status !== CANCELLED && item.customerId === bill.customerId ? num(item.total) - num(item.paid) : 0;
    const prevDue = bill.customerId ? now.customerDueOf(bill.customerId) - ownDue : null;
    const sale = buildSale(base, bill, { customers, prevDue });
    upsert('sales', sale);
    const { put, drop } = exchangeReturns(exchange, sale, tied, products);
    removeRecords('returns', drop);
    for (const r of put.reverse()) upsert('returns', r);
  });

  const form = document.getElementById('modalForm');
  const root = document.getElementById('counter');
  const input = (name) => form.querySelector(`[name="${name}"]`);
  const figEl = (k) => root.querySelector(`[data-fig="${k}"]`);
  const showEl = (k, on) => root.querySelector(`[data-show="${k}"]`)?.classList.toggle('hidden', !on);
  let paidTouched = !isNew;
  const editor = bindLines(root, {
    products, lines, stockOf, priceOf: (p) => num(p.salePrice), onChange: () => update(),
  });

  function exchangeBack() {
    const m = new Map();
    if (!exchange) return m;
    for (const row of exchange.rows) {
      const q = exchange.picks[row.index] || 0;
      if (q > 0) m.set(row.item.productId, (m.get(row.item.productId) || 0) + q);
    }
    return m;
  }
  const exchangeAmount = () => (exchange
    ? r2(exchange.rows.reduce((t, row) => t + (Number(exchange.picks[row.index]) || 0) * row.unit, 0)) : 0);
  const numberOf = (name) => {
    const el = input(name);
    const x = el ? parseNumber(el.value) : null;
    return x === null ? 0 : x;
  };
  const totalsNow = () => saleTotals({
    lines: editor.lines.map((l) => ({ qty: Number.isFinite(l.qty) ? l.qty : 0, rate: Number.isFinite(l.rate) ? l.rate : 0 })),
    discount: numberOf('discount') || 0, vatPercent: settings.vatPercent, returned: exchangeAmount(), round,
  });
  function readBill(data) {
    const get = (k) => String(data.get(k) ?? '');
    const n = (k) => { const x = parseNumber(get(k)); return x === null ? 0 : x; };
    const receivedText = parseNumber(get('received'));
    const split = get('split') ? { method: get('method2'), amount: n('amount2') } : null;
    return {
      invoice: get('invoice'), date: get('date'), time: get('time'), status: get('status'), note: get('note'),
      customerId: get('customerId'), lines: editor.lines, discount: n('discount'), paidIn: n('paid'),
      method: get('method') || DEFAULT_METHOD, split, received: receivedText === null || Number.isNaN(receivedText) ? null : receivedText,
      exchange: exchange && exchangeAmount() > 0 ? exchange : null,
      totals: totalsNow(),
    };
  }
  function showFault(fault) {
    let el = null;
    const f = fault.field;
    if (f === 'search') el = root.querySelector('#billSearch');
    else if (f.startsWith('line:')) {
      const [, i, k] = f.split(':');
      el = root.querySelector(`input[data-line="${i}"][data-field="${k}"]`);
    } else if (f.startsWith('exchange:')) el = root.querySelector(`input[data-exchange="${f.slice(9)}"]`);
    else el = input(f);
    showFormError(form, fault.message, el);
  }

  function update() {
    const t = totalsNow();
    const refund = t.total < 0;
    figEl('subtotal').textContent = money(t.subtotal);
    figEl('vat').textContent = money(t.vat);
    figEl('returned').textContent = money(-t.returned);
    figEl('rounding').textContent = money(t.rounding);
    figEl('total').textContent = money(Math.abs(t.total));
    figEl('totalLabel').textContent = refund ? 'ক্রেতাকে ফেরত' : 'মোট';
    showEl('vat', t.vat !== 0);
    showEl('returned', t.returned !== 0);
    showEl('rounding', round || t.rounding !== 0);
    const paidEl = input('paid');
    root.querySelector('#paidLabel').firstChild.textContent = refund ? 'ফেরত দেওয়া ' : 'পরিশোধ ';
    paidEl.dataset.label = refund ? 'ফেরত দেওয়া' : 'পরিশোধ';
    if (!paidTouched) paidEl.value = String(Math.abs(t.total));
    const paidIn = numberOf('paid');
    const bill = {
      totals: t, paidIn: Number.isFinite(paidIn) ? paidIn : 0, method: input('method').value,
      split: input('split').checked ? { method: input('method2').value, amount: numberOf('amount2') || 0 } : null,
    };
    const received = parseNumber(input('received').value);
    const cash = cashPart(bill);
    figEl('change').textContent = received === null || Number.isNaN(received) ? '—' : money(r2(received - cash));
    const paidSigned = refund ? -bill.paidIn : bill.paidIn;
    const due = r2(t.total - paidSigned);
    const customerId = input('customerId').value;
    // Below 0 the shop owes the buyer: kept on a named customer's balance, else still to give back.
    figEl('dueLabel').textContent = due < 0 ? (customerId ? 'ক্রেতার জমা (ব্যালান্সে)' : (refund ? 'ফেরত দিতে বাকি' : 'বেশি নেওয়া')) : 'বাকি';
    figEl('due').textContent = money(Math.abs(due));
    root.querySelector('.sum-line.due').classList.toggle('warn', due !== 0);
  }
  // Every customer in the select, the chosen one kept; at once when the select is used first.
  let filled = false;
  function fillCustomers() {
    if (filled) return;
    filled = true;
    const sel = input('customerId');
    const want = sel.value;
    sel.innerHTML = [['', WALK_IN], ...customers.map((c) => [c.id, c.name])]
      .map(([id, name]) => `<option value="${esc(id)}"${id === want ? ' selected' : ''}>${esc(name)}</option>`).join('');
  }
  function customerNote() {
    const id = input('customerId').value;
    const c = customers.find((x) => x.id === id);
    const note = root.querySelector('#customerNote');
    if (!c) { note.textContent = ''; return; }
    const due = dueOf(id) - (!isNew && item.customerId === id && item.status !== CANCELLED ? num(item.total) - num(item.paid) : 0);
    note.textContent = `${c.phone ? `ফোন ${c.phone} · ` : ''}আগের বাকি ${money(due)}`;
  }

  // The exchange part.
  const exFind = root.querySelector('#exchangeFind');
  const exHits = root.querySelector('#exchangeHits');
  const exItems = root.querySelector('#exchangeItems');
  let found = [];
  const drawExchange = () => {
    exItems.innerHTML = exchange ? exchangeItemsMarkup(exchange) : '';
  };
  const pickSale = (s) => {
    if (!s) return;
    exchange = { sale: s, rows: returnable(s, state.returns, base.id), picks: {} };
    found = [];
    exFind.value = '';
    exHits.classList.add('hidden');
    exHits.innerHTML = '';
    fillCustomers();
    if (s.customerId && customers.some((c) => c.id === s.customerId)) input('customerId').value = s.customerId;
    drawExchange();
    customerNote();
    update();
    exItems.querySelector('input')?.focus();
  };
  exFind.addEventListener('input', () => {
    found = findSales(exFind.value, state.sales, customers, base.id);
    exHits.classList.toggle('hidden', !found.length);
    exHits.innerHTML = found.map((s, i) => `<li role="option" class="bill-hit${i === 0 ? ' active' : ''}" data-action="exchange-pick" data-id="${esc(s.id)}">`
      + `<span class="hit-name">${esc(s.invoice)}</span><span class="hit-meta">${fmtDate(s.date)} · ${esc(s.customer)}</span>`
      + `<span class="hit-price">${money(s.total)}</span></li>`).join('');
  });
  exFind.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); pickSale(found[0]); }
  });
  exItems.addEventListener('input', (e) => {
    const i = e.target.dataset.exchange;
    if (i === undefined || !exchange) return;
    const x = parseNumber(e.target.value);
    exchange.picks[i] = x === null ? 0 : x;
    update();
  });
  exItems.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input')) { e.preventDefault(); editor.focusSearch(); }
  });

  onAction(root, {
    ...editor.handlers,
    'exchange-toggle': (d, el) => {
      const panel = root.querySelector('#exchangePanel');
      const open = panel.classList.contains('hidden');
      panel.classList.toggle('hidden', !open);
      el.setAttribute('aria-expanded', String(open));
      if (open) exFind.focus();
    },
    'exchange-pick': (d) => pickSale(records(state.sales).find((s) => s.id === d.id)),
    'exchange-clear': () => {
      exchange = null;
      drawExchange();
      update();
      exFind.focus();
    },
  });
  root.addEventListener('input', (e) => {
    const name = e.target.name;
    if (name === 'paid') paidTouched = true;
    if (['discount', 'paid', 'amount2', 'received'].includes(name)) update();
  });
  root.addEventListener('change', (e) => {
    const name = e.target.name;
    if (name === 'split') root.querySelector('#splitFields').classList.toggle('hidden', !e.target.checked);
    if (name === 'customerId') customerNote();
    if (['split', 'method', 'method2', 'customerId'].includes(name)) update();
  });
  root.addEventListener('keydown', (e) => {
    const key = e.key;
    const act = {
      F2: () => editor.focusSearch(),
      F3: () => editor.focusLastQty(),
      F4: () => { input('paid').focus(); input('paid').select(); },
      F6: () => root.querySelector('[data-action="exchange-toggle"]').click(),
      F9: () => form.requestSubmit(),
    }[key] || (key === 'Enter' && (e.ctrlKey || e.metaKey) ? () => form.requestSubmit() : null);
    if (act) {
      e.preventDefault();
      act();
    }
  });
  for (const type of ['focus', 'mousedown', 'keydown']) input('customerId').addEventListener(type, fillCustomers);
  setTimeout(fillCustomers, 0);
  drawExchange();
  customerNote();
  update();
}
