// The UI kit, in one import.
export { num, sum, esc, money, qty, fmtDate, fmtTime, today, nowTime, bnDigits } from './format.js';
export { $, $$, setActions, bindButton, onAction, setMarkup } from './dom.js';
export { field, textareaField, selectField, table, stat, empty, actionBtn, dataBtn, productOption } from './markup.js';
export { toast } from './toast.js';
export { modal, closeModal, upsert, del, fileToDataURL, saveMessage } from './edit.js';
export { listRows, resetLists, LIST_STEP } from './lists.js';
export { formBody, formFault, formModal, phoneDigits } from './form.js';
export { drawList, rowTemplate, askedOf } from './list.js';
export { statusTag, saleRowClass } from './marks.js';
