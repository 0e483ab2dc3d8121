// The record edit cycle: a form opens in the single modal, its save action stores the record in
// the document, the document is saved, and the page is drawn again.
//
// Saving and drawing belong to higher modules; they are reached through hooks (hooks.persist,
// hooks.renderPage). A failed save is made visible by persist itself; the cycle only stops.
import { state } from '../state.js';
import { hooks } from '../hooks.js';
import { toast } from './toast.js';
import { focusForm } from './focus.js';
import { readNumberFields } from './numbers.js';

const byId = (id) => document.getElementById(id);

/** Hides the modal; nothing is saved and the fields stay until the next modal() replaces them. */
export function closeModal() {
  const m = byId('modal');
  if (m) m.classList.add('hidden');
}

/**
 * Opens the modal with title (plain text) and the field markup body, and makes onSave (given the
 * form's FormData) the form's one save action. The first field takes the focus and Tab stays in
 * the modal. On submit: every number field is read (Bengali digits too; a field that holds no
 * number stops here with a message naming it), then onSave; if it fails, the modal stays
 * open and nothing else happens. Otherwise the modal hides, the document is saved, the page is
 * drawn again and "সংরক্ষণ হয়েছে" is shown; a failed save stops before the draw (persist has
 * already reported it). The submit handler's promise resolves to true only when all of it ran.
 */
export function modal(title, body, onSave) {
  byId('modalTitle').textContent = title;
  byId('modalBody').innerHTML = `<div class="formgrid">${body}</div>`;
  byId('modal').classList.remove('hidden');
  focusForm(byId('modal'));
  // The two close buttons only ever hide the modal; binding them here (by assignment, so never
  // twice) keeps the kit usable without any wiring at start.
  for (const id of ['modalClose', 'modalCancel']) {
    const b = byId(id);
    if (b) b.onclick = closeModal;
  }
  const form = byId('modalForm');
  form.onsubmit = async (event) => {
    if (event) event.preventDefault();
    const data = new FormData(form);
    if (!readNumberFields(form, data)) return false;
    try {
      await onSave(data);
    } catch {
      return false;
    }
    closeModal();
    try {
      await hooks.persist();
    } catch {
      return false;
    }
    hooks.renderPage();
    toast('সংরক্ষণ হয়েছে');
    return true;
  };
}

/** Puts obj into list k: in place of the first record with its id, or at the front. */
export function upsert(k, obj) {
  if (!Array.isArray(state[k])) state[k] = [];
  const list = state[k];
  const i = list.findIndex((r) => r && r.id === obj.id);
  if (i >= 0) list[i] = obj;
  else list.unshift(obj);
  return obj;
}

/**
 * After confirmation, removes every record with that id from list k (nothing that refers to it
 * is touched), saves, draws the page again and shows "ডিলিট হয়েছে". Resolves to true when all
 * of that ran, false when declined or when the save failed (persist reports the failure).
 */
export async function del(k, id) {
  if (!window.confirm('তথ্যটি ডিলিট করবেন?')) return false;
  const list = Array.isArray(state[k]) ? state[k] : [];
  state[k] = list.filter((r) => !(r && r.id === id));
  try {
    await hooks.persist();
  } catch {
    return false;
  }
  hooks.renderPage();
  toast('ডিলিট হয়েছে');
  return true;
}

/** Reads a chosen file as a data URL (media type and Base64 contents); fails with the reader's error. */
export function fileToDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('file read failed'));
    reader.readAsDataURL(file);
  });
}
