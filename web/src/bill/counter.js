// The sale counter: one bill of many lines, found by search or scanned, with the amounts worked
// out as one types, payment as a counter takes it (method, a split over two methods, cash
// received and change), and an exchange of goods from an earlier sale in the same bill.
// Not a menu page: the Sales / POS page opens it (saleForm).
import {
  state, uid, nextInvoice, SALE_STATUSES, CANCELLED, SALE_METHODS, DEFAULT_METHOD,
} from '../state.js';
import {
  num, esc, money, qty, fmtDate, today, nowTime, field, textareaField, selectField, modal, upsert, saveMessage,
} from '../ui/index.js';
import { parseNumber } from '../ui/numbers.js';
import { RULE_MESSAGE } from '../ui/form.js';
import { removeRecords } from '../ui/records.js';
import { fold } from '../ui/search.js';
import { withNumber, holds, storedQuery, recordById, recordsWhere } from '../store.js';
import { figures, saleDue } from '../ledger.js';
import { returnable, qtyByProduct, r2 } from './math.js';
import {
  saleLines, billModel, cashPart, buildSale, exchangeReturns, roundsTotals, claimInvoice,
} from './model.js';
import { linesMarkup, keysLine, showFault } from './view.js';
import { bindLines } from './lines.js';
import { listenBill } from './listen.js';
import {
  allHeld, returnsOfSaleRecords, numbered, proposedNumber, whenGathered, questions,
} from './records.js';
import { bindCustomerPicker, customerPickerMarkup } from './customer-picker.js';

export { HOLD, EXCHANGE_REASON } from './model.js';

const UNCHOSEN = 'ক্রেতা: তালিকা থেকে বেছে নিন, "নতুন ক্রেতা" যোগ করুন, বা ঘর খালি রাখুন (ক্যাশ/ওয়াক-ইন)';

const isRecord = (r) => r !== null && typeof r === 'object';
const records = (list) => (Array.isArray(list) ? list.filter(isRecord) : []);
// The markup of the counter. `v` holds the starting values.
function counterMarkup(v, customers) {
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
  ${keysLine(' · <kbd>F6</kbd> এক্সচেঞ্জ')}
</section>
<aside class="counter-side">
  <div class="counter-meta">
    ${field('চালান', 'invoice', v.invoice)}
    ${field('তারিখ', 'date', v.date, 'date')}
    ${field('সময়', 'time', v.time, 'time')}
    ${selectField('স্ট্যাটাস', 'status', SALE_STATUSES, v.status)}
  </div>
  ${customerPickerMarkup(customers.find((c) => c.id === v.customerId))}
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

const newestFirst = (a, b) => {
  const x = `${a.date ?? ''}\u0000${a.time ?? ''}`;
  const y = `${b.date ?? ''}\u0000${b.time ?? ''}`;
  return x < y ? 1 : x > y ? -1 : 0;
};

/**
 * findSales over every bill of the shop, the ones the page does not hold asked of the store: the
 * bills whose number or customer holds the text (the store's search, then the same test as
 * findSales) and the newest bills of the customers whose phone holds it. Resolves to the answer.
 */
export async function findSalesStored(text, customers = state.customers, exceptId = null, limit = 8) {
  const held = findSales(text, state.sales, customers, exceptId, limit);
  const q = fold(text);
  if (!q || allHeld('sales') || (held.length === 1 && fold(held[0].invoice) === q)) return held;
  const phoned = records(customers).filter((c) => c.phone && fold(c.phone).includes(q)).slice(0, 20);
  const answers = await Promise.all([
    storedQuery('sales', { text, limit: 50 }),
    ...phoned.map((c) => storedQuery('sales', { filters: { customer: c.id }, limit })),
  ]);
  const heldIds = new Set(records(state.sales).map((s) => s.id));
  const older = answers.flatMap((a) => a.records).filter((s) => isRecord(s) && !heldIds.has(s.id));
  const all = [...held, ...findSales(text, older, customers, exceptId, Infinity)];
  const exact = all.find((s) => fold(s.invoice) === q);
  if (exact) return [exact];
  const seen = new Set();
  return all.filter((s) => !seen.has(s.id) && seen.add(s.id)).sort(newestFirst).slice(0, limit);
}

/**
 * Opens the counter: a new sale without an argument, or the sale record `item` with all its
 * lines (and, for an exchange, the goods that came back).
 */
export function saleForm(item) {
  // Everything held: opened at once, as the counter always opened.
  if (allHeld('sales', 'returns')) return counterForm(item, { returns: state.returns });
  return whenGathered(() => gatherSale(item), (have) => counterForm(item, have));
}

// The bills carrying `number` for a page that holds only recent bills: for the proposed number,
// what the store answered while the bill was made (`early`) with the bills held now; else asked.
async function carryingNumber(number, proposed, early) {
  const got = early && String(number).trim() === proposed ? await early : null;
  if (!got) return numbered('sales', number);
  const now = withNumber('sales', number);
  const ids = new Set(now.map((r) => r.id));
  return [...now, ...got.filter((r) => !ids.has(r.id))];
}

// What the counter needs of the store for sale `item`: the returns it wrote as an exchange, the
// bill it took goods back from and that bill's returns; for a new bill, its proposed number.
async function gatherSale(item) {
  if (!item) return { returns: state.returns, proposed: await proposedNumber('GMS', 'sales') };
  const tied = await recordsWhere('returns', { where: { exchangeSaleId: item.id } });
  const old = item.exchangeOf ? await recordById('sales', item.exchangeOf) : null;
  const oldReturns = old ? await returnsOfSaleRecords(old) : [];
  const seen = new Set();
  const returns = [...tied, ...oldReturns].filter((r) => isRecord(r) && !seen.has(r.id) && seen.add(r.id));
  return { returns, old };
}

function counterForm(item, have) {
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
  const tied = isNew ? [] : records(have.returns).filter((r) => r.exchangeSaleId === base.id);
  const tiedBack = qtyByProduct(tied);
  let exchange = null;
  if (!isNew && item.exchangeOf) {
    const old = have.old || records(state.sales).find((s) => s.id === item.exchangeOf);
    if (old) {
      const rows = returnable(old, have.returns, base.id);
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
  // The number a new bill proposes; taken by another window before the save, the next free one.
  const proposed = isNew ? have.proposed || nextInvoice('GMS', state.sales) : null;
  // A page that holds only recent bills asks the store for the bills of the proposed number while
  // the bill is made, so the sale's save waits for no question when the number is kept.
  const early = proposed && !holds('sales', null) ? numbered('sales', proposed).catch(() => null) : null;
  const v = isNew ? {
    invoice: proposed, date: today(), time: nowTime(), status: 'সম্পন্ন', customerId: '',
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
    // Numbers are checked against the bills that carry them, not years of bills; the whole
    // list is read only when the proposed number was taken and the next free one is wanted.
    // A page that holds only recent bills asks the store for the ones of the typed number.
    const held = holds('sales', null);
    const typedNumber = held ? withNumber('sales', bill.invoice) : await carryingNumber(bill.invoice, proposed, early);
    const claimed = claimInvoice(bill.invoice, proposed, { prefix: 'GMS', list: typedNumber.length ? [...sales, ...typedNumber] : [] });
    bill.invoice = claimed.invoice;
    if (picker.unresolved()) {
      showFault(form, root, { message: UNCHOSEN, field: 'customerId' });
      throw new Error(UNCHOSEN);
    }
    const newCustomer = picker.pending();
    if (newCustomer) {
      if (!newCustomer.name) {
        showFault(form, root, { message: RULE_MESSAGE.required('নতুন ক্রেতার নাম'), field: 'newCustomerName' });
        throw new Error('new customer without a name');
      }
      bill.customerId = newCustomer.id;
    }
    const now = figures();
    // Goods of the same product coming back in this bill count as stock for its lines; the
    // returns this bill wrote before are in the stock already.
    const back = new Map();
    const nowBack = exchange ? exchangeBack() : new Map();
    for (const id of new Set([...nowBack.keys(), ...tiedBack.keys()])) back.set(id, (nowBack.get(id) || 0) - (tiedBack.get(id) || 0));
    let carrying = typedNumber;
    if (held) carrying = withNumber('sales', bill.invoice);
    else if (claimed.replaced) carrying = await numbered('sales', bill.invoice);
    const { fault } = billModel(bill, null, {
      sales: carrying, except: isNew ? [] : [base.id, ...(String(item.invoice ?? '').trim() === String(bill.invoice).trim() ? carrying.filter((s) => s.invoice === item.invoice).map((s) => s.id) : [])],
      stockOf: now.stockOf, before, back,
    });
    if (fault) {
      showFault(form, root, fault);
      throw new Error(fault.message);
    }
    const ownDue = !isNew && item.status !== CANCELLED && item.customerId === bill.customerId ? saleDue(item) : 0;
    const prevDue = bill.customerId ? now.customerDueOf(bill.customerId) - ownDue : null;
    const sale = buildSale(base, bill, { customers: newCustomer ? [newCustomer, ...customers] : customers, prevDue });
    if (newCustomer) upsert('customers', newCustomer);
    upsert('sales', sale);
    if (claimed.replaced) {
      saveMessage(`চালান নম্বর ${proposed} আরেকটি উইন্ডোতে নেওয়া হয়েছে: এই বিল ${sale.invoice} নম্বরে রাখা হলো`);
    }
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
  const picker = bindCustomerPicker(root, {
    customers, dueOf, onPick: () => { customerNote(); update(); },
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
  // The bill as the model knows it: the lines, and what the amounts are worked out from.
  const billNow = (values) => billModel({
    kind: 'sale', lines: editor.lines, discount: numberOf('discount'), vatPercent: settings.vatPercent,
    returned: exchangeAmount(), round, ...values,
  });
  function readBill(data) {
    const get = (k) => String(data.get(k) ?? '');
    const n = (k) => { const x = parseNumber(get(k)); return x === null ? 0 : x; };
    const receivedText = parseNumber(get('received'));
    const split = get('split') ? { method: get('method2'), amount: n('amount2') } : null;
    return billNow({
      invoice: get('invoice'), date: get('date'), time: get('time'), status: get('status'), note: get('note'),
      customerId: get('customerId'), discount: n('discount'), paidIn: n('paid'),
      method: get('method') || DEFAULT_METHOD, split, received: receivedText === null || Number.isNaN(receivedText) ? null : receivedText,
      exchange: exchange && exchangeAmount() > 0 ? exchange : null,
    });
  }
  function update() {
    const t = billNow().totals;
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
    const bill = billNow({
      paidIn: Number.isFinite(paidIn) ? paidIn : 0, method: input('method').value,
      split: input('split').checked ? { method: input('method2').value, amount: numberOf('amount2') || 0 } : null,
    });
    const received = parseNumber(input('received').value);
    const cash = cashPart(bill);
    figEl('change').textContent = received === null || Number.isNaN(received) ? '—' : money(r2(received - cash));
    const { due } = bill.totals;
    const customerId = picker.named();
    // Below 0 the shop owes the buyer: kept on a named customer's balance, else still to give back.
    figEl('dueLabel').textContent = due < 0 ? (customerId ? 'ক্রেতার জমা (ব্যালান্সে)' : (refund ? 'ফেরত দিতে বাকি' : 'বেশি নেওয়া')) : 'বাকি';
    figEl('due').textContent = money(Math.abs(due));
    root.querySelector('.sum-line.due').classList.toggle('warn', due !== 0);
  }
  function customerNote() {
    const id = input('customerId').value;
    const c = customers.find((x) => x.id === id);
    const note = root.querySelector('#customerNote');
    if (!c) { note.textContent = ''; return; }
    const due = dueOf(id) - (!isNew && item.customerId === id && item.status !== CANCELLED ? saleDue(item) : 0);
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
  const asking = questions(() => root.isConnected);   // the exchange's search and pick
  const pickSale = (s) => {
    if (!s) return;
    if (allHeld('returns')) {
      showPicked(s, state.returns);
      return;
    }
    asking.ask(returnsOfSaleRecords(s), (returns) => showPicked(s, returns));
  };
  const showPicked = (s, returns) => {
    exchange = { sale: s, rows: returnable(s, returns, base.id), picks: {} };
    found = [];
    exFind.value = '';
    exHits.classList.add('hidden');
    exHits.innerHTML = '';
    if (s.customerId && customers.some((c) => c.id === s.customerId)) picker.choose(s.customerId);
    drawExchange();
    update();
    exItems.querySelector('input')?.focus();
  };
  const exchangeFound = () => {
    found = findSales(exFind.value, state.sales, customers, base.id);
    drawHits();
    if (allHeld('sales')) return;
    asking.ask(findSalesStored(exFind.value, customers, base.id), (all) => {
      found = all;
      drawHits();
    }, { quiet: true });
  };
  const drawHits = () => {
    exHits.classList.toggle('hidden', !found.length);
    exHits.innerHTML = found.map((s, i) => `<li role="option" class="bill-hit${i === 0 ? ' active' : ''}" data-action="exchange-pick" data-id="${esc(s.id)}">`
      + `<span class="hit-name">${esc(s.invoice)}</span><span class="hit-meta">${fmtDate(s.date)} · ${esc(s.customer)}</span>`
      + `<span class="hit-price">${money(s.total)}</span></li>`).join('');
  };
  const exchangePicked = (e) => {
    const i = e.target.dataset.exchange;
    if (i === undefined || !exchange) return;
    const x = parseNumber(e.target.value);
    exchange.picks[i] = x === null ? 0 : x;
    update();
  };

  listenBill(root, form, {
    editor,
    paid: input('paid'),
    keys: { F6: () => root.querySelector('[data-action="exchange-toggle"]').click() },
    actions: {
      ...picker.actions,
      'exchange-toggle': (d, el) => {
        const panel = root.querySelector('#exchangePanel');
        const open = panel.classList.contains('hidden');
        panel.classList.toggle('hidden', !open);
        el.setAttribute('aria-expanded', String(open));
        if (open) exFind.focus();
      },
      'exchange-pick': (d) => pickSale(found.find((s) => s.id === d.id) || records(state.sales).find((s) => s.id === d.id)),
      'exchange-clear': () => {
        exchange = null;
        drawExchange();
        update();
        exFind.focus();
      },
    },
    input: (e) => {
      if (picker.input(e)) return;
      if (e.target === exFind) { exchangeFound(); return; }
      if (exItems.contains(e.target)) { exchangePicked(e); return; }
      const name = e.target.name;
      if (name === 'paid') paidTouched = true;
      if (['discount', 'paid', 'amount2', 'received'].includes(name)) update();
    },
    change: (e) => {
      const name = e.target.name;
      if (name === 'split') root.querySelector('#splitFields').classList.toggle('hidden', !e.target.checked);
      if (['split', 'method', 'method2'].includes(name)) update();
    },
    keydown: (e) => {
      if (picker.keydown(e) || e.key !== 'Enter') return;
      if (e.target === exFind) {
        e.preventDefault();
        // Enter before the store's hits have come takes the first of them.
        asking.after(() => pickSale(found[0]));
      }
      else if (exItems.contains(e.target) && e.target.matches('input')) { e.preventDefault(); editor.focusSearch(); }
    },
  });
  drawExchange();
  customerNote();
  update();
}
