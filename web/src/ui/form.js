// A record form as data: one description per form lists its fields in order, each with its
// label, its kind and its rules, and the kit draws it, reads it and refuses what no shop means,
// with a Bengali message that names the field.
//
// A field: { name, label, kind, options, cls, required, min, above, unique, after }
//   kind      'text' (default), 'number', 'date', 'select' (options as selectField takes them),
//             'textarea', 'phone' (Bengali or Latin digits, stored as Latin), 'file' (accept)
//   required  a text that is not blank (spaces alone count as blank)
//   min       a number not below min (min: 0, "not negative"); above: a number above it
//   unique    the message shown when ctx.taken(name, value) says another record has the value
//   after     markup put after the input, inside its field (a button that fills it in)
// The record builders of the pages stay what stores the record; the description decides what
// may be stored.
import { esc } from './format.js';
import { field, textareaField, selectField } from './markup.js';
import { latinDigits, parseNumber, showFormError } from './numbers.js';
import { modal } from './edit.js';

/** A phone or mobile number as stored: Bengali digits as 0-9, spaces around trimmed. */
export function phoneDigits(v) {
  return latinDigits(String(v ?? '')).trim();
}

function fieldMarkup(f, value) {
  const html = kindMarkup(f, value ?? '');
  return f.after ? html.replace(/<\/div>$/, `${f.after}</div>`) : html;
}

function kindMarkup(f, v) {
  switch (f.kind) {
    case 'number': return field(f.label, f.name, v, 'number', f.cls);
    case 'date': return field(f.label, f.name, v, 'date', f.cls);
    case 'select': return selectField(f.label, f.name, f.options, v, f.cls);
    case 'textarea': return textareaField(f.label, f.name, v, f.cls);
    case 'phone':
      return `<div class="field${f.cls ? ` ${esc(f.cls)}` : ''}"><label>${f.label}</label>`
        + `<input name="${esc(f.name)}" type="text" inputmode="tel" autocomplete="off" value="${esc(v)}"></div>`;
    case 'file':
      return `<div class="field ${esc(f.cls || 'full')}"><label>${f.label}</label>`
        + `<input name="${esc(f.name)}" type="file" accept="${esc(f.accept || '')}"></div>`;
    default: return field(f.label, f.name, v, 'text', f.cls);
  }
}

/** The markup of a described form, each field showing values[name]. */
export function formBody(fields, values = {}) {
  return fields.map((f) => fieldMarkup(f, values[f.name])).join('');
}

/** The messages of the rules; `label` is the field's own label. */
export const RULE_MESSAGE = {
  required: (label) => `${label}: খালি রাখা যাবে না`,
  min: (label, min) => (min === 0 ? `${label}: ঋণাত্মক হতে পারে না` : `${label}: ${min}-এর কম হতে পারে না`),
  above: (label, above) => (above === 0 ? `${label}: ০-এর বেশি হতে হবে` : `${label}: ${above}-এর বেশি হতে হবে`),
};

/**
 * The first fault of the form data fd against the description, as { message, field }, or null.
 * Number fields are read as the edit cycle leaves them (Latin digits, '' when empty, which counts
 * 0). `ctx.taken(name, value)` answers the unique rules.
 */
export function formFault(fields, fd, ctx = {}) {
  for (const f of fields) {
    const raw = fd.get(f.name);
    const text = typeof raw === 'string' ? raw : '';
    if (f.required && !text.trim()) return { message: RULE_MESSAGE.required(f.label), field: f.name };
    if (f.kind === 'number' && (f.min !== undefined || f.above !== undefined)) {
      const n = parseNumber(text);
      const v = n === null ? 0 : n;
      if (f.min !== undefined && !(v >= f.min)) return { message: RULE_MESSAGE.min(f.label, f.min), field: f.name };
      if (f.above !== undefined && !(v > f.above)) return { message: RULE_MESSAGE.above(f.label, f.above), field: f.name };
    }
    if (f.unique && text.trim() && ctx.taken && ctx.taken(f.name, text.trim())) return { message: f.unique, field: f.name };
  }
  return null;
}

/**
 * Opens a described form in the modal: title, the fields with values, and save(fd) run only when
 * the data passes the description (a fault is shown in the form's message line at its field,
 * and the save stops with the modal open).
 */
export function formModal(title, fields, values, save, ctx = {}) {
  modal(title, formBody(fields, values), async (fd) => {
    const fault = formFault(fields, fd, ctx);
    if (fault) {
      const form = document.getElementById('modalForm');
      showFormError(form, fault.message, form.querySelector(`[name="${fault.field}"]`));
      throw new Error(fault.message);
    }
    return save(fd);
  });
}
