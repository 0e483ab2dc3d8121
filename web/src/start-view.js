// The start view: what the dashboard and the status panel showed for the stored shop, kept in
// this browser's localStorage after each save, so that the next start can draw the dashboard as
// soon as it knows the shop's revision, while years of records are still being read. It is
// drawn only for the same revision and the same day (today's figures), and the whole frame
// stays inert until the shop is in memory; then everything is drawn afresh from the records.
// Holds only what the screen showed (markup of program text and escaped values), never a record.
export const START_VIEW_KEY = 'ravik_garments_shop_start_view_v1';
const FORMAT = 1;

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;  // storage turned off for this origin
  }
}

/** Keeps view { revision, day, content, summary, footer, brand } for the next start. */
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

/** The kept view of revision `revision` on `day`, or null. */
export function startViewFor(revision, day) {
  const ls = storage();
  if (!ls) return null;
  try {
    const v = JSON.parse(ls.getItem(START_VIEW_KEY) ?? 'null');
    if (!v || v.format !== FORMAT || v.revision !== revision || v.day !== day) return null;
    if (typeof v.content !== 'string' || typeof v.summary !== 'string' || typeof v.footer !== 'string') return null;
    return v;
  } catch {
    return null;
  }
}
