// The contract that lets a phone draw a list's rows as cards: every cell of a row carries
// data-label="<its column header>", and the cell holding the row's buttons has the class
// row-actions. A row template may set both itself; labelCells fills in what it left out.

// The header texts of a table by column, with a cell spanning n columns counted n times.
function headerTexts(table) {
  const row = table.tHead && table.tHead.rows[0];
  const out = [];
  if (!row) return out;
  for (const th of row.cells) {
    const text = th.textContent.replace(/\s+/g, ' ').trim();
    for (let i = 0; i < (th.colSpan || 1); i += 1) out.push(text);
  }
  return out;
}

// A cell that holds buttons and no text of its own beside them.
function isActionsCell(td) {
  if (!td.querySelector('button')) return false;
  const copy = td.cloneNode(true);
  for (const b of copy.querySelectorAll('button, input, select, label')) b.remove();
  return copy.textContent.trim() === '';
}

/**
 * Gives every body cell of every table under root (root itself included when it is a table)
 * the data-label of its column's header, unless it has one already (an empty one too), and the
 * class row-actions to a cell of buttons alone. A cell spanning the whole row gets no label.
 */
export function labelCells(root) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  const tables = root.tagName === 'TABLE' ? [root] : [...root.querySelectorAll('table')];
  for (const table of tables) {
    const heads = headerTexts(table);
    if (!heads.length) continue;
    for (const body of table.tBodies) {
      for (const tr of body.rows) {
        let col = 0;
        for (const td of tr.cells) {
          const span = td.colSpan || 1;
          const whole = span > 1 && span >= heads.length;
          if (!td.hasAttribute('data-label') && !whole && heads[col] !== undefined) td.setAttribute('data-label', heads[col]);
          if (!td.classList.contains('row-actions') && isActionsCell(td)) td.classList.add('row-actions');
          col += span;
        }
      }
    }
  }
}

/**
 * A table drawn on one line per row (the desktop's look) whose box is too narrow for it lets its
 * cells wrap instead (class wrap-cells), so that no list scrolls sideways. A table that fits
 * keeps its look. With `again` every table is measured afresh (the window's width or the text
 * size changed); otherwise only those not yet wrapping.
 */
export function fitTables(root, again = false) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  const boxes = root.classList && root.classList.contains('tablewrap') ? [root] : [...root.querySelectorAll('.tablewrap')];
  for (const box of boxes) {
    if (again) box.classList.remove('wrap-cells');
    else if (box.classList.contains('wrap-cells')) continue;
    if (box.scrollWidth > box.clientWidth + 1) box.classList.add('wrap-cells');
  }
}

/**
 * Keeps the lists under root ready for every width as rows come and go (a page drawn, a row
 * redrawn alone): cells labelled and tables fitted before the browser paints them, and fitted
 * afresh when the window's width or the text size changes. Returns the observer.
 */
export function watchLists(root) {
  const Observer = typeof window !== 'undefined' ? window.MutationObserver : undefined;
  if (!root || typeof Observer !== 'function') return null;
  labelCells(root);
  fitTables(root);
  const observer = new Observer((changes) => {
    const seen = new Set();
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        const at = node.tagName === 'TABLE' ? node : (node.closest('table') || node);
        if (seen.has(at)) continue;
        seen.add(at);
        labelCells(at);
      }
    }
    if (seen.size) fitTables(root);
  });
  observer.observe(root, { childList: true, subtree: true });
  let width = window.innerWidth;
  window.addEventListener('resize', () => {
    if (window.innerWidth === width) return;
    width = window.innerWidth;
    fitTables(root, true);
  });
  window.addEventListener('gs:text-size', () => fitTables(root, true));
  return observer;
}
