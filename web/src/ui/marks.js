// The marks of a bill's status, the same wherever bills are listed (sales list, dashboard).
import { CANCELLED } from '../state.js';
import { esc } from './format.js';

const HELD = 'হোল্ড';
const DONE = 'সম্পন্ন';

/** A bill's status as a tag: completed ok, cancelled bad, held (and anything else) warn. */
export function statusTag(status) {
  const cls = status === DONE ? 'ok' : status === CANCELLED ? 'bad' : 'warn';
  return `<span class="tag ${cls}">${esc(status)}</span>`;
}

/** The class of a bill's row: a cancelled bill is struck through, a held one marked. */
export function saleRowClass(s) {
  return s.status === CANCELLED ? 'sale-cancelled' : s.status === HELD ? 'sale-held' : '';
}
