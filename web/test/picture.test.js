import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitWithin, dataURLLength, encodeWithin, ENCODE_QUALITY } from '../src/ui/picture.js';

test('fitWithin scales the longer side down to the limit, keeps the ratio, never enlarges', () => {
  const cases = [
    // w, h, maxSide, expected
    [4000, 3000, 1024, [1024, 768]],
    [3000, 4000, 1024, [768, 1024]],
    [1024, 1024, 1024, [1024, 1024]],
    [1025, 10, 1024, [1024, 10]],
    [200, 200, 1024, [200, 200]],
    [800, 400, 512, [512, 256]],
    [100000, 10, 512, [512, 1]], // a sliver keeps at least one pixel
  ];
  for (const [w, h, max, [ew, eh]] of cases) {
    assert.deepEqual(fitWithin(w, h, max), { width: ew, height: eh }, `${w}x${h} within ${max}`);
  }
});

test('dataURLLength is the length of the Base64 data URL the file reader makes', () => {
  for (const size of [0, 1, 2, 3, 4, 1000, 204800]) {
    const url = `data:image/webp;base64,${Buffer.alloc(size, 7).toString('base64')}`;
    assert.equal(dataURLLength('image/webp', size), url.length, `size ${size}`);
  }
});

// A fake encoder whose output size follows pixels x quality, recording every call.
function fakeEncoder(type, bytesPerPixel) {
  const calls = [];
  const encode = async (w, h, q) => {
    calls.push([w, h, q]);
    const factor = type === 'image/png' ? 1 : q;
    return { type, size: Math.ceil(w * h * bytesPerPixel * factor) };
  };
  return { encode, calls };
}

test('encodeWithin returns the first encoding that fits the budget', async () => {
  const { encode, calls } = fakeEncoder('image/webp', 0.1);
  const blob = await encodeWithin(encode, 1024, 768, 200 * 1024);
  assert.deepEqual(calls, [[1024, 768, ENCODE_QUALITY]]);
  assert.ok(dataURLLength(blob.type, blob.size) <= 200 * 1024);
});

test('encodeWithin lowers the quality, then the size, until the data URL fits', async () => {
  const { encode, calls } = fakeEncoder('image/webp', 0.5);
  const budget = 200 * 1024;
  const blob = await encodeWithin(encode, 1024, 768, budget);
  assert.ok(dataURLLength(blob.type, blob.size) <= budget);
  assert.deepEqual(calls.slice(0, 3).map((c) => c[2]), [ENCODE_QUALITY, 0.7, 0.55], 'qualities at full size first');
  const [w, h] = calls.at(-1);
  assert.ok(w < 1024 && h < 768 && Math.abs(w / h - 4 / 3) < 0.01, `shrunk keeping the ratio: ${w}x${h}`);
});

test('encodeWithin does not retry a lossless encoding at lower qualities, and always ends', async () => {
  const { encode, calls } = fakeEncoder('image/png', 4);
  const blob = await encodeWithin(encode, 512, 256, 20 * 1024);
  assert.ok(dataURLLength(blob.type, blob.size) <= 20 * 1024);
  const sizes = calls.map(([w, h]) => `${w}x${h}`);
  assert.equal(new Set(sizes).size, sizes.length, 'one encoding per size');

  // A budget nothing meets ends at 1 x 1 with the last encoding.
  const tiny = fakeEncoder('image/png', 1000);
  const last = await encodeWithin(tiny.encode, 300, 200, 10);
  assert.deepEqual(tiny.calls.at(-1).slice(0, 2), [1, 1]);
  assert.equal(last.size, 1000);
});
