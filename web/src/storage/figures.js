// The kept figures' rows as a change batch carries them (`figures`: [[key, delta]],
// `figuresReset`: [[key, value]]): the checks every store of the shop makes before it applies
// anything of a batch. A key is an opaque text of at most 1024 bytes of UTF-8 (no lone surrogate:
// the ledger's keys never hold one, since JSON.stringify writes a lone surrogate of an id as its
// escape); a value an integer of at most 2^53 - 1 either way.
import { utf8Length } from './host.js';

export const FIGURE_LIMIT = Number.MAX_SAFE_INTEGER;
export const FIGURE_KEY_BYTES = 1024;

/** The fault of a batch's member `name` (an array of [key, integer]), or null when it is sound. */
export function figureRowsFault(rows, name) {
  if (!Array.isArray(rows)) return `${name} is not an array`;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (!Array.isArray(row) || row.length !== 2 || typeof row[0] !== 'string' || !Number.isInteger(row[1])) {
      return `${name}[${i}] is not [key, integer]`;
    }
    if (!row[0].isWellFormed()) return `${name}[${i}]: key is not UTF-8`;
    if (utf8Length(row[0]) > FIGURE_KEY_BYTES) return `${name}[${i}]: key longer than ${FIGURE_KEY_BYTES} bytes`;
    if (Math.abs(row[1]) > FIGURE_LIMIT) return `${name}[${i}]: value out of range`;
  }
  return null;
}

/**
 * The figures after a batch: `rows` (a Map key -> value, changed in place) replaced by `reset`
 * when given, then each delta added in turn. Yields the fault (and leaves `rows` unusable) when a
 * sum would pass the limit, else null.
 */
export function applyFigureRows(rows, reset, deltas) {
  if (reset) {
    rows.clear();
    for (const [key, value] of reset) rows.set(key, value);
  }
  for (const [key, delta] of deltas || []) {
    const value = (rows.get(key) || 0) + delta;
    if (Math.abs(value) > FIGURE_LIMIT) return `figures: the sum of ${key} is out of range`;
    rows.set(key, value);
  }
  return null;
}
