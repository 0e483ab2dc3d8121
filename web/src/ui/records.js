// Records that a form drops without asking: a line taken out of a supplier's bill, goods that no
// longer come back in an exchange. The one place where the bill forms remove records, so that
// the way a removal reaches the saved shop is decided here alone.
import { state } from '../state.js';

/** Removes every record of list k whose id is in ids; saved with the form's save. */
export function removeRecords(k, ids) {
  const drop = new Set(ids);
  if (!drop.size || !Array.isArray(state[k])) return;
  state[k] = state[k].filter((r) => !(r && drop.has(r.id)));
}
