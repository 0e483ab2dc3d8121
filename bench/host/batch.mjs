// A bill's change batch over the owner's kept-alive connection: POST /api/changes carrying one
// new sale, answered once it is on disk, beside one write + fsync of the same bytes into a file
// of the same data folder, the two interleaved; and, when a second executable is given, that
// one's figures measured in the same run. Beside them, a GET /api/heartbeat on the same
// connection: what the HTTP round trip alone costs, so the rest is the body and the store.
// Usage: node bench/host/batch.mjs EXE [REFERENCE_EXE] [RUNS]
// Serves on 127.0.0.1:17873: run it through scripts/isolated.
import { closeSync, fsyncSync, openSync, writeSync } from 'node:fs';
import http from 'node:http';
import { join, resolve } from 'node:path';
import { PORT, startHost } from './start.mjs';

const sale = (n) => ({
  id: `S-bench-${n}`, invoice: `GMS-${91250 + n}`, date: '2031-01-01', time: '12:30', customerId: '',
  customer: 'ক্যাশ/ওয়াক-ইন',
  items: [{ productId: 'P-mk0a1b2c-abcde', name: 'পুরুষদের ফুলহাতা শার্ট', size: 'XL', color: 'মেরুন', qty: 2, rate: 1050 },
    { productId: 'P-mk0a1b2d-bcdef', name: 'থ্রি-পিস', size: 'ফ্রি', color: 'সবুজ', qty: 1, rate: 1490 }],
  subtotal: 3590, discount: 50, vat: 0, total: 3540, paid: 3540, status: 'সম্পন্ন', note: '',
});

function send(agent, method, path, body) {
  return new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port: PORT, method, path, agent,
      headers: body ? { 'Content-Type': 'application/json', 'Content-Length': body.length } : {} }, (r) => {
      const parts = [];
      r.on('data', (d) => parts.push(d));
      r.on('end', () => (r.statusCode === 200 ? res({ revision: Number(r.headers['x-shop-revision']), body: Buffer.concat(parts) })
        : rej(new Error(`${method} ${path} answered ${r.statusCode}: ${Buffer.concat(parts)}`))));
    });
    req.on('error', rej);
    req.end(body);
  });
}

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const pick = (xs, q) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * q)];

async function measure(exe, runs) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const host = await startHost(exe, () => send(agent, 'GET', '/api/heartbeat'), 'gs-batch-');
  try {
    let { revision } = await send(agent, 'POST', '/api/state', Buffer.from('{"sales":[],"products":[],"customers":[]}'));
    ({ revision } = await send(agent, 'GET', '/api/heartbeat'));
    const batchMs = [], fileMs = [], beatMs = [];
    const reference = join(host.data, 'reference.tmp');
    for (let i = 0; i < runs + 20; i++) {
      const body = Buffer.from(JSON.stringify({ base: revision, put: [{ list: 'sales', record: sale(i) }] }));
      let t0 = process.hrtime.bigint();
      ({ revision } = await send(agent, 'POST', '/api/changes', body));
      const b = ms(t0);
      t0 = process.hrtime.bigint();
      const fd = openSync(reference, 'w', 0o600);
      writeSync(fd, body);
      fsyncSync(fd);
      closeSync(fd);
      const f = ms(t0);
      t0 = process.hrtime.bigint();
      await send(agent, 'GET', '/api/heartbeat');
      const h = ms(t0);
      if (i >= 20) { batchMs.push(b); fileMs.push(f); beatMs.push(h); }  // the first ones warm all up
    }
    return { batch: pick(batchMs, 0.5), batch90: pick(batchMs, 0.9), file: pick(fileMs, 0.5), file90: pick(fileMs, 0.9), beat: pick(beatMs, 0.5) };
  } finally {
    agent.destroy();
    await host.stop();
  }
}

const [exeArg, refArg, runsArg] = process.argv.slice(2);
if (!exeArg) {
  console.error('usage: node bench/host/batch.mjs EXE [REFERENCE_EXE] [RUNS]');
  process.exit(2);
}
const runs = Number(runsArg || 300);
const line = (label, r) => console.log(`  ${label.padEnd(10)} batch median ${r.batch.toFixed(2)} ms (p90 ${r.batch90.toFixed(2)}) | ` +
  `write+fsync median ${r.file.toFixed(2)} ms (p90 ${r.file90.toFixed(2)}) | ratio ${(r.batch / r.file).toFixed(2)}x   target <= 2x` +
  ` | heartbeat round trip ${r.beat.toFixed(2)} ms`);
console.log(`== One new sale's change batch over a kept-alive connection, ${runs} runs`);
line('this', await measure(resolve(exeArg), runs));
if (refArg) line('reference', await measure(resolve(refArg), runs));
