// The records a money view reads when the page may not hold them all: the shop in memory when it
// holds every record the view asks for (read at once, as before), else a document made of the
// store's answers for the lists asked beside the lists the page holds whole.
import { state } from '../state.js';
import { esc } from '../ui/format.js';
import { holds, recordsWhere } from '../store.js';

/** True when the page holds every record of each list in `lists` dated `from` or later (null: all). */
export const holdsAll = (lists, from = null) => lists.every((k) => holds(k, from));

/**
 * A document of the shop in memory (or of `base`) in which each list of `asks` ({ list: { from, to, where } },
 * recordsWhere's question) is the store's answer: the records of that list the question names, in
 * the list's order, the page's unsaved changes laid over them.
 */
export async function askedDocument(asks, base = state) {
  const names = Object.keys(asks);
  const answers = await Promise.all(names.map((k) => recordsWhere(k, asks[k])));
  const doc = { ...base };
  names.forEach((k, i) => { doc[k] = answers[i]; });
  return doc;
}

/** The message shown where records could not be fetched. */
export const fetchFault = (err) => `পুরনো হিসাব আনা যায়নি: ${(err && (err.message || err.name)) || err}। আবার চেষ্টা করুন।`;

/** The text shown while older records are fetched. */
export const FETCHING = 'পুরনো হিসাব আনা হচ্ছে…';

/**
 * Draws `draw(value)` once `answer` (a promise) gives it, while `wait` (the note shown meanwhile)
 * is still on the page and `newest()` says no newer draw began since; a failure is told in the
 * note, after `head` (markup).
 */
export function whenFetched(wait, newest, answer, draw, head = '') {
  const current = () => newest() && wait.isConnected;
  return answer.then((value) => {
    if (current()) draw(value);
  }, (err) => {
    if (current()) wait.innerHTML = `${head}<p class="form-error" role="alert">${esc(fetchFault(err))}</p>`;
  });
}
