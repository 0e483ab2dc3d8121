// Keyboard focus of an open form: the first field takes the focus, and Tab walks round the
// form's own controls instead of leaving it for the page behind.

const FOCUSABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex]';

/** The controls of root that Tab can reach, in document order: enabled, not hidden. */
export function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => !el.disabled
    && el.getAttribute('tabindex') !== '-1' && !el.closest('.hidden, [hidden]'));
}

/** The field that a form opens on: the first marked data-autofocus, else its first field. */
export function firstField(root) {
  const marked = root.querySelector('[data-autofocus]');
  if (marked && !marked.closest('.hidden')) return marked;
  return focusables(root).find((el) => el.matches('input, select, textarea')) || null;
}

function keepTab(event) {
  if (event.key !== 'Tab') return;
  const root = event.currentTarget;
  const list = focusables(root);
  if (!list.length) return;
  const first = list[0];
  const last = list[list.length - 1];
  const active = root.ownerDocument.activeElement;
  if (!root.contains(active)) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * Puts the focus on the first field of the open form in root and keeps Tab and Shift+Tab inside
 * root (the listener is added once per element).
 */
export function focusForm(root) {
  if (!root) return;
  if (!root.dataset.keepTab) {
    root.dataset.keepTab = '1';
    root.addEventListener('keydown', keepTab);
  }
  const el = firstField(root);
  if (el) {
    el.focus();
    if (typeof el.select === 'function' && el.matches('input')) el.select();
  }
}
