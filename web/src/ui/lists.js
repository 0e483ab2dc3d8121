// Long record lists (sales, purchases, payments…) show their first rows, the newest, and grow by
// a step on request. A shop gathers tens of thousands of bills, and every save draws the page
// again: a table of every record would freeze the counter for seconds after each sale.
import { qty } from './format.js';
import { dataBtn } from './markup.js';
import { resetAsked } from './list.js';

export const LIST_STEP = 200;

const shown = new Map();

/**
 * The row markup of the first rows of list (LIST_STEP, or more after "আরও দেখুন"), followed,
 * when rows are left out, by one row spanning `columns` cells that says how many are shown and
 * carries the button that shows the next step. `key` names the list across draws.
 */
export function listRows(key, list, rowFn, columns) {
  const limit = shown.get(key) || LIST_STEP;
  const rows = list.slice(0, limit).map(rowFn).join('');
  if (list.length <= limit) return rows;
  return `${rows}<tr class="more-rows"><td colspan="${Number(columns) || 1}">`
    + `মোট ${qty(list.length)}টির মধ্যে ${qty(limit)}টি দেখানো হচ্ছে `
    + `${dataBtn('আরও দেখুন', 'more-rows', { list: key }, 'secondary')}</td></tr>`;
}

/** Shows one more step of the list named key at its next draw. */
export function showMoreRows(key) {
  shown.set(key, (shown.get(key) || LIST_STEP) + LIST_STEP);
}

/** Back to the first step for every list, and no search or filter (on opening a page). */
export function resetLists() {
  shown.clear();
  resetAsked();
}
