import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { installDom } from './core-env.js';
import {
  num, sum, esc, money, qty, fmtDate, field, textareaField, selectField, table, stat, empty, actionBtn, dataBtn,
  $, $$, setActions, bindButton, onAction, setMarkup, toast,
} from '../src/ui/index.js';

const w = installDom();

test('num and sum', () => {
  const cases = [[undefined, 0], [null, 0], ['', 0], [0, 0], [false, 0], [NaN, 0], [' 12.5 ', 12.5], ['7', 7], [-3, -3]];
  for (const [v, want] of cases) assert.equal(num(v), want, JSON.stringify(v));
  assert.ok(Number.isNaN(num('abc')));
  assert.equal(sum([], (x) => x), 0);
  assert.equal(sum(undefined, (x) => x), 0);
  assert.equal(sum([{ a: '2' }, { a: null }, { a: 3 }], (x) => x.a), 5);
  assert.ok(Number.isNaN(sum([{ a: 'x' }, { a: 1 }], (x) => x.a)), 'a text that is no number carries through');
});

test('bn-BD formats', () => {
  const cases = [
    [money, 1050, '৳ ১,০৫০'],
    [money, -120, '৳ -১২০'],
    [money, undefined, '৳ ০'],
    [money, '2600', '৳ ২,৬০০'],
    [qty, 1234567, '১২,৩৪,৫৬৭'],
    [qty, 12.345, '১২.৩৫'],
    [qty, 12.5, '১২.৫'],
    [qty, 1 / 3, '০.৩৩'],
    [qty, 131, '১৩১'],
    [fmtDate, '2026-09-26', '২৬ সেপ, ২০২৬'],
    [fmtDate, '2026-01-05', '০৫ জানু, ২০২৬'],
    [fmtDate, '', '—'],
    [fmtDate, undefined, '—'],
    [fmtDate, 'not<a>date', 'not&lt;a&gt;date'],
  ];
  for (const [f, v, want] of cases) assert.equal(f(v), want, `${f.name}(${JSON.stringify(v)})`);
});

test('esc replaces exactly the five markup characters', () => {
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
  assert.equal(esc(`a&b<c>d'e"f রহিম`), 'a&amp;b&lt;c&gt;d&#39;e&quot;f রহিম');
});

test('dates in a zone six hours ahead of UTC: today is the UTC date, nowTime the local time', () => {
  // 2026-09-26T19:30Z is 01:30 on 27 September in Dhaka.
  const script = `
    const fixed = Date.parse('2026-09-26T19:30:00Z');
    const Real = Date;
    globalThis.Date = class extends Real { constructor(...a) { super(...(a.length ? a : [fixed])); } static now() { return fixed; } };
    const f = await import(${JSON.stringify(new URL('../src/ui/format.js', import.meta.url).href)});
    const s = await import(${JSON.stringify(new URL('../src/storage/index.js', import.meta.url).href)});
    console.log(JSON.stringify([f.today(), f.nowTime(), f.fmtDate('2026-09-26'), s.backupName()]));`;
  for (const tz of ['Asia/Dhaka', 'America/Los_Angeles']) {
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], { env: { ...process.env, TZ: tz } });
    const [day, time, shown, name] = JSON.parse(out);
    assert.equal(day, '2026-09-26', tz);
    assert.equal(time, tz === 'Asia/Dhaka' ? '01:30' : '12:30', tz);
    assert.equal(shown, '২৬ সেপ, ২০২৬', `${tz}: the stored day whatever the zone`);
    assert.equal(name, 'garments-shop-backup-2026-09-26.json');
  }
});

/** Parses markup into a fresh element so that attributes are read the way the browser reads them. */
function parse(html) {
  const div = w.document.createElement('div');
  div.innerHTML = html;
  return div;
}

test('form field builders escape values and keep to their attributes', () => {
  const input = parse(field('নাম', 'name', `a"b<c>`)).querySelector('input');
  assert.deepEqual(input.getAttributeNames().sort(), ['name', 'type', 'value']);
  assert.equal(input.value, `a"b<c>`);
  assert.equal(parse(field('x', 'n')).querySelector('input').value, '');
  assert.equal(parse(field('x', 'n', 5, 'number', 'full')).firstElementChild.className, 'field full');
  const ta = parse(textareaField('নোট', 'note', '</textarea><b>x</b>')).querySelector('textarea');
  assert.equal(ta.value, '</textarea><b>x</b>');
  assert.equal(ta.parentElement.className, 'field full');
  const sel = parse(selectField('s', 'st', [['5', 'পাঁচ'], 'x"y', 7], 5)).querySelector('select');
  assert.deepEqual([...sel.options].map((o) => [o.value, o.text, o.selected]), [['5', 'পাঁচ', true], ['x"y', 'x"y', false], ['7', '7', false]]);
  const none = parse(selectField('s', 'st', ['a', 'b'], 'zz')).querySelector('select');
  assert.equal(none.querySelectorAll('[selected]').length, 0);
  assert.equal(none.value, 'a', 'an unknown value leaves the first option shown');
});

test('table, stat, empty, actionBtn', () => {
  const t = parse(table(['A', 'B'], ''));
  assert.equal(t.querySelector('.tablewrap table thead tr').cells.length, 2);
  assert.equal(t.querySelectorAll('tbody tr').length, 0);
  assert.equal(parse(table(['A'], ['<tr><td>1</td></tr>', '<tr><td>2</td></tr>'])).querySelectorAll('tbody tr').length, 2);
  const card = parse(stat('L', 'V', 'S', 'var(--red)')).querySelector('.card.stat');
  assert.deepEqual(['.label', '.value', '.sub'].map((s) => card.querySelector(s).textContent), ['L', 'V', 'S']);
  assert.equal(card.querySelector('.value').style.color, 'var(--red)');
  assert.equal(parse(stat('L', 'V')).querySelector('.value').style.color, 'var(--purple)');
  assert.equal(parse(empty()).querySelector('.empty').textContent, 'কোন তথ্য নেই');
  const b = parse(actionBtn('csvBtn', 'CSV', 'secondary')).querySelector('button');
  assert.deepEqual([b.id, b.className, b.textContent], ['csvBtn', 'secondary', 'CSV']);
});

// Values as a restored backup could hold them: they must stay data wherever they are written.
const HOSTILE = [`x" onclick="alert(1)`, `');alert(1);//`, `</script><script>alert(1)</script>`, `<img src=x onerror=alert(1)>`];

test('row buttons carry record values as inert data attributes', () => {
  for (const id of HOSTILE) {
    const html = dataBtn('ডিলিট', 'del', { id, saleId: id }, 'danger');
    const root = parse(html);
    const b = root.querySelector('button');
    assert.equal(root.children.length, 1, id);
    assert.equal(root.querySelectorAll('script, img').length, 0, id);
    assert.deepEqual(b.getAttributeNames().sort(), ['class', 'data-action', 'data-id', 'data-sale-id', 'type'], id);
    assert.deepEqual([b.type, b.dataset.action, b.dataset.id, b.dataset.saleId], ['button', 'del', id, id], id);
    // The same value written as text through esc stays text.
    const cell = parse(`<td>${esc(id)}</td>`);
    assert.equal(cell.textContent, id);
    assert.equal(cell.querySelectorAll('*').length, 0, id);
  }
  assert.equal(parse(dataBtn('x', 'go')).querySelector('button').className, 'tinybtn');
});

test('onAction: one delegated listener per container, nearest data-action wins', () => {
  const box = $('#content');
  box.innerHTML = `<div data-action="outer" data-id="o">${dataBtn('<span>ডিলিট</span>', 'del', { id: HOSTILE[1] })}</div>`
    + '<p data-action="toString">x</p><p class="plain">y</p>';
  const calls = [];
  onAction(box, { del: (d, el) => calls.push(['del', d.id, el.tagName]), outer: (d) => calls.push(['outer', d.id]) });
  onAction(box, { del: (d, el, ev) => calls.push(['del2', d.id, el.tagName, ev.type]), outer: (d) => calls.push(['outer2', d.id]) });
  const click = (el) => el.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  click(box.querySelector('span'));
  click(box.querySelector('[data-action=outer]'));
  click(box.querySelector('.plain'));
  click(box.querySelector('[data-action=toString]'));
  assert.deepEqual(calls, [['del2', HOSTILE[1], 'BUTTON', 'click'], ['outer2', 'o']]);
});

test('setActions and bindButton', () => {
  setActions(actionBtn('a1', 'A'));
  assert.equal($$('#pageActions button').length, 1);
  let hits = 0;
  bindButton('a1', () => { hits += 1; });
  bindButton('a1', () => { hits += 10; });
  bindButton('missing', () => {});
  $('#a1').click();
  assert.equal(hits, 10);
  setActions();
  assert.equal($('#pageActions').innerHTML, '');
});

test('toast: plain text, stays 1800 ms after the latest call', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const el = $('#toast');
    toast('<b>প্রথম</b>');
    assert.equal(el.textContent, '<b>প্রথম</b>');
    assert.equal(el.children.length, 0);
    assert.ok(!el.classList.contains('hidden'));
    mock.timers.tick(1000);
    toast('দ্বিতীয়');
    mock.timers.tick(1700);
    assert.ok(!el.classList.contains('hidden'), 'the first timer no longer hides it');
    assert.equal(el.textContent, 'দ্বিতীয়');
    mock.timers.tick(100);
    assert.ok(el.classList.contains('hidden'));
  } finally {
    mock.timers.reset();
  }
});

test('setMarkup draws what innerHTML would and keeps the elements whose markup did not change', () => {
  const row = (n, text = `বিল ${n}`) => `<tr><td>${n}</td><td>${text}</td><td><button type="button" data-action="edit" data-id="${n}">এডিট</button></td></tr>`;
  const page = (rows, head = 'বিক্রয়') => `<div class="tablewrap"><table><thead><tr><th>${head}</th></tr></thead><tbody>${rows.join('')}</tbody></table></div>`;
  const cases = [
    // [before, after, rows (by their first cell) that must stay the same element]
    ['the same markup', page([row(1), row(2)]), page([row(1), row(2)]), ['1', '2']],
    ['a new row at the front, the last one gone', page([row(1), row(2), row(3)]), page([row(0), row(1), row(2)]), ['1', '2']],
    ['one row changed in the middle', page([row(1), row(2), row(3)]), page([row(1), row(2, 'বদলানো'), row(3)]), ['1', '3']],
    ['a row removed, the order kept', page([row(1), row(2), row(3)]), page([row(1), row(3)]), ['1', '3']],
    ['the head changed too: drawn whole', page([row(1)]), page([row(1)], 'ক্রয়'), []],
    ['another page altogether', page([row(1)]), '<div class="grid g4"><p>ড্যাশবোর্ড</p></div> লেখা', []],
    ['from nothing', '', page([row(5)]), []],
  ];
  for (const [name, before, after, kept] of cases) {
    const el = w.document.createElement('div');
    w.document.body.append(el);
    setMarkup(el, before);
    const rowsOf = () => new Map([...el.querySelectorAll('tbody tr')].map((tr) => [tr.cells[0].textContent, tr]));
    const old = rowsOf();
    setMarkup(el, after);
    const want = w.document.createElement('div');
    want.innerHTML = after;
    assert.equal(el.innerHTML, want.innerHTML, name);
    const now = rowsOf();
    for (const k of kept) assert.equal(now.get(k), old.get(k), `${name}: row ${k} is the same element`);
    el.remove();
  }
  // A container drawn otherwise in between (another page) is drawn whole, never patched.
  const el = w.document.createElement('div');
  setMarkup(el, page([row(1), row(2)]));
  el.innerHTML = '<p>অন্য পাতা</p>';
  setMarkup(el, page([row(0), row(1), row(2)]));
  assert.equal(el.querySelectorAll('tbody tr').length, 3);
  assert.equal(el.querySelector('p'), null);
});
