// Products / Variants: cards with photos, and the product form, which can make the variants of
// several sizes and colours in one step. A product is low when its stock is at or below its own
// minimum; a new product's minimum is the shop's low-stock level.
import { state, uid, nextCode, PRODUCT_CATEGORIES, GENDERS, UNITS } from '../state.js';
import {
  num, esc, money, qty, actionBtn, dataBtn,
  setActions, bindButton, onAction, upsert, formModal, drawList, saveMessage,
} from '../ui/index.js';
import { fold } from '../ui/search.js';
import { recordOf, commit } from '../store.js';
import { deleteRecord } from '../money/delete.js';
import { pictureToDataURL, PHOTO_LIMITS } from '../ui/picture.js';
import { figures, isLow } from '../ledger.js';
import { showFormError } from '../ui/numbers.js';
import { DUPLICATE_BARCODE, internalSerial, newBarcodes } from '../tags/codes.js';
import { proposeBarcode, noteBarcode, giveBarcodes, withoutBarcode, lastSerial } from '../tags/assign.js';
import { splitChoices } from '../stock/styles.js';
import { productList } from '../stock/product-list.js';
import { tagsForm, styleRows } from '../tags/dialog.js';


const dash = (v) => (v ? esc(v) : '—');

// One card of the products grid; `stock` is the product's present stock.
export function productCard(p, stock) {
  if (stock && typeof stock === 'object') stock = stock.stockOf(p.id);
  const media = p.photo
    ? `<div class="product-media"><img src="${esc(p.photo)}" alt="${esc(p.name)}" style="width:100%;height:100%;object-fit:cover;border-radius:8px"></div>`
    : '';
  return `<div class="stock-card${isLow(p, stock) ? ' low' : ''}">${media}<div style="margin-top:7px">
    <b>${esc(p.name)}</b>
    <div class="small">${esc(p.code)} · ${esc(p.category)} · ${esc(p.gender)}</div>
    <div class="small">${dash(p.brand)} · ${dash(p.fabric)}</div>
    <div style="margin:6px 0"><span class="tag">সাইজ ${dash(p.size)}</span> <span class="tag">${dash(p.color)}</span></div>
    <div class="reportline"><span>স্টক</span><b>${qty(stock)} ${esc(p.unit)}</b></div>
    <div class="reportline"><span>বিক্রয় মূল্য</span><b>${money(p.salePrice)}</b></div>
    <div class="actionrow row-actions" style="margin-top:7px">${dataBtn('এডিট', 'edit', { id: p.id }, 'secondary')}${dataBtn('ট্যাগ', 'tags', { id: p.id }, 'secondary')}${dataBtn('ডিলিট', 'delete', { id: p.id }, 'danger')}</div>
  </div></div>`;
}

export const PRODUCT_ACTIONS = {
  edit: (d) => { const p = recordOf('products', d.id); if (p) productForm(p); },
  tags: (d) => { const p = recordOf('products', d.id); if (p) tagsForm(styleRows(p, figures().stockOf)); },
  delete: (d) => deleteRecord('products', d.id),
};

export function renderProducts(content) {
  setActions(actionBtn('addProduct', '+ পণ্য যোগ') + actionBtn('printTags', 'ট্যাগ প্রিন্ট', 'secondary')
    + actionBtn('giveBarcodes', 'সব পণ্যে বারকোড', 'secondary'));
  bindButton('addProduct', () => productForm());
  bindButton('printTags', () => tagsForm([]));
  bindButton('giveBarcodes', () => barcodesForAll());
  drawList(content, productList({ cards: productCard }));
  onAction(content, PRODUCT_ACTIONS);
}

// Every product without a barcode gets one of the shop's own, after confirmation.
async function barcodesForAll() {
  const bare = withoutBarcode();
  if (!bare.length) {
    window.alert('সব পণ্যেরই বারকোড আছে');
    return;
  }
  if (!window.confirm(`বারকোড নেই এমন ${bare.length.toLocaleString('bn-BD')}টি পণ্যে দোকানের নিজস্ব বারকোড দেবেন?`)) return;
  giveBarcodes(bare.map((p) => p.id));
  await commit({ message: 'বারকোড দেওয়া হয়েছে' }).catch(() => {});
}

// Reads a chosen photo into a data URL; a large picture is scaled down first, and one that
// cannot be read is alerted and fails the save.
async function readPhoto(file) {
  try {
    return await pictureToDataURL(file, PHOTO_LIMITS);
  } catch (e) {
    window.alert(e.message);
    throw e;
  }
}

// The product record that the form's values give; `base` is the record the form was opened with.
// `read` turns a chosen photo file into a data URL.
export async function buildProduct(base, fd, read = readPhoto) {
  const text = (k) => String(fd.get(k) ?? '');
  let photo = base.photo || '';
  const file = fd.get('photoFile');
  if (file && typeof file === 'object' && file.size > 0) photo = await read(file);
  return {
    ...base,
    code: text('code').trim(),
    barcode: text('barcode').trim(),
    name: text('name').trim(),
    category: text('category'),
    gender: text('gender'),
    brand: text('brand').trim(),
    fabric: text('fabric').trim(),
    size: text('size').trim(),
    color: text('color').trim(),
    unit: text('unit'),
    openingStock: num(fd.get('openingStock')),
    minStock: num(fd.get('minStock')),
    purchasePrice: num(fd.get('purchasePrice')),
    salePrice: num(fd.get('salePrice')),
    photo,
    note: text('note'),
  };
}

/** The product form: its fields in order, their kinds and rules. */
export const PRODUCT_FIELDS = [
  { name: 'code', label: 'পণ্য কোড', unique: 'এই কোড আরেকটি পণ্যে আছে' },
  {
    name: 'barcode', label: 'বারকোড', unique: DUPLICATE_BARCODE,
    after: '<button type="button" class="tinybtn" data-action="new-barcode">নতুন বারকোড</button>',
  },
  { name: 'name', label: 'পণ্যের নাম', required: true },
  { name: 'category', label: 'ক্যাটাগরি', kind: 'select', options: PRODUCT_CATEGORIES },
  { name: 'gender', label: 'ধরন', kind: 'select', options: GENDERS },
  { name: 'brand', label: 'ব্র্যান্ড' },
  { name: 'fabric', label: 'কাপড়/ফ্যাব্রিক' },
  { name: 'size', label: 'সাইজ (নতুন পণ্যে কমা দিয়ে কয়েকটি: M, L, XL)' },
  { name: 'color', label: 'কালার (নতুন পণ্যে কমা দিয়ে কয়েকটি: সাদা, নীল)' },
  { name: 'unit', label: 'ইউনিট', kind: 'select', options: UNITS },
  { name: 'openingStock', label: 'ওপেনিং স্টক', kind: 'number', min: 0 },
  { name: 'minStock', label: 'মিনিমাম স্টক', kind: 'number', min: 0 },
  { name: 'purchasePrice', label: 'ক্রয় দর', kind: 'number' },
  { name: 'salePrice', label: 'বিক্রয় দর', kind: 'number' },
  { name: 'photoFile', label: 'পণ্যের ছবি', kind: 'file', accept: 'image/*', cls: 'full' },
  { name: 'note', label: 'নোট', kind: 'textarea' },
];

const records = (list) => (Array.isArray(list) ? list : []);

/**
 * True when a product other than the one with id `ownId` has `value` as its code or barcode
 * (`name`). Compared as the scanner compares them (case and digit script aside): a scan must
 * find one product.
 */
export function productTaken(products, ownId, name, value) {
  const want = fold(value);
  if (!want) return false;
  for (const p of records(products)) {
    if (p && p.id !== ownId && typeof p === 'object' && fold(p[name]) === want) return true;
  }
  return false;
}

/** Why the sizes and colours of the form cannot be saved as they are, or null. */
export const SEVERAL_ON_EDIT = 'একটি পণ্যে একটিই সাইজ ও কালার: অন্য সাইজ/কালার নতুন পণ্য হিসেবে যোগ করুন';
export const SHARED_BARCODE = 'কয়েকটি ভ্যারিয়েন্টে একই বারকোড হয় না: বারকোড খালি রাখুন বা দোকানের নিজস্ব বারকোড দিন';

/**
 * The products that one save of the new-product form makes: `record` (built from the form) once
 * for every size and colour chosen (sizes × colours, sizes first), each an ordinary product
 * record with its own id and code. The first keeps the form's code and barcode; the others take
 * the next free codes and, when the form's barcode is one of the shop's own, the next barcodes of
 * the shop (an empty barcode stays empty). A barcode from elsewhere cannot be shared: null.
 */
export function variantRecords(record, products, { newId = () => uid('P'), serial = lastSerial() } = {}) {
  const sizes = splitChoices(record.size);
  const colors = splitChoices(record.color);
  const pairs = [];
  for (const size of sizes.length ? sizes : ['']) for (const color of colors.length ? colors : ['']) pairs.push([size, color]);
  if (pairs.length === 1) return [{ ...record, size: pairs[0][0], color: pairs[0][1] }];
  const own = internalSerial(record.barcode) > 0;
  if (record.barcode && !own) return null;
  const made = [];
  const all = () => [...made, ...(Array.isArray(products) ? products : [])];
  const barcodes = own ? [record.barcode, ...newBarcodes(all().concat([{ barcode: record.barcode }]), Math.max(serial, internalSerial(record.barcode)), pairs.length - 1)] : [];
  pairs.forEach(([size, color], i) => {
    made.push({
      ...record,
      id: i === 0 ? record.id : newId(),
      code: i === 0 ? record.code : nextCode('GM', all()),
      barcode: own ? barcodes[i] : '',
      size,
      color,
    });
  });
  return made;
}

export function productForm(item) {
  const isNew = !item;
  const base = item || { id: uid('P') };
  const v = isNew ? {
    code: nextCode('GM', state.products), barcode: proposeBarcode(), name: '', category: 'শার্ট', gender: 'পুরুষ',
    brand: '', fabric: 'কটন', size: 'M', color: '', unit: 'পিস',
    openingStock: 0, minStock: num(state.settings && state.settings.lowStock), purchasePrice: 0, salePrice: 0, note: '',
  } : item;
  formModal(isNew ? 'নতুন পণ্য' : 'পণ্য এডিট', PRODUCT_FIELDS, v, async (fd) => {
    const record = await buildProduct(base, fd);
    const form = document.getElementById('modalForm');
    const refuse = (message, name) => {
      showFormError(form, message, form.querySelector(`[name="${name}"]`));
      throw new Error(message);
    };
    if (!isNew) {
      for (const k of ['size', 'color']) if (record[k] !== (item[k] ?? '') && splitChoices(record[k]).length > 1) refuse(SEVERAL_ON_EDIT, k);
      noteBarcode(record.barcode);
      await upsert('products', record);
      return;
    }
    const made = variantRecords(record, state.products);
    if (!made) refuse(SHARED_BARCODE, 'barcode');
    // Each new record stands at the front of the list: the last put first, so the variants keep
    // their order (sizes, then colours) at the top of the list.
    for (const p of [...made].reverse()) {
      noteBarcode(p.barcode);
      upsert('products', p);
    }
    if (made.length > 1) saveMessage(`${made.length.toLocaleString('bn-BD')}টি ভ্যারিয়েন্ট সংরক্ষণ হয়েছে`);
  }, { taken: (name, value) => productTaken(state.products, base.id, name, value) });
  const barcodeEl = document.querySelector('#modalForm [name="barcode"]');
  onAction(barcodeEl.parentElement, { 'new-barcode': () => { barcodeEl.value = proposeBarcode(); barcodeEl.focus(); } });
}
