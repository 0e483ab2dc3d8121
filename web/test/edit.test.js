import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './core-env.js';
import { fakeHost } from './fake-host.js';
import { state, setState, seed } from '../src/state.js';

const w = installDom();
// Saves go to a stand-in of the host; the mode is fixed when storage loads, so after the window.
const host = fakeHost();
globalThis.fetch = host.fetch;
const { modal, upsert, del, fileToDataURL, field } = await import('../src/ui/index.js');
const { subscribe } = await import('../src/store.js');
const $ = (s) => w.document.querySelector(s);
let log;
let failing;
subscribe(() => log.push('render'));
host.intercept = (req) => {
  if (req.method !== 'POST') return undefined;
  log.push('persist');
  return failing ? new Response('cannot write\n', { status: 500 }) : undefined;
};

beforeEach(() => {
  setState(seed());
  log = [];
  failing = false;
  w.confirm = () => true;
  $('#toast').textContent = '';
});

const submit = () => $('#modalForm').onsubmit(new w.Event('submit', { cancelable: true }));
const isOpen = () => !$('#modal').classList.contains('hidden');

test('a successful save: onSave with the form data, hide, persist, draw, toast', async () => {
  let got;
  modal('<b>নতুন</b>', field('নাম', 'name', 'রহিম') + '<input type="file" name="photo">', (fd) => {
    got = fd;
    upsert('customers', { id: 'C-9', name: fd.get('name') });
  });
  assert.equal($('#modalTitle').textContent, '<b>নতুন</b>');
  assert.ok($('#modalBody > .formgrid input[name=name]'));
  assert.ok(isOpen());
  const ev = new w.Event('submit', { cancelable: true });
  assert.equal(await $('#modalForm').onsubmit(ev), true);
  assert.ok(ev.defaultPrevented);
  assert.equal(got.get('name'), 'রহিম');
  assert.equal(got.get('photo').size, 0, 'no chosen file gives an empty file');
  assert.deepEqual(log, ['persist', 'render']);
  assert.ok(!isOpen());
  assert.equal($('#toast').textContent, 'সংরক্ষণ হয়েছে');
  assert.equal(state.customers[0].id, 'C-9');
});

test('failure paths of the save action', async (t) => {
  await t.test('onSave fails: the modal stays open, nothing is saved or drawn', async () => {
    modal('x', field('a', 'a', '1'), async () => { state.note = 'changed before failing'; throw new Error('stock short'); });
    assert.equal(await submit(), false);
    assert.ok(isOpen());
    assert.equal($('#modalBody input[name=a]').value, '1');
    assert.deepEqual(log, []);
    assert.equal($('#toast').textContent, '');
    assert.equal(state.note, 'changed before failing');
  });
  await t.test('persist fails: the modal is hidden, the change stays in memory, no draw and no toast', async () => {
    failing = true;
    modal('x', '', () => upsert('expenses', { id: 'X-9', amount: 5 }));
    assert.equal(await submit(), false);
    assert.ok(!isOpen());
    assert.deepEqual(log, ['persist']);
    assert.equal($('#toast').textContent, '');
    assert.equal(state.expenses[0].id, 'X-9');
  });
  await t.test('a second submission runs onSave again; a fixed id replaces rather than adds', async () => {
    modal('x', '', () => upsert('sales', { id: 'S-fixed' }));
    await Promise.all([submit(), submit()]);
    assert.equal(state.sales.filter((s) => s.id === 'S-fixed').length, 1);
  });
});

test('closing discards the form; the next form saves only through its own action', async () => {
  const saved = [];
  modal('first', field('a', 'a'), () => saved.push('first'));
  $('#modalClose').click();
  assert.ok(!isOpen());
  assert.deepEqual(log, []);
  modal('second', field('b', 'b'), () => saved.push('second'));
  assert.equal($('#modalBody input[name=a]'), null);
  $('#modalCancel').click();
  assert.ok(!isOpen());
  modal('third', field('c', 'c'), () => saved.push('third'));
  // A real submission through the browser's path reaches the same action.
  $('#modalForm').requestSubmit();
  await settle();
  assert.deepEqual(saved, ['third']);
});

test('upsert replaces in place or puts a new record first', () => {
  upsert('sales', { id: 'S-2', total: 1 });
  assert.deepEqual(state.sales.map((s) => s.id), ['S-1', 'S-2']);
  assert.equal(state.sales[1].total, 1);
  upsert('sales', { id: 'S-3' });
  assert.deepEqual(state.sales.map((s) => s.id), ['S-3', 'S-1', 'S-2']);
});

test('del: declined, done, and a failed save', async () => {
  w.confirm = () => false;
  assert.equal(await del('sales', 'S-1'), false);
  assert.equal(state.sales.length, 2);
  assert.deepEqual(log, []);

  w.confirm = (q) => { log.push(q); return true; };
  assert.equal(await del('sales', 'S-1'), true);
  assert.deepEqual(state.sales.map((s) => s.id), ['S-2']);
  assert.deepEqual(log, ['তথ্যটি ডিলিট করবেন?', 'persist', 'render']);
  assert.equal($('#toast').textContent, 'ডিলিট হয়েছে');
  assert.equal(state.sales[0].customerId, 'C-2', 'references are not touched');

  log = [];
  $('#toast').textContent = '';
  failing = true;
  assert.equal(await del('products', 'P-1'), false);
  assert.equal(state.products.some((p) => p.id === 'P-1'), false, 'gone from memory');
  assert.deepEqual(log, ['তথ্যটি ডিলিট করবেন?', 'persist']);
  assert.equal($('#toast').textContent, '');
});

test('fileToDataURL reads a file as a Base64 data URL', async () => {
  const url = await fileToDataURL(new w.File(['hi'], 'a.png', { type: 'image/png' }));
  assert.equal(url, 'data:image/png;base64,aGk=');
});

test('number fields of every form: Bengali digits are read, a text that is no number stops the save naming the field', async () => {
  let got = null;
  const open = () => modal('x', field('নাম', 'name', 'রহিম') + field('বেতন', 'salary', '', 'number') + field('বোনাস', 'bonus', '', 'number'),
    (fd) => { got = [fd.get('salary'), fd.get('bonus')]; });
  open();
  const input = $('#modalBody [name="salary"]');
  assert.deepEqual([input.type, input.getAttribute('inputmode'), input.hasAttribute('data-number')], ['text', 'decimal', true]);
  input.value = '১৬,০০০';
  assert.equal(await submit(), true);
  assert.deepEqual(got, ['16000', '']);

  open();
  got = null;
  $('#modalBody [name="salary"]').value = '১৬ হাজার';
  assert.equal(await submit(), false);
  assert.equal(got, null);
  assert.ok(isOpen());
  assert.equal($('#modalBody .form-error').textContent, 'বেতন: সঠিক সংখ্যা লিখুন (যেমন ৩৫০ বা 350)');
  assert.equal(w.document.activeElement, $('#modalBody [name="salary"]'));
  assert.equal($('#modalBody [name="salary"]').getAttribute('aria-invalid'), 'true');
});

test('an opened form takes the focus on its first field and keeps Tab inside the modal', () => {
  modal('x', field('নাম', 'name', '') + field('ফোন', 'phone', ''), () => {});
  const doc = w.document;
  assert.equal(doc.activeElement, $('#modalBody [name="name"]'));
  const tab = (shiftKey = false) => {
    const ev = new w.KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
    doc.activeElement.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  // The last control (the save button) wraps round to the first (the close button), and back.
  $('#modal button[type="submit"]').focus();
  assert.equal(tab(), true);
  assert.equal(doc.activeElement, $('#modalClose'));
  assert.equal(tab(true), true);
  assert.equal(doc.activeElement, $('#modal button[type="submit"]'));
  $('#modalBody [name="name"]').focus();
  assert.equal(tab(), false, 'inside the form Tab moves as usual');
});
