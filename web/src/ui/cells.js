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
          if (!td.hasAttribute('data-label') && span < heads.length && heads[col] !== undefined) td.setAttribute('data-label', heads[col]);
          if (!td.classList.contains('row-actions') && isActionsCell(td)) td.classList.add('row-actions');
          col += span;
        }
      }
    }
  }
}

/**
 * Keeps the cells under root labelled as rows come and go (a page drawn, a row redrawn alone):
 * the rows added are labelled before the browser paints them. Returns the observer.
 */
export function keepCellsLabelled(root) {
  if (!root || typeof MutationObserver !== 'function') return null;
  labelCells(root);
  const observer = new MutationObserver((changes) => {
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
  });
  observer.observe(root, { childList: true, subtree: true });
  return observer;
}
