// The one listener of a bill form: clicks go through the kit's delegated actions, typing and keys
// are handed to the lines editor first and then to the form, and the function keys are the same
// on the counter and the supplier's bill (F2 search, F3 last quantity, F4 payment, F9 or
// Ctrl+Enter save; a form adds its own, as the counter's F6).
import { onAction } from '../ui/dom.js';

/**
 * Listens on root for the bill in form. `editor` is the lines editor (bindLines), `paid` the
 * payment field that F4 goes to; `actions` are click actions beside the editor's, `keys` extra
 * function keys (key -> fn), `input`, `change` and `keydown` (each given the event) the form's
 * own handlers of what the editor did not take.
 */
export function listenBill(root, form, { editor, paid, actions = {}, keys = {}, input = () => {}, change = () => {}, keydown = () => {} }) {
  onAction(root, { ...editor.handlers, ...actions });
  const fnKeys = {
    F2: () => editor.focusSearch(),
    F3: () => editor.focusLastQty(),
    F4: () => { paid.focus(); paid.select(); },
    F9: () => form.requestSubmit(),
    ...keys,
  };
  root.addEventListener('input', (e) => { if (!editor.input(e)) input(e); });
  root.addEventListener('change', change);
  root.addEventListener('keydown', (e) => {
    const act = fnKeys[e.key] || (e.key === 'Enter' && (e.ctrlKey || e.metaKey) ? fnKeys.F9 : null);
    if (act) {
      e.preventDefault();
      act();
      return;
    }
    if (!editor.keydown(e)) keydown(e);
  });
}
