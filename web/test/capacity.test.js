import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capacityLevel, capacityLine, requestPersistence, persistenceText } from '../src/capacity.js';

const LIMIT = 26214400;

test('capacity level and the status panel line at the thresholds', () => {
  const cases = [
    // bytes, level, line
    [5 * 1024, 'ok', 'ডেটা ফাইল: 5 KB / 25 MB (0%)'],
    [300, 'ok', 'ডেটা ফাইল: 1 KB / 25 MB (0%)'],
    [3.4 * 1048576, 'ok', 'ডেটা ফাইল: 3.4 MB / 25 MB (13%)'],
    [Math.ceil(LIMIT * 0.8) - 1, 'ok', 'ডেটা ফাইল: 20.0 MB / 25 MB (79%)'],
    [Math.ceil(LIMIT * 0.8), 'warn', 'ডেটা ফাইল: 20.0 MB / 25 MB (80%)'],
    [Math.ceil(LIMIT * 0.95) - 1, 'warn', 'ডেটা ফাইল: 23.7 MB / 25 MB (94%)'],
    [Math.ceil(LIMIT * 0.95), 'full', 'ডেটা ফাইল: 23.8 MB / 25 MB (95%)'],
    [LIMIT, 'full', 'ডেটা ফাইল: 25.0 MB / 25 MB (100%)'],
  ];
  for (const [bytes, level, line] of cases) {
    assert.equal(capacityLevel(bytes, LIMIT), level, `level of ${bytes}`);
    assert.equal(capacityLine(bytes, LIMIT), line, `line of ${bytes}`);
  }
});

test('requestPersistence asks only when needed and never fails', async () => {
  const NOTES = {
    granted: 'স্থায়ী স্টোরেজ: চালু — ডিস্কে জায়গা কমলেও ব্রাউজার এই ডেটা মুছবে না।',
    denied: 'স্থায়ী স্টোরেজ: ব্রাউজার অনুমতি দেয়নি — ডিস্কে জায়গা কমলে ব্রাউজার এই ডেটা মুছে ফেলতে পারে; নিয়মিত ব্যাকআপ নিন।',
    unsupported: 'স্থায়ী স্টোরেজ: এই ব্রাউজারে নেই — নিয়মিত ব্যাকআপ নিন।',
  };
  const storage = (persisted, persist) => ({ storage: { persisted: async () => persisted, persist } });
  let asked = 0;
  const cases = [
    ['already persisted', storage(true, async () => { asked++; return false; }), 'granted', 0],
    ['granted on asking', storage(false, async () => { asked++; return true; }), 'granted', 1],
    ['refused', storage(false, async () => { asked++; return false; }), 'denied', 1],
    ['asking throws', storage(false, async () => { asked++; throw new Error('no'); }), 'denied', 1],
    ['no storage manager', {}, 'unsupported', 0],
    ['no navigator', undefined, 'unsupported', 0],
  ];
  for (const [name, nav, expected, asks] of cases) {
    asked = 0;
    assert.equal(await requestPersistence(nav), expected, name);
    assert.equal(asked, asks, `${name}: persist() calls`);
    assert.equal(persistenceText(), NOTES[expected], `${name}: the note the panel shows`);
  }
});
