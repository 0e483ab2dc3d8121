// Records that a form drops without asking: a line taken out of a supplier's bill, goods that no
// longer come back in an exchange. The one place where the bill forms remove records.
import { remove } from '../store.js';

/** Removes every record of list k whose id is in ids; saved by the form's commit. */
export function removeRecords(k, ids) {
  for (const id of new Set(ids)) remove(k, id);
}
