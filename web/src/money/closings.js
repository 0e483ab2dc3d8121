// Closing a day: the day-end view's counted cash kept as a record of `closings` (one per date).
import { state, uid } from '../state.js';
import { put, commit } from '../store.js';
import { closingRecord } from './daybook.js';

/** Saves the closed-day record of `day` (replacing the one it had) and commits; `doc` holds the
 *  day's records (the shop in memory, or one with that day's records fetched: daybook's dayDocument). */
export async function closeDay(day, values, doc = state) {
  const list = Array.isArray(state.closings) ? state.closings : [];
  const old = list.find((c) => c && c.date === day);
  put('closings', closingRecord(old || { id: uid('DC') }, day, values, doc));
  await commit({ message: 'দিন বন্ধ হয়েছে' });
}
