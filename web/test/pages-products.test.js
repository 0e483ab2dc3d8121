// Products / Variants and Stock: the product record the form stores, the cards, the stock table
// and the low-stock test of these pages (the product's own minimum alone).
import { $, $$, content, click, rows, window, form, submit, value, setField } from './pages-dom.js';
import { onDraw, host } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { PICTURE_ERROR } from '../src/ui/picture.js';
import { renderProducts, buildProduct } from '../src/pages/products.js';
import { renderStock, chooseStockMode } from '../src/pages/stock.js';

let page = renderProducts;
let alerts;
const draw = () => page(content());
beforeEach(() => {
  setState(seed());
  onDraw(draw);
  alerts = [];
  window.alert = (t) => alerts.push(t);
  page = renderProducts;
  draw();
});

const noFile = () => new File([], '', { type: 'application/octet-stream' });

test('product record: texts trimmed but the note, numbers through num, photo kept or replaced', async () => {
  const values = {
    code: ' GM-9 ', barcode: ' 42 ', name: '  শার্ট  ', category: 'কুর্তি', gender: 'নারী', brand: ' B ', fabric: ' লন ',
    size: ' XL ', color: ' লাল ', unit: 'জোড়া', openingStock: '', minStock: '2', purchasePrice: '-5', salePrice: '12.5', note: ' n ',
  };
  const base = { id: 'P-9', photo: 'data:image/png;base64,OLD', extra: 1 };
  const kept = await buildProduct(base, form({ ...values, photoFile: noFile() }), () => assert.fail('no file to read'));
  assert.deepEqual(kept, {
    id: 'P-9', photo: 'data:image/png;base64,OLD', extra: 1, code: 'GM-9', barcode: '42', name: 'শার্ট', category: 'কুর্তি',
    gender: 'নারী', brand: 'B', fabric: 'লন', size: 'XL', color: 'লাল', unit: 'জোড়া', openingStock: 0, minStock: 2,
    purchasePrice: -5, salePrice: 12.5, note: ' n ',
  });
  const photo = new File([new Uint8Array([1, 2, 3])], 'p.png', { type: 'image/png' });
  const replaced = await buildProduct(base, form({ ...values, photoFile: photo }), async (f) => `read:${f.name}`);
  assert.equal(replaced.photo, 'read:p.png');
});

test('low on these pages: stock at or below the product\'s own minimum, the shop-wide level unused', () => {
  state.settings.lowStock = 50;
  // P-1 holds 36.
  const cases = [[36, true], [35, false], [40, true], [0, false], ['', false]];
  for (const [minStock, low] of cases) {
    state.products[0].minStock = minStock;
    page = renderProducts; draw();
    assert.equal($('#content .stock-card').classList.contains('low'), low, `card, min ${minStock}`);
    chooseStockMode('variants');
    page = renderStock; draw();
    assert.deepEqual(rows()[0].slice(5), ['৩৬ পিস', minStock === '' ? '০' : new Intl.NumberFormat('bn-BD').format(minStock), '৳ ৭২০', '৳ ১,০৫০', low ? 'Low Stock' : 'স্বাভাবিক'], `row, min ${minStock}`);
    assert.equal($('#content tbody .tag').className, low ? 'tag bad' : 'tag ok');
  }
  state.products[0].minStock = 0;
  state.products[0].openingStock = -18; // stock 0
  draw();
  assert.equal(rows()[0][9], 'Low Stock');
});

test('product cards: photo only when present, dashes for empty values, every value escaped', () => {
  Object.assign(state.products[1], { brand: '', fabric: '', size: '', color: '', photo: 'data:image/png;base64,AAAA', name: '<img src=x onerror=alert(1)>' });
  draw();
  const cards = $$('#content .cards-list > .stock-card');
  assert.equal(cards.length, 6);
  assert.equal(cards[0].querySelector('.product-media'), null);
  const img = cards[1].querySelector('.product-media img');
  assert.equal(img.getAttribute('src'), 'data:image/png;base64,AAAA');
  assert.equal(cards[1].querySelectorAll('img').length, 1);
  assert.equal(cards[1].querySelector('b').textContent, '<img src=x onerror=alert(1)>');
  assert.deepEqual([...cards[1].querySelectorAll('.small')].map((e) => e.textContent), ['GM-002 · টি-শার্ট · পুরুষ', '— · —']);
  assert.deepEqual([...cards[1].querySelectorAll('.tag')].map((e) => e.textContent), ['সাইজ —', '—']);
  assert.deepEqual([...cards[0].querySelectorAll('.reportline')].map((e) => [e.children[0].textContent, e.children[1].textContent]),
    [['স্টক', '৩৬ পিস'], ['বিক্রয় মূল্য', '৳ ১,০৫০']]);
  assert.deepEqual([...cards[0].querySelectorAll('.actionrow button')].map((b) => [b.textContent, b.className, b.dataset.action, b.dataset.id]),
    [['এডিট', 'secondary', 'edit', 'P-1'], ['ট্যাগ', 'secondary', 'tags', 'P-1'], ['ডিলিট', 'danger', 'delete', 'P-1']]);
  assert.deepEqual([...$('#pageActions').children].map((b) => [b.id, b.className, b.textContent]),
    [['addProduct', 'primary', '+ পণ্য যোগ'], ['printTags', 'secondary', 'ট্যাগ প্রিন্ট'], ['giveBarcodes', 'secondary', 'সব পণ্যে বারকোড']]);
});

test('new product form: GM-007, the shop\'s next barcode and the defaults, an empty photo picker, saved first', async () => {
  click($('#addProduct'));
  assert.equal($('#modalTitle').textContent, 'নতুন পণ্য');
  const names = ['code', 'barcode', 'name', 'category', 'gender', 'brand', 'fabric', 'size', 'color', 'unit',
    'openingStock', 'minStock', 'purchasePrice', 'salePrice', 'photoFile', 'note'];
  assert.deepEqual($$('#modalBody [name]').map((el) => el.name), names);
  assert.deepEqual(names.filter((n) => n !== 'photoFile').map(value),
    ['GM-007', '2000000000015', '', 'শার্ট', 'পুরুষ', '', 'কটন', 'M', '', 'পিস', '0', '5', '0', '0', '']);
  const picker = $('#modalBody [name="photoFile"]');
  assert.deepEqual([picker.type, picker.accept, picker.closest('.field').classList.contains('full')], ['file', 'image/*', true]);
  assert.equal($$('#modalBody [name="category"] option').length, 12);
  assert.deepEqual($$('#modalBody [name="unit"] option').map((o) => o.value), ['পিস', 'সেট', 'জোড়া', 'ডজন']);
  setField('name', ' নতুন ');
  assert.equal(await submit(), true);
  assert.equal(state.products.length, 7);
  assert.equal(state.products[0].name, 'নতুন');
  assert.equal(state.products[0].photo, '');
  assert.equal($('#content .stock-card b').textContent, 'নতুন');
});

test('editing keeps the photo without a file (an inline one moves into the picture store); a file that is no picture is alerted and nothing stored', async () => {
  state.products[0].photo = 'data:image/png;base64,KEEP';
  draw();
  click($('#content [data-action="edit"][data-id="P-1"]'));
  assert.equal($('#modalTitle').textContent, 'পণ্য এডিট');
  assert.equal(value('code'), 'GM-001');
  assert.equal($('#modalBody [name="photoFile"]').files.length, 0);
  setField('salePrice', '1100');
  assert.equal(await submit(), true);
  const address = state.products[0].photo;
  assert.match(address, /^\/api\/pictures\/[0-9a-f]{64}$/, 'the record keeps the stored picture\'s address');
  assert.deepEqual([...host.pictures.values()].map((p) => [p.type, p.bytes.toString('base64')]), [['image/png', 'KEEP']]);
  assert.equal(state.products[0].salePrice, 1100);
  assert.equal(state.products[0].id, 'P-1');

  // The default reader decodes the picture; jsdom decodes none, as a browser decodes no broken file.
  const fd = form({ name: 'x', photoFile: new File(['not a picture'], 'x.png', { type: 'image/png' }) });
  await assert.rejects(buildProduct(state.products[0], fd), { message: PICTURE_ERROR });
  assert.deepEqual(alerts, [PICTURE_ERROR]);
  assert.equal(state.products[0].photo, address);
});

test('stock table by variant: one row per product in list order, stock with its unit, no row buttons', () => {
  chooseStockMode('variants');
  page = renderStock;
  draw();
  assert.deepEqual(rows()[3], ['GM-004', 'থ্রি-পিস', 'থ্রি-পিস', 'ফ্রি', 'মেরুন', '২৪ সেট', '৪', '৳ ১,২৫০', '৳ ১,৮৫০', 'স্বাভাবিক']);
  assert.equal(rows().length, 6);
  assert.equal($$('#content tbody button').length, 0);
  state.products = [];
  draw();
  assert.equal(rows().length, 0);
  assert.equal($$('#content thead th').length, 10);
});
