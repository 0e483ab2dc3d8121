// Starts the real desktop host (build/garments-shop) for one test, in a data directory of its
// own, and stops it again by process id.
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { mkdtempSync, mkdirSync, copyFileSync, chmodSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const HOST_BINARY = process.env.GS_HOST_BINARY || join(ROOT, 'build', 'garments-shop');
export const HOST_ORIGIN = 'http://127.0.0.1:17873';
// The installed copy's name in the data directory (without ".exe" outside Windows).
export const INSTALLED_NAME = process.platform === 'win32' ? 'RAVIK-GARMENTS-SHOP-MANAGEMENT.exe' : 'RAVIK-GARMENTS-SHOP-MANAGEMENT';

// The programs that the host may start to open a window or make a shortcut. Each fake one
// writes its name and arguments to a log line and ends, so no real browser ever opens.
const FAKE_PROGRAMS = ['msedge', 'google-chrome', 'chromium', 'xdg-open', 'rundll32', 'powershell.exe'];

async function answers(url, signal) {
  try {
    const res = await fetch(url, { signal });
    await res.arrayBuffer();
    return res.ok;
  } catch {
    return false;
  }
}

// Whether nothing listens on 127.0.0.1:17873 in this network namespace (a connection is refused).
export function portFree() {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port: 17873 });
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

/**
 * Starts the host. Options:
 *   state:   a document (object) or raw text written as state.json before the start
 *   account: a document (object) or raw text written as account.json before the start
 *   prepare(dataDir): called before the start, to lay out the data directory as a test needs
 *   binary:  another build's host (a bench's reference), instead of HOST_BINARY
 * Resolves to a handle (see index.js).
 */
export async function startHost(options = {}) {
  const binary = options.binary || HOST_BINARY;
  if (!existsSync(binary)) throw new Error(`host binary missing: ${binary} (run make build)`);
  // Another host on the port would answer in place of ours.
  if (!(await portFree())) throw new Error('port 17873 is taken already: run through scripts/isolated');
  const base = mkdtempSync(join(tmpdir(), 'gs-e2e-'));
  const localAppData = join(base, 'localappdata');
  const home = join(base, 'home');
  const fakeBin = join(base, 'bin');
  const dataDir = join(localAppData, 'RavikSoft', 'GarmentsShop');
  const openLog = join(base, 'opened.log');
  for (const d of [dataDir, home, fakeBin]) mkdirSync(d, { recursive: true });
  for (const name of FAKE_PROGRAMS) {
    const p = join(fakeBin, name);
    writeFileSync(p, `#!/bin/sh\necho "${name} $*" >> '${openLog}'\nexit 0\n`);
    chmodSync(p, 0o755);
  }
  const put = (file, v) => writeFileSync(join(dataDir, file), typeof v === 'string' ? v : JSON.stringify(v));
  if (options.state !== undefined) put('state.json', options.state);
  if (options.account !== undefined) put('account.json', options.account);
  if (options.prepare) await options.prepare(dataDir);

  // Start the installed copy itself, so the process we spawn is the one that serves (a start
  // from elsewhere would install, hand over to a new process and end).
  const exe = join(dataDir, INSTALLED_NAME);
  copyFileSync(binary, exe);
  chmodSync(exe, 0o755);
  const env = {
    LOCALAPPDATA: localAppData,
    HOME: home,
    USERPROFILE: home,
    PATH: fakeBin,
    LANG: 'C.UTF-8',
  };
  const child = spawn(exe, [], { cwd: dataDir, env, stdio: 'ignore' });
  let exited = null;
  const exitP = new Promise((r) => child.once('exit', (code, sig) => { exited = { code, sig }; r(exited); }));
  child.once('error', () => {});

  const deadline = Date.now() + 15000;
  while (!(await answers(`${HOST_ORIGIN}/api/heartbeat`))) {
    if (exited) throw new Error(`host ended before answering: ${JSON.stringify(exited)}`);
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error('host did not answer within 15 s');
    }
    await sleep(50);
  }

  let stopped = false;
  const handle = {
    origin: HOST_ORIGIN,
    url: `${HOST_ORIGIN}/`,
    pid: child.pid,
    base,
    dataDir,
    localAppData,
    home,
    file: (name) => join(dataDir, name),
    readText(name) {
      const p = join(dataDir, name);
      return existsSync(p) ? readFileSync(p, 'utf8') : null;
    },
    readJSON(name) {
      const t = handle.readText(name);
      return t === null ? null : JSON.parse(t);
    },
    exists: (name) => existsSync(join(dataDir, name)),
    // The shop document as the host stores it (its database), read over HTTP.
    async storedText() {
      const res = await fetch(`${HOST_ORIGIN}/api/state`, { cache: 'no-store' });
      if (!res.ok) throw new Error(`GET /api/state: ${res.status}`);
      return res.text();
    },
    // Lines "program args" of the programs the host started (window, shortcut).
    opened() {
      return existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : [];
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      if (!exited) {
        try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
        await exitP;
      }
      rmSync(base, { recursive: true, force: true });
    },
  };
  return handle;
}
