// Deleting a bill that has returns tied to it: asked first, then the bill and its returns go
// together, or nothing goes.
import { state } from '../state.js';
import { remove, commit } from '../store.js';
import { del } from '../ui/edit.js';
import { returnsOfSale, returnsOfPurchase } from './returns.js';

async function deleteTied(list, id, tied) {
  if (!tied.length) return del(list, id);
  const question = `এই বিলের সাথে ${tied.length.toLocaleString('bn-BD')}টি রিটার্ন যুক্ত আছে। বিল ও তার রিটার্ন একসাথে ডিলিট করবেন?`
    + '\n(বাতিল করলে কিছুই ডিলিট হবে না)';
  if (!window.confirm(question)) return false;
  remove(list, id);
  for (const r of tied) remove('returns', r.id);
  try {
    await commit({ message: 'ডিলিট হয়েছে' });
  } catch {
    return false;
  }
  return true;
}

/** Deletes sale id after asking; the returns bound to it or written by it as an exchange go with it. */
export const deleteSale = (id) => deleteTied('sales', id, returnsOfSale(id, state.returns));

/** Deletes purchase id after asking; the supplier returns bound to it go with it. */
export const deletePurchase = (id) => deleteTied('purchases', id, returnsOfPurchase(id, state.returns));
