// The start view: what the dashboard and the status panel showed for the stored shop, kept in
// this browser's localStorage after each save, so that the next start can draw the dashboard as
// soon as it knows the shop's revision, while years of records are still being read. It is
// drawn only for the same revision, on the same day or a later one without sales, and the whole
// frame stays inert until the shop is in memory; then everything is drawn afresh from the records.
// Holds only what the screen showed (markup of program text and escaped values), never a record.
// It is kept only while the owner is signed in, forgotten at log-out, and drawn only in a window
// that is signed in: behind the sign-in gate the page holds no figure of the shop.
export const START_VIEW_KEY = 'ravik_garments_shop_start_view_v1';
const FORMAT = 1;

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;  // storage turned off for this origin
  }
}

/**
 * Keeps view { revision, day, content, summary, footer, brand, later: { content, summary },
 * busyDays } for the next start.
 */
export function keepStartView(view) {
  const ls = storage();
  if (!ls) return false;
  try {
    ls.setItem(START_VIEW_KEY, JSON.stringify({ format: FORMAT, ...view }));
    return true;
  } catch {
    return false;  // full or refused: the next start simply waits for the records
  }
}

/**
 * The kept view of revision `revision` as it stands on `day`: { content, summary, footer, brand },
 * or null. A view kept on an earlier day stands for a later one only when the shop had no sale
 * dated that day (its `later` drawing, today's figures 0; `busyDays` the dates after the day it
 * was kept on that have sales).
 */
export function startViewFor(revision, day) {
  const ls = storage();
  if (!ls) return null;
  try {
    const v = JSON.parse(ls.getItem(START_VIEW_KEY) ?? 'null');
    if (!v || v.format !== FORMAT || v.revision !== revision || typeof day !== 'string') return null;
    let drawn = null;
    if (v.day === day) drawn = v;
    else if (typeof v.day === 'string' && day > v.day && Array.isArray(v.busyDays) && !v.busyDays.includes(day)) drawn = v.later;
    if (!drawn || typeof drawn.content !== 'string' || typeof drawn.summary !== 'string' || typeof v.footer !== 'string') return null;
    return { content: drawn.content, summary: drawn.summary, footer: v.footer, brand: v.brand };
  } catch {
    return null;
  }
}

/** Forgets the kept view (log-out): the next start waits for the records behind the gate. */
export function forgetStartView() {
  try {
    storage()?.removeItem(START_VIEW_KEY);
  } catch {
    // storage refused: nothing was kept either
  }
}
