// Builders that return markup text. They escape the values of inputs, text areas and options;
// labels, headers, card texts and table rows are program texts or markup that the caller built,
// and the caller passes every stored value it puts there through esc or a format.
import { esc } from './format.js';

const classes = (...names) => names.filter(Boolean).join(' ');

/**
 * A labelled input with exactly the attributes name, type and (escaped) value. A 'number' field
 * is a text input with a decimal keyboard, marked data-number: it takes Bengali digits, which a
 * browser's number input drops, and the edit cycle reads it with parseNumber (numbers.js).
 */
export function field(label, name, value = '', type = 'text', cls = '') {
  const input = type === 'number'
    ? `<input name="${esc(name)}" type="text" inputmode="decimal" autocomplete="off" data-number value="${esc(value)}">`
    : `<input name="${esc(name)}" type="${esc(type)}" value="${esc(value)}">`;
  return `<div class="${classes('field', cls)}"><label>${label}</label>${input}</div>`;
}

/** A labelled text area holding the escaped value; spans the whole form grid by default. */
export function textareaField(label, name, value = '', cls = 'full') {
  return `<div class="${classes('field', cls)}"><label>${label}</label><textarea name="${esc(name)}">${esc(value)}</textarea></div>`;
}

/**
 * A labelled select with one option per element of opts: a pair gives [value, text], anything
 * else is both. Every option whose value equals value, compared as text, is selected.
 */
export function selectField(label, name, opts, value = '', cls = '') {
  const want = String(value);
  const options = (opts || []).map((o) => {
    const [v, t] = Array.isArray(o) ? [o[0], o[1]] : [o, o];
    const selected = String(v) === want ? ' selected' : '';
    return `<option value="${esc(v)}"${selected}>${esc(t)}</option>`;
  }).join('');
  return `<div class="${classes('field', cls)}"><label>${label}</label><select name="${esc(name)}">${options}</select></div>`;
}

/** A table with one header row and the caller's row markup (a text, or a list of row texts). */
export function table(headers, rows) {
  const head = (headers || []).map((h) => `<th>${h}</th>`).join('');
  const body = Array.isArray(rows) ? rows.join('') : (rows || '');
  return `<div class="tablewrap"><table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`;
}

/** A figure card: label, value (coloured), sub-label. */
export function stat(label, value, sub = '', color = 'var(--purple)') {
  return `<div class="card stat"><div class="label">${label}</div><div class="value" style="color:${esc(color)}">${value}</div><div class="sub">${sub}</div></div>`;
}

/** The empty-state block. */
export function empty(t = 'কোন তথ্য নেই') {
  return `<div class="empty">${t}</div>`;
}

/** A page action button with an id, bound afterwards with bindButton. */
export function actionBtn(id, label, cls = 'primary') {
  return `<button type="button" id="${esc(id)}" class="${esc(cls)}">${label}</button>`;
}

// dataset key -> attribute name: saleId -> sale-id (so element.dataset.saleId reads it back).
// Anything but letters, digits and hyphens is dropped: keys are program names, never data.
const dataName = (key) => String(key).replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`).replace(/[^a-z0-9-]/g, '');

/**
 * A row button: <button type="button"> with data-action and one escaped data-* attribute per
 * member of data ({ id: r.id } gives data-id). Read back by onAction's handlers as dataset.
 */
export function dataBtn(label, action, data = {}, cls = 'tinybtn') {
  const attrs = Object.entries(data || {})
    .map(([k, v]) => ` data-${dataName(k)}="${esc(v)}"`).join('');
  return `<button type="button" class="${esc(cls)}" data-action="${esc(action)}"${attrs}>${label}</button>`;
}

/** A product as a select option: its id, and its name, size and colour joined by " · ". */
export function productOption(p) {
  return [p.id, [p.name, p.size, p.color].join(' · ')];
}
