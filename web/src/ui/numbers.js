// Number input. A browser's number input drops Bengali digits (৩৫০ arrives as an empty value),
// so every number field of the application is a text input marked data-number, and this one
// parser reads it: Bengali or Latin digits, grouping commas, a decimal point, a leading minus.

const BN_ZERO = '০'.charCodeAt(0);

/** Bengali digits (০-৯) replaced by 0-9; every other character kept. */
export function latinDigits(text) {
  return String(text ?? '').replace(/[০-৯]/g, (d) => String(d.charCodeAt(0) - BN_ZERO));
}

const NUMBER_TEXT = /^-?(?:\d{1,3}(?:,\d{3})+|\d+)?(?:\.\d+)?$/;

/**
 * The number a person typed: null for an empty text (spaces only), NaN for anything that is not
 * a plain decimal number, otherwise the number. Accepted: Bengali or Latin digits, commas that
 * group thousands (১,০৫০ or 1,050; the Indian grouping 1,00,000 as well), one decimal point, a
 * leading minus, a taka sign and spaces around. A number passes through unchanged.
 */
export function parseNumber(text) {
  if (typeof text === 'number') return Number.isFinite(text) ? text : NaN;
  let t = latinDigits(text).replace(/[\s\u00a0৳]/g, '').replace(/^[\u2212\u2013]/, '-');
  if (t === '') return null;
  // The Indian grouping (১২,৩৪,৫৬৭) has two-digit groups before the last three.
  if (/^-?\d{1,2}(?:,\d{2})+,\d{3}(?:\.\d+)?$/.test(t)) t = t.replace(/,/g, '');
  if (!NUMBER_TEXT.test(t) || /^-?\.?$/.test(t)) return NaN;
  return Number(t.replace(/,/g, ''));
}

/** The label that names a field in a message: data-label, else the text of its field's label. */
export function fieldLabel(el) {
  if (el.dataset && el.dataset.label) return el.dataset.label;
  const box = el.closest && el.closest('.field');
  const label = box && box.querySelector('label');
  return label ? label.textContent.trim() : (el.name || '');
}

/**
 * Shows message in the form's message line (made at the end of the modal body, or of the form,
 * on first use), marks el as invalid and puts the focus on it. A message of '' clears the line.
 */
export function showFormError(form, message, el = null) {
  if (!form) return;
  const host = form.querySelector('#modalBody') || form;
  let line = host.querySelector(':scope > .form-error');
  if (!line) {
    line = document.createElement('p');
    line.className = 'form-error';
    line.setAttribute('role', 'alert');
    host.appendChild(line);
  }
  line.textContent = message;
  line.classList.toggle('hidden', !message);
  for (const bad of form.querySelectorAll('[aria-invalid="true"]')) bad.removeAttribute('aria-invalid');
  if (el) {
    el.setAttribute('aria-invalid', 'true');
    if (typeof el.focus === 'function') el.focus();
    if (typeof el.select === 'function') el.select();
  }
}

/** The message of a number field that holds no number. */
export const notANumber = (label) => `${label}: সঠিক সংখ্যা লিখুন (যেমন ৩৫০ বা 350)`;

/**
 * Reads every number field (data-number) of form: a field that holds something other than a
 * number stops the save with a message naming it (false is returned); otherwise the form data
 * of each named field is set to the number in Latin digits ('' when empty), so the record forms
 * read it as they read any number. Returns true when every field holds a number or nothing.
 */
export function readNumberFields(form, fd) {
  for (const el of form.querySelectorAll('[data-number]')) {
    const v = parseNumber(el.value);
    if (Number.isNaN(v)) {
      showFormError(form, notANumber(fieldLabel(el)), el);
      return false;
    }
    if (el.name && fd) fd.set(el.name, v === null ? '' : String(v));
  }
  return true;
}
