import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './core-env.js';
import { keepStartView, startViewFor, START_VIEW_KEY } from '../src/start-view.js';

const w = installDom('http://127.0.0.1:17873/');
Object.defineProperty(globalThis, 'localStorage', { value: w.localStorage, configurable: true });

test('a kept start view stands for its revision, on its day or on a later day without sales', () => {
  const view = {
    revision: 41,
    day: '2026-12-15',
    content: 'আজ', summary: 'আজ-সারাংশ',
    later: { content: 'পরে', summary: 'পরে-সারাংশ' },
    busyDays: ['2026-12-17'],
    footer: 'PC Local Database • ১২ পণ্য স্টক',
    brand: { name: 'দোকান', tagline: '' },
  };
  assert.equal(keepStartView(view), true);
  const cases = [
    // [revision, day, content drawn or null]
    [41, '2026-12-15', 'আজ'],
    [41, '2026-12-16', 'পরে'],
    [41, '2027-01-02', 'পরে'],
    [41, '2026-12-17', null],   // a sale is dated that day: its figures are not 0
    [41, '2026-12-14', null],   // the clock went back
    [42, '2026-12-15', null],   // the shop changed since
    [0, '2026-12-15', null],
  ];
  for (const [revision, day, want] of cases) {
    const got = startViewFor(revision, day);
    assert.equal(got && got.content, want, `${revision} ${day}`);
    if (got) assert.deepEqual([got.footer, got.brand], [view.footer, view.brand]);
  }
  assert.equal(startViewFor(41, '2026-12-16').summary, 'পরে-সারাংশ');

  for (const text of ['not json', 'null', '{"format":2,"revision":41,"day":"2026-12-15","content":"x","summary":"y","footer":"z"}',
    '{"format":1,"revision":41,"day":"2026-12-15","content":5,"summary":"y","footer":"z"}']) {
    localStorage.setItem(START_VIEW_KEY, text);
    assert.equal(startViewFor(41, '2026-12-15'), null, text);
  }
});
