// Price tags: the shop's own barcode numbers, which symbol a barcode prints as, the tag document,
// the product form's refusal of a barcode another product carries. (Printed tags read back by a
// decoder: e2e/tags.test.js.)
import { $, content, click, submit, setField, value } from './pages-dom.js';
import { onDraw } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state, setState, seed } from '../src/state.js';
import { checkDigit, isEan13, internalBarcode, newBarcodes, symbolOf, barcodeOwner } from '../src/tags/codes.js';
import { tagsHTML, expandTags } from '../src/tags/print.js';
import { tagLayout, labelBox } from '../src/tags/layouts.js';
import { giveBarcodes, lastSerial } from '../src/tags/assign.js';
import { billRows, styleRows, tagCount } from '../src/tags/dialog.js';
import { renderProducts } from '../src/pages/products.js';

beforeEach(() => {
  setState(seed());
  onDraw(() => renderProducts(content()));
  renderProducts(content());
});

test('check digits of published numbers (EAN-13, ISBN, UPC-A) and of the shop\'s own', () => {
  for (const code of ['4006381333931', '5901234123457', '9780306406157', '2000000000015', '036000291452', '012345678905']) {
    assert.equal(checkDigit(code.slice(0, -1)), code.at(-1), code);
  }
  assert.equal(isEan13('4006381333932'), false);
  assert.equal(internalBarcode(1), '2000000000015');
  assert.equal(internalBarcode(99999999999), '2999999999991'); // 2 + 6 × 27 + 5 × 9 = 209
});

test('new barcodes: above the highest in use and the kept mark, never a code or barcode that a product carries', () => {
  const products = [
    { id: 'a', code: 'GM-1', barcode: internalBarcode(7) },
    { id: 'b', code: internalBarcode(8), barcode: '' }, // a code typed as digits: a scan would find this product
    { id: 'c', code: 'GM-3', barcode: latinToBengali(internalBarcode(9)) },
    { id: 'd', code: 'GM-4', barcode: '4006381333931' }, // a maker's number is no serial of the shop
  ];
  assert.deepEqual(newBarcodes(products, 0, 2), [internalBarcode(10), internalBarcode(11)]);
  assert.deepEqual(newBarcodes(products.slice(0, 1), 0, 2), [internalBarcode(8), internalBarcode(9)]);
  // b's code holds serial 8: after a alone (7) the next free one skips it.
  assert.deepEqual(newBarcodes(products.slice(0, 2), 0, 1), [internalBarcode(9)]);
  assert.deepEqual(newBarcodes([], 41, 1), [internalBarcode(42)], 'the kept mark: a deleted product\'s number is not given again');
  assert.deepEqual(newBarcodes(products, 'x', 1), [internalBarcode(10)], 'a broken mark counts as none');
});

function latinToBengali(t) {
  return t.replace(/\d/g, (d) => '০১২৩৪৫৬৭৮৯'[d]);
}

test('the symbol of a barcode: EAN-13 or UPC-A when its check digit is right, else Code 128 as typed', () => {
  const cases = [
    ['4006381333931', 'ean13', '4006381333931'],
    [' 2000000000015 ', 'ean13', '2000000000015'],
    ['৪০০৬৩৮১৩৩৩৯৩১', 'ean13', '4006381333931'],
    ['036000291452', 'upca', '036000291452'],
    ['4006381333932', 'code128', '4006381333932'], // a wrong check digit is kept as the maker printed it
    ['100001', 'code128', '100001'],
    ['AB-12/x', 'code128', 'AB-12/x'],
  ];
  for (const [text, bcid, printed] of cases) assert.deepEqual(symbolOf(text), { bcid, text: printed }, text);
  for (const text of ['', '   ', 'শার্ট', 'x'.repeat(41), null]) assert.equal(symbolOf(text), null, String(text));
});

test('the product form refuses a barcode another product carries (digit script and case aside), and keeps its own', async () => {
  click($('#addProduct'));
  assert.equal(value('barcode'), '2000000000015', 'a new product is offered the shop\'s next barcode');
  setField('name', 'নতুন');
  for (const taken of ['100002', '১০০০০২']) {
    setField('barcode', taken);
    assert.equal(await submit(), false, taken);
    assert.equal($('#modalBody .form-error').textContent, 'এই বারকোড আরেকটি পণ্যে আছে');
    assert.equal($('#modalBody [name="barcode"]').getAttribute('aria-invalid'), 'true');
  }
  assert.equal(state.products.length, 6);
  setField('barcode', '2000000000015');
  assert.equal(await submit(), true);
  assert.equal(state.products[0].barcode, '2000000000015');
  assert.equal(lastSerial(), 1, 'the number is kept as handed out');

  click($('#content [data-action="edit"][data-id="P-2"]'));
  assert.equal(await submit(), true, 'a product keeps its own barcode');
  assert.equal(barcodeOwner(state.products, 'ABC', 'P-1'), null);
});

test('giving barcodes: only to products without one, in order; a deleted product\'s number is not given again', () => {
  state.products[1].barcode = '';
  state.products[3].barcode = ' ';
  const changed = giveBarcodes(['P-4', 'P-2', 'P-1', 'P-gone']);
  assert.deepEqual(changed.map((p) => [p.id, p.barcode]), [['P-2', internalBarcode(1)], ['P-4', internalBarcode(2)]]);
  assert.equal(state.products[1].barcode, internalBarcode(1));
  assert.equal(state.settings.barcodeSerial, 2);
  state.products = state.products.filter((p) => p.id !== 'P-4');
  state.products[0].barcode = '';
  assert.deepEqual(giveBarcodes(['P-1']).map((p) => p.barcode), [internalBarcode(3)]);
});

test('tag rows: a bill\'s products with what was bought, a style\'s variants with their stock; counts as whole numbers', () => {
  const bill = [
    { productId: 'P-1', qty: 3 }, { productId: 'P-2', qty: 2.5 }, { productId: 'P-1', qty: 2 }, { productId: '', qty: 9 }, { productId: 'P-3', qty: -1 },
  ];
  assert.deepEqual(billRows(bill), [{ id: 'P-1', count: 5 }, { id: 'P-2', count: 2 }, { id: 'P-3', count: 0 }]);
  const products = [
    { id: 'A', name: 'Polo', brand: 'X', category: 'শার্ট' }, { id: 'B', name: 'polo ', brand: 'x', category: 'শার্ট' },
    { id: 'C', name: 'Polo', brand: 'Y', category: 'শার্ট' }, { id: 'D', name: 'Polo', brand: 'X', category: 'শার্ট' },
  ];
  const stock = { A: 4, B: -2, C: 1, D: 7.9 };
  assert.deepEqual(styleRows(products[3], (id) => stock[id], products), [{ id: 'D', count: 7 }, { id: 'A', count: 4 }, { id: 'B', count: 0 }]);
  for (const [text, want] of [['', 0], ['৩', 3], ['12', 12], ['1.5', NaN], ['-1', NaN], ['x', NaN]]) assert.deepEqual(tagCount(text), want, text);
});

test('the tag document: every label placed on the stock, values escaped, one drawing per barcode, used cells of a sheet skipped', () => {
  const set = { businessName: '<b>দোকান</b>' };
  const shirt = { name: 'শার্ট <i>', size: 'L', color: 'নীল', salePrice: 1050, barcode: '2000000000015' };
  const bare = { name: 'কোড নেই', size: '', color: 'লাল', salePrice: 5, barcode: 'শার্ট' };
  const sheet = tagLayout('a4-3x8');
  const html = tagsHTML(expandTags([{ product: shirt, count: 2 }, { product: bare, count: 1 }]), sheet, set, { skip: 23 });
  const doc = new JSDOM(html).window.document;
  const pages = [...doc.querySelectorAll('.page')];
  assert.equal(pages.length, 2, 'label 24 closes the first sheet');
  assert.deepEqual(pages.map((p) => p.querySelectorAll('.tag').length), [1, 2]);
  const first = pages[0].querySelector('.tag');
  const box = labelBox(sheet, 23);
  assert.deepEqual([first.style.left, first.style.top], [`${box.x}mm`, `${box.y}mm`]);
  assert.equal(doc.querySelectorAll('b, i').length, 3, 'only the price is bold; nothing of a record is markup');
  assert.deepEqual([first.querySelector('.shop').textContent, first.querySelector('.name').textContent, first.querySelector('.meta').textContent],
    ['<b>দোকান</b>', 'শার্ট <i>', 'সাইজ L · নীল৳ ১,০৫০']);
  assert.equal(doc.querySelectorAll('symbol').length, 1);
  assert.deepEqual([...doc.querySelectorAll('svg.code')].map((s) => s.dataset.code), ['2000000000015', '2000000000015']);
  assert.equal(doc.querySelectorAll('.tag')[2].querySelector('svg'), null, 'a barcode no scanner can type is not drawn');
  assert.equal(doc.scripts.length, 0);
  assert.match(html, /@page\{size:210mm 297mm;margin:0\}/);

  const roll = tagsHTML(expandTags([{ product: shirt, count: 3 }]), tagLayout('roll-38x25'), set, { skip: 5 });
  const rollDoc = new JSDOM(roll).window.document;
  assert.deepEqual([...rollDoc.querySelectorAll('.page')].map((p) => p.querySelectorAll('.tag').length), [1, 1, 1], 'a roll: one label a page, nothing skipped');
  assert.match(roll, /@page\{size:38mm 25mm;margin:0\}/);
});
