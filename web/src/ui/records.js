// Records that a form drops without asking: a line taken out of a supplier's bill, goods that no
// longer come back in an exchange. The one place where the bill forms remove records. And the
// record a row's button names, held or asked of the store.
import { remove, recordOf, recordById, holds } from '../store.js';

/** Removes every record of list k whose id is in ids; saved by the form's commit. */
export function removeRecords(k, ids) {
  for (const id of new Set(ids)) remove(k, id);
}

/**
 * Runs fn(record) with the record of `list` that a row names: at once when the page holds it,
 * else once the store has answered (an old bill of a list the page holds from a date). Nothing
 * runs for a record that is gone; a store that cannot answer is told to the owner.
 */
export function withRecord(list, id, fn) {
  const held = recordOf(list, id);
  if (held) return fn(held);
  if (holds(list, null)) return undefined;
  return recordById(list, id).then((r) => (r ? fn(r) : undefined), (err) => {
    window.alert(`তথ্য আনা যায়নি: ${err && err.message ? err.message : err}`);
  });
}
