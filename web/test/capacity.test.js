import { test } from 'node:test';
import assert from 'node:assert/strict';
import { capacityLevel, capacityLine, requestPersistence, persistenceText } from '../src/capacity.js';

const MB = 1048576;
const GB = 1024 * MB;

test('capacity level and the status panel line from the database size and the free disk space', () => {
  const cases = [
    // databaseBytes, freeBytes, level, line
    [300, 100 * GB, 'ok', 'ডেটাবেস: ১ KB · ডিস্কে খালি: ১০০.০ GB'],
    [58.2 * MB, 1.5 * GB, 'ok', 'ডেটাবেস: ৫৮.২ MB · ডিস্কে খালি: ১.৫ GB'],
    [58.2 * MB, GB, 'ok', 'ডেটাবেস: ৫৮.২ MB · ডিস্কে খালি: ১.০ GB'],
    [58.2 * MB, GB - 1, 'warn', 'ডেটাবেস: ৫৮.২ MB · ডিস্কে খালি: ১০২৪.০ MB'],
    [800 * MB, 1.5 * GB, 'warn', 'ডেটাবেস: ৮০০.০ MB · ডিস্কে খালি: ১.৫ GB'],
    [5 * MB, 200 * MB, 'warn', 'ডেটাবেস: ৫.০ MB · ডিস্কে খালি: ২০০.০ MB'],
    [5 * MB, 200 * MB - 1, 'full', 'ডেটাবেস: ৫.০ MB · ডিস্কে খালি: ২০০.০ MB'],
    [5 * MB, 0, 'full', 'ডেটাবেস: ৫.০ MB · ডিস্কে খালি: ১ KB'],
  ];
  for (const [databaseBytes, freeBytes, level, line] of cases) {
    const info = { databaseBytes, freeBytes };
    assert.equal(capacityLevel(info), level, `level of ${databaseBytes}/${freeBytes}`);
    assert.equal(capacityLine(info), line, `line of ${databaseBytes}/${freeBytes}`);
  }
  assert.equal(capacityLevel({}), 'ok', 'unknown sizes warn of nothing');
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
