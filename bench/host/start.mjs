// The real host for a benchmark: installed into a data folder of its own under the system's
// temporary folder (so it serves at once on 127.0.0.1:17873, with a stand-in browser), and
// stopped by its process id, the folder removed.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const PORT = 17873;

// Resolves once `ready()` (a request that rejects while nothing answers) has succeeded.
export async function startHost(exe, ready, prefix = 'gs-bench-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const data = join(dir, 'local', 'RavikSoft', 'GarmentsShop');
  mkdirSync(data, { recursive: true });
  mkdirSync(join(dir, 'bin'));
  writeFileSync(join(dir, 'bin', 'chromium'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(dir, 'bin', 'chromium'), 0o755);
  const installed = join(data, 'RAVIK-GARMENTS-SHOP-MANAGEMENT');
  copyFileSync(exe, installed);
  chmodSync(installed, 0o755);
  const child = spawn(installed, [], { env: { LOCALAPPDATA: join(dir, 'local'), HOME: dir, PATH: join(dir, 'bin') }, stdio: 'ignore' });
  const stop = async () => {
    child.kill('SIGKILL');
    if (child.exitCode === null && child.signalCode === null) await new Promise((res) => child.once('exit', res));
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (let i = 0; ; i++) {
      try { await ready(); break; } catch (e) { if (i > 400) throw new Error(`host did not start: ${e.message}`); await sleep(25); }
    }
  } catch (e) {
    await stop();
    throw e;
  }
  return { pid: child.pid, dir, data, stop };
}
