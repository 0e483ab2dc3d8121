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
