// The restore's decoder: the worker script as the page runs it, and the page's side of it
// (chunks decoded ahead, each answer matched to its chunk, the page's own decoding when the
// worker cannot run or fails).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { chunkTexts } from '../src/storage/host.js';

const SOURCE = readFileSync(new URL('../src/storage/decode-worker.js', import.meta.url), 'utf8');

// The worker script in a context of its own, answering through a queue of tasks as a worker does;
// `hold` keeps answers back until release() gives them out in the order asked for (`order`).
function fakeWorker({ fail = false } = {}) {
  const held = [];
  const worker = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage(data, transfer) {
      assert.ok(transfer.includes(data.bytes.buffer), 'the bytes are handed over, not copied again');
      if (fail) {
        setTimeout(() => worker.onerror({ preventDefault() {} }));
        return;
      }
      held.push(data);
    },
    terminate() { worker.terminated = true; },
    release(order = held.map((_, i) => i)) {
      const batch = held.splice(0);
      for (const i of order) scope.onmessage({ data: batch[i] });
    },
  };
  const scope = { postMessage: (answer) => worker.onmessage({ data: answer }) };
  scope.self = scope;
  vm.runInNewContext(SOURCE, { self: scope, TextDecoder, String });
  return worker;
}

const bytes = new Uint8Array([
  ...new TextEncoder().encode('{"a":"শাড়ি"},'),
  0x7b, 0x22, 0x62, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d, // {"b":"\xff"}: not UTF-8
]);
const first = { start: 0, end: bytes.length - 10 };
const second = { start: bytes.length - 9, end: bytes.length };

test('chunks decoded by the worker come back to their own chunk, whatever the order of the answers; faults are told', async () => {
  const worker = fakeWorker();
  const texts = chunkTexts(bytes, () => worker);
  texts.ask(first);
  texts.ask(second);
  texts.ask(first); // asked again: still one request
  const a = texts.take(first);
  const b = texts.take(second);
  worker.release([1, 0]);
  assert.deepEqual(await a, { text: '{"a":"শাড়ি"}', utf8: true });
  assert.deepEqual(await b, { text: '{"b":"\ufffd"}', utf8: false });
  texts.close();
  assert.equal(worker.terminated, true);
});

test('without a worker, or when it fails, the page decodes each chunk itself', async () => {
  for (const make of [() => null, () => { throw new Error('CSP'); }, () => fakeWorker({ fail: true })]) {
    const texts = chunkTexts(bytes, make);
    texts.ask(first);
    texts.ask(second);
    assert.deepEqual(await texts.take(first), { text: '{"a":"শাড়ি"}', utf8: true });
    assert.deepEqual(await texts.take(second), { text: '{"b":"\ufffd"}', utf8: false });
    texts.close();
  }
});
