import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './core-env.js';
import { labelCells, watchLists } from '../src/ui/cells.js';
import { textSize, setTextSize, applyTextSize, TEXT_SIZE_KEY } from '../src/ui/text-size.js';

const w = installDom();

const labels = (root) => [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) =>
  `${td.getAttribute('data-label') ?? '∅'}${td.classList.contains('row-actions') ? '+actions' : ''}`));

test('cells take their column header as label, a label already set stays, a cell of buttons alone is the actions cell', () => {
  const root = document.createElement('div');
  root.innerHTML = `<div class="tablewrap"><table>
    <thead><tr><th>চালান</th><th colspan="2">সাইজ <b>/</b> কালার</th><th>অ্যাকশন</th></tr></thead>
    <tbody>
      <tr><td>GMS-1</td><td>L</td><td data-label="">নীল</td><td><div class="actionrow"><button data-action="edit">এডিট</button><button>ডিলিট</button></div></td></tr>
      <tr><td data-label="নিজের">GMS-2</td><td>M</td><td>লাল</td><td>বাকি <button>প্রিন্ট</button></td></tr>
      <tr class="more-rows"><td colspan="4">মোট ৫০০টির মধ্যে ২০০টি <button>আরও দেখুন</button></td></tr>
    </tbody></table></div>`;
  labelCells(root);
  assert.deepEqual(labels(root), [
    ['চালান', 'সাইজ / কালার', '', 'অ্যাকশন+actions'],
    ['নিজের', 'সাইজ / কালার', 'সাইজ / কালার', 'অ্যাকশন'],
    ['∅'],
  ]);
  // A second pass changes nothing.
  const before = root.innerHTML;
  labelCells(root);
  assert.equal(root.innerHTML, before);
});

test('rows drawn later, alone or with a new table, are labelled before they are painted', async () => {
  const content = document.getElementById('content');
  content.innerHTML = '<div class="tablewrap"><table><thead><tr><th>নাম</th><th>ফোন</th></tr></thead><tbody><tr><td>ক</td><td>০১৭</td></tr></tbody></table></div>';
  const observer = watchLists(content);
  assert.deepEqual(labels(content), [['নাম', 'ফোন']]);
  content.querySelector('tbody').insertAdjacentHTML('beforeend', '<tr><td>খ</td><td>০১৮</td></tr>');
  await settle();
  assert.deepEqual(labels(content), [['নাম', 'ফোন'], ['নাম', 'ফোন']]);
  content.innerHTML = '<div class="tablewrap"><table><thead><tr><th>তারিখ</th></tr></thead><tbody><tr><td>আজ</td></tr></tbody></table></div>';
  await settle();
  assert.deepEqual(labels(content), [['তারিখ']]);
  observer.disconnect();
});

test('the text size: kept per device, an unknown or missing one counts as normal, applied to the root element', () => {
  w.localStorage.removeItem(TEXT_SIZE_KEY);
  assert.equal(textSize(), 'normal');
  assert.equal(setTextSize('large'), 'large');
  assert.equal(w.localStorage.getItem(TEXT_SIZE_KEY), 'large');
  assert.equal(document.documentElement.classList.contains('text-large'), true);
  for (const stored of ['huge', '', '{"size":"large"}']) {
    w.localStorage.setItem(TEXT_SIZE_KEY, stored);
    assert.equal(textSize(), 'normal', stored);
  }
  applyTextSize();
  assert.equal(document.documentElement.classList.contains('text-large'), false);
  assert.equal(setTextSize('huge'), 'normal');
  assert.equal(w.localStorage.getItem(TEXT_SIZE_KEY), 'normal');
});
