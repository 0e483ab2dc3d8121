// A shop of years as one in daily use holds it: its newest day is today, and its first change
// batch has left the figures kept with the shop, so a start reads them and holds the recent days.
import { recountFigures } from '../../web/src/ledger.js';

const DATED = ['sales', 'purchases', 'returns', 'payments', 'expenses', 'adjustments'];

/** Moves every dated record of `doc` (in place) by whole days so that its newest day is today. */
export function endingToday(doc) {
  let newest = '';
  for (const list of DATED) for (const r of doc[list] || []) if (typeof r.date === 'string' && r.date > newest) newest = r.date;
  const shift = Math.round((Date.parse(new Date().toISOString().slice(0, 10)) - Date.parse(newest)) / 86400000);
  const moved = new Map();
  const move = (date) => {
    if (!moved.has(date)) moved.set(date, new Date(Date.parse(date) + shift * 86400000).toISOString().slice(0, 10));
    return moved.get(date);
  };
  for (const list of DATED) for (const r of doc[list] || []) if (typeof r.date === 'string') r.date = move(r.date);
  return doc;
}

/**
 * The stored document (imported from state.json, revision 1) made rows by a first change batch
 * (one expense) that carries the shop's figures counted by the page's own rule (`figuresReset`),
 * as a page that keeps them leaves a shop: the starts after it read the kept figures. `recount`:
 * the ledger's recountFigures of the application measured (a reference build counts by its own rules).
 */
export async function keepFigures(origin, doc, recount = recountFigures) {
  const expense = { id: 'X-bench', date: doc.sales[0].date, category: 'অন্যান্য', title: 'বেঞ্চ', amount: 1, note: '' };
  const { rows: figuresReset } = recount({ ...doc, expenses: [expense, ...doc.expenses] });
  const r = await fetch(`${origin}/api/changes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ base: 1, put: [{ list: 'expenses', record: expense }], remove: [], figuresReset }),
  });
  if (!r.ok) throw new Error(`first batch: ${r.status}`);
}
