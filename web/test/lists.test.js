// Long lists: the first step of rows, the "show more" row, growing on a click, and the reset
// when a page is opened. Shown through the sales and payments pages, which use the kit's listRows.
import { $, $$, content, click, window } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setState, seed, state } from '../src/state.js';
import { LIST_STEP, resetLists, listRows } from '../src/ui/index.js';
import { renderSales } from '../src/pages/sales.js';
import { redraw } from '../src/store.js';
import { renderPayments } from '../src/pages/payments.js';

const bodyRows = () => $$('#content tbody tr:not(.more-rows)');
const moreRow = () => $('#content tbody tr.more-rows');

function shopWithSales(n) {
  const doc = seed();
  const template = doc.sales[0];
  doc.sales = Array.from({ length: n }, (_, i) => ({ ...template, id: `S-${i}`, invoice: `GMS-${n - i}` }));
  setState(doc);
}

beforeEach(() => {
  resetLists();
  window.confirm = () => true;
});

test('a long list shows its first rows, newest first, and grows by a step on each click', () => {
  shopWithSales(LIST_STEP * 2 + 50);
  let page = renderSales;
  onDraw(() => page(content()));
  redraw();
  assert.equal(bodyRows().length, LIST_STEP);
  assert.equal(bodyRows()[0].cells[0].textContent, `GMS-${LIST_STEP * 2 + 50}`);
  assert.match(moreRow().textContent, /মোট ৪৫০টির মধ্যে ২০০টি দেখানো হচ্ছে/);
  assert.equal(moreRow().cells[0].colSpan, 12);

  click(moreRow().querySelector('button'));
  assert.equal(bodyRows().length, LIST_STEP * 2);
  click(moreRow().querySelector('button'));
  assert.equal(bodyRows().length, LIST_STEP * 2 + 50);
  assert.equal(moreRow(), null, 'no show-more row once every record is shown');

  // Another list keeps its own step; opening a page starts every list at the first step again.
  page = renderPayments;
  state.payments = Array.from({ length: LIST_STEP + 1 }, (_, i) => ({ id: `P-${i}`, type: 'customer', amount: 1 }));
  redraw();
  assert.equal(bodyRows().length, LIST_STEP);
  resetLists();
  page = renderSales;
  redraw();
  assert.equal(bodyRows().length, LIST_STEP);
});

test('a list that fits has no show-more row, and rows of other actions still work', () => {
  shopWithSales(3);
  onDraw(() => renderSales(content()));
  redraw();
  assert.equal(bodyRows().length, 3);
  assert.equal(moreRow(), null);
  assert.equal(listRows('x', [], () => '<tr></tr>', 2), '');
});
