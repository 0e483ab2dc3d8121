// The record edit cycle: a form opens in the single modal, its save action puts the record into
// the store, the store commits (saves the change, then its subscribers draw the page again), and
// a toast confirms. A failed save is made visible by the store itself; the cycle only stops.
import { put, remove, commit } from '../store.js';
import { focusForm } from './focus.js';
import { readNumberFields } from './numbers.js';

const byId = (id) => document.getElementById(id);

// What the toast says after the save of the form being saved ("সংরক্ষণ হয়েছে" unless its save
// action said otherwise with saveMessage).
let savedText = null;

/** Makes text the toast of the save under way (a save action that must tell more than "saved"). */
export function saveMessage(text) {
  savedText = text;
}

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
 * drawn again and "সংরক্ষণ হয়েছে" is shown; a failed save stops before the draw (the store has
 * already reported it). The submit handler's promise resolves to true only when all of it ran.
 * `submitLabel` names the submit button ("সংরক্ষণ" unless given).
 */
export function modal(title, body, onSave, { submitLabel = 'সংরক্ষণ' } = {}) {
  byId('modalTitle').textContent = title;
  const submit = document.querySelector('#modalForm button[type="submit"]');
  if (submit) submit.textContent = submitLabel;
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
    savedText = null;
    try {
      await onSave(data);
    } catch {
      return false;
    }
    const message = savedText || 'সংরক্ষণ হয়েছে';
    savedText = null;
    closeModal();
    try {
      await commit({ message });
    } catch {
      return false;
    }
    return true;
  };
}

/** Puts obj into list k: in place of the first record with its id, or at the front (saved by the next commit). */
export function upsert(k, obj) {
  return put(k, obj);
}

/**
 * After confirmation, removes every record with that id from list k (nothing that refers to it
 * is touched), saves, draws the page again and shows "ডিলিট হয়েছে". Resolves to true when all
 * of that ran, false when declined or when the save failed (the store reports the failure).
 */
export async function del(k, id) {
  if (!window.confirm('তথ্যটি ডিলিট করবেন?')) return false;
  remove(k, id);
  try {
    await commit({ message: 'ডিলিট হয়েছে' });
  } catch {
    return false;
  }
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
