// Element lookup, the page head's action area, and click binding.
import { redraw } from '../store.js';
import { showMoreRows } from './lists.js';

/** The first element matching selector (under root, by default the document), or null. */
export function $(selector, root = document) {
  return root.querySelector(selector);
}

/** Every element matching selector, as an array. */
export function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

/** Replaces the content of the page head's action area; empties it for a missing or empty html. */
export function setActions(html) {
  const el = document.getElementById('pageActions');
  if (el) el.innerHTML = html || '';
}

/** Makes fn the click action of the element with that id, replacing any earlier one. */
export function bindButton(id, fn) {
  const el = document.getElementById(id);
  if (el) el.onclick = fn;
}

/**
 * The one delegated click listener of a container (it assigns container.onclick, so a new call
 * replaces the earlier one). A click under an element with a data-action attribute calls
 * handlers[action](dataset, element, event) and returns what it returns; other clicks do nothing.
 * The "more-rows" button of a long list (listRows) is handled here for every page: the list
 * grows by a step and the page is drawn again.
 */
export function onAction(container, handlers) {
  if (!container) return;
  container.onclick = (event) => {
    let node = event.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    const el = node && node.closest ? node.closest('[data-action]') : null;
    if (!el || !container.contains(el)) return undefined;
    const action = el.getAttribute('data-action');
    if (action === 'more-rows') {
      showMoreRows(el.dataset.list);
      redraw();
      return undefined;
    }
    if (!Object.prototype.hasOwnProperty.call(handlers, action)) return undefined;
    const fn = handlers[action];
    return typeof fn === 'function' ? fn(el.dataset, el, event) : undefined;
  };
}

// What setMarkup last drew into a container whose markup holds one table body: the markup before
// and after the body, each row's markup and the row elements made from it.
const drawn = new WeakMap();

// html split around its one <tbody>…</tbody> into the rows' markup, or null when it holds no
// single table body of plain rows (then it is drawn whole).
function splitRows(html) {
  const open = html.indexOf('<tbody>');
  const close = html.indexOf('</tbody>');
  if (open < 0 || close < open || html.indexOf('<tbody', open + 1) >= 0) return null;
  const body = html.slice(open + 7, close);
  const rows = [];
  let at = 0;
  while (at < body.length) {
    const end = body.indexOf('</tr>', at);
    if (end < 0 || !body.startsWith('<tr', at)) return null;
    const row = body.slice(at, end + 5);
    if (row.indexOf('<tr', 3) >= 0) return null;
    rows.push(row);
    at = end + 5;
  }
  return { head: html.slice(0, open + 7), tail: html.slice(close), rows };
}

function remember(container, parts) {
  const tbody = parts && container.querySelector('tbody');
  if (!tbody || tbody.childNodes.length !== parts.rows.length) {
    drawn.delete(container);
    return;
  }
  drawn.set(container, { ...parts, tbody, elements: Array.from(tbody.children) });
}

/**
 * Puts html into container, as innerHTML would. When the container shows the same table as
 * before and only rows differ (a list drawn again after a save), the rows whose markup is
 * unchanged stay the elements they were and only new rows are made: the browser then styles and
 * lays out one new bill's row, not the whole list again.
 */
export function setMarkup(container, html) {
  const parts = splitRows(html);
  const last = drawn.get(container);
  if (!parts || !last || last.head !== parts.head || last.tail !== parts.tail || last.tbody.parentNode === null
    || !container.contains(last.tbody) || last.tbody.childNodes.length !== last.elements.length
    || last.elements.some((el, i) => last.tbody.childNodes[i] !== el)) {
    container.innerHTML = html;
    remember(container, parts);
    return;
  }
  const unused = new Map();
  last.rows.forEach((row, i) => {
    if (!unused.has(row)) unused.set(row, []);
    unused.get(row).push(last.elements[i]);
  });
  const elements = parts.rows.map((row) => {
    const same = unused.get(row);
    return same && same.length ? same.shift() : null;
  });
  const fresh = parts.rows.filter((row, i) => elements[i] === null);
  if (fresh.length) {
    const template = document.createElement('template');
    template.innerHTML = `<table><tbody>${fresh.join('')}</tbody></table>`;
    const made = Array.from(template.content.querySelector('tbody').children);
    let k = 0;
    for (let i = 0; i < elements.length; i++) if (elements[i] === null) elements[i] = made[k++];
  }
  const { tbody } = last;
  let at = tbody.firstChild;
  for (const el of elements) {
    if (el === at) at = at.nextSibling;
    else tbody.insertBefore(el, at);
  }
  while (at) {
    const next = at.nextSibling;
    tbody.removeChild(at);
    at = next;
  }
  drawn.set(container, { ...parts, tbody, elements });
}
