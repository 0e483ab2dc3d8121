// The Windows executable under wine, seen from Linux: it installs itself into the LOCALAPPDATA of
// its own wine prefix, the installed copy serves the app and the documents on 127.0.0.1:17873,
// and later starts neither take the port nor touch the running copy.
//   scripts/isolated node --test host/tests/wine/      (make test-windows builds the exe first)
// Wine runs headless; a fake xdg-open first on PATH receives what the host opens in the default
// browser (rundll32 url.dll hands the address to wine's browser launcher, which calls xdg-open).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { connect } from 'node:net';
import {
  appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync,
  readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const ROOT = resolve(new URL('../../..', import.meta.url).pathname);
const EXE = resolve(ROOT, process.env.GS_WINDOWS_EXE ?? 'build-windows/RAVIK-GARMENTS-SHOP-MANAGEMENT.exe');
const PLATFORM_TESTS = resolve(ROOT, process.env.GS_WINDOWS_TESTS ?? 'build-windows/windows_platform_tests.exe');
// Wine has no PowerShell: a stand-in records the arguments of every start (see powershell_standin.cpp).
const POWERSHELL = resolve(ROOT, process.env.GS_WINDOWS_POWERSHELL ?? 'build-windows/standin/powershell.exe');
const BUNDLE = resolve(ROOT, process.env.GS_BUNDLE_DIR ?? 'build/bundle');
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const BASE = 'http://127.0.0.1:17873';
const COPY = 'RAVIK-GARMENTS-SHOP-MANAGEMENT.exe';

let dir; // temporary root: prefix, home, fake browser, its log
let env;
let dataDir; // the data directory inside the prefix, found after the first start
let installed;
const outside = 'C:\\Downloads\\garments-shop-setup.exe';

function outsidePath() {
  return join(env.WINEPREFIX, 'drive_c', 'Downloads', 'garments-shop-setup.exe');
}

// Runs a Windows program under wine and resolves with its exit code; rejects when it is still
// running after `limitMs` (then it is killed by pid).
function runWine(args, limitMs = 60000) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(WINE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`wine ${args.join(' ')} still runs after ${limitMs} ms\n${stderr}`));
    }, limitMs);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolveRun({ code: code ?? 128, signal, stdout, stderr });
    });
  });
}

async function get(path, init) {
  return fetch(BASE + path, { ...init, signal: AbortSignal.timeout(5000) });
}

async function serves() {
  try {
    return (await get('/')).status === 200;
  } catch {
    return false;
  }
}

// Whether nothing listens on 127.0.0.1:17873 in this network namespace (a connection is refused).
function portFree() {
  return new Promise((resolvePort) => {
    const socket = connect({ host: '127.0.0.1', port: 17873 });
    socket.once('connect', () => { socket.destroy(); resolvePort(false); });
    socket.once('error', (e) => resolvePort(e.code === 'ECONNREFUSED'));
  });
}

async function eventually(condition, what, limitMs = 20000) {
  const end = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > end) assert.fail(`timed out waiting until ${what}`);
    await sleep(50);
  }
}

// The argument lists that the stand-in PowerShell was started with, one per start.
function powerShellCalls() {
  const log = join(dir, 'standin', 'calls.log');
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\0')) : [];
}

function windowsOpened() {
  const log = join(dir, 'opened');
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

before(async () => {
  // Wine must be there and work: a missing wine is a failure with its reason, never a skip.
  assert.ok(existsSync(WINE), `${WINE} is missing: run scripts/bootstrap windows`);
  assert.ok(existsSync(EXE), `${EXE} is missing: run make windows`);
  assert.ok(existsSync(PLATFORM_TESTS), `${PLATFORM_TESTS} is missing: run make test-windows`);
  assert.ok(existsSync(POWERSHELL), `${POWERSHELL} is missing: run make test-windows`);
  assert.ok(existsSync(join(BUNDLE, 'app.html')), `${BUNDLE}/app.html is missing: run make web (or set GS_BUNDLE_DIR)`);
  assert.ok(await portFree(), 'port 17873 is taken already: run through scripts/isolated');

  dir = mkdtempSync(join(tmpdir(), 'gs-wine-'));
  mkdirSync(join(dir, 'home'));
  mkdirSync(join(dir, 'bin'));
  mkdirSync(join(dir, 'standin'));
  copyFileSync(POWERSHELL, join(dir, 'standin', 'powershell.exe'));
  // Wine's browser launcher tries xdg-open first, then these: all record, none opens anything.
  for (const name of ['xdg-open', 'firefox', 'konqueror', 'mozilla', 'netscape', 'galeon', 'opera', 'dillo']) {
    const fake = join(dir, 'bin', name);
    writeFileSync(fake, `#!/bin/sh\necho "$*" >> '${join(dir, 'opened')}'\n`);
    chmodSync(fake, 0o755);
  }
  env = {
    ...process.env,
    WINEPREFIX: join(dir, 'prefix'),
    HOME: join(dir, 'home'),
    PATH: `${join(dir, 'bin')}:${process.env.PATH}`,
    WINEDEBUG: '-all',
    // Searched after the prefix's own folders, which hold no powershell.exe.
    WINEPATH: `Z:${join(dir, 'standin').replaceAll('/', '\\')}`,
    // No Mono or Gecko install prompt while the prefix is made.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;

  const boot = spawnSync(WINE, ['wineboot', '--init'], { env, timeout: 180000, encoding: 'utf8' });
  assert.ok(boot.status === 0 && existsSync(join(env.WINEPREFIX, 'drive_c')),
    `wine could not make a prefix (status ${boot.status}, ${boot.error ?? ''}): ${boot.stderr}`);
  mkdirSync(join(env.WINEPREFIX, 'drive_c', 'Downloads'));
  // The installer makes a shortcut only where the user has a desktop folder.
  const users = join(env.WINEPREFIX, 'drive_c', 'users');
  for (const user of readdirSync(users)) mkdirSync(join(users, user, 'Desktop'), { recursive: true });
  copyFileSync(EXE, outsidePath());
});

after(() => {
  if (!dir) return;
  // wineserver -k ends every process of this prefix, and only of this prefix.
  if (env) spawnSync(WINESERVER, ['-k'], { env, timeout: 30000 });
  rmSync(dir, { recursive: true, force: true });
});

test('a start from outside installs into the prefix, hands over to the copy and ends', async () => {
  const run = await runWine([outside]);
  assert.equal(run.code, 0, `the installing start ends with 0 (stderr: ${run.stderr})`);

  const users = join(env.WINEPREFIX, 'drive_c', 'users');
  const found = readdirSync(users)
    .map((u) => join(users, u, 'AppData', 'Local', 'RavikSoft', 'GarmentsShop'))
    .filter((d) => existsSync(join(d, COPY)));
  assert.equal(found.length, 1, `one installed copy under ${users}`);
  [dataDir] = found;
  installed = join(dataDir, COPY);
  assert.ok(readFileSync(installed).equals(readFileSync(EXE)), 'the installed copy has the same bytes');
  // The copy opens its shop database (shop.db, -wal, -shm) as it starts.
  assert.deepEqual(readdirSync(dataDir).filter((n) => !n.startsWith('shop.db')), [COPY], 'no temporary file stays behind');

  await eventually(serves, 'the installed copy serves');
  await eventually(() => windowsOpened().length === 1, 'the installed copy opens one window');
  assert.deepEqual(windowsOpened(), [`${BASE}/`]);
});

test('the installing start puts a shortcut to the installed copy on the desktop', async () => {
  assert.ok(installed, 'needs the installed copy of the first test');
  const user = dataDir.slice(join(env.WINEPREFIX, 'drive_c', 'users').length + 1).split('/')[0];
  const folder = `C:\\users\\${user}\\AppData\\Local\\RavikSoft\\GarmentsShop`;
  const target = `${folder}\\${COPY}`;
  const link = `C:\\users\\${user}\\Desktop\\Ravik Garments Shop.lnk`;
  assert.deepEqual(powerShellCalls(), [[
    '-NoProfile', '-WindowStyle', 'Hidden', '-Command',
    `$W=New-Object -ComObject WScript.Shell;$S=$W.CreateShortcut('${link}');$S.TargetPath='${target}';`
      + `$S.WorkingDirectory='${folder}';$S.IconLocation='${target},0';$S.Save()`,
  ]]);
});

test('the installed copy serves the bundle and the document endpoints to a Linux client', async () => {
  assert.ok(installed, 'needs the installed copy of the first test');
  const page = await get('/');
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(page.headers.get('cache-control'), 'no-store');
  const html = Buffer.from(await page.arrayBuffer());
  assert.ok(html.equals(readFileSync(join(BUNDLE, 'app.html'))), 'the embedded app.html is the bundle\'s');
  const icon = await get('/brand-icon-192.png');
  assert.equal(icon.headers.get('content-type'), 'image/png');

  for (const route of ['/api/state', '/api/account']) {
    const missing = await get(route);
    assert.equal(missing.status, 200);
    assert.equal(missing.headers.get('content-type'), 'application/json');
    assert.equal(await missing.text(), 'null');
  }

  // The account stays a document file.
  const account = '{"name":"রবি","mobile":"01700000000"}';
  const savedAccount = await get('/api/account', { method: 'POST', body: account, headers: { 'content-type': 'application/json' } });
  assert.equal(await savedAccount.text(), '{"ok":true}');
  assert.equal(readFileSync(join(dataDir, 'account.json'), 'utf8'), account, "account.json holds the body's bytes");

  // The shop lives in the database compiled into the exe: a whole document, a change batch,
  // a refused body, a picture.
  const doc = '{"version":1,"settings":{"shopName":"রবি গার্মেন্টস"},"sales":[{"id":"S-1"}]}';
  const saved = await get('/api/state', { method: 'POST', body: doc, headers: { 'content-type': 'application/json' } });
  assert.equal(await saved.text(), '{"ok":true}');
  assert.equal(saved.headers.get('x-shop-revision'), '1');
  const back = await get('/api/state');
  assert.equal(back.headers.get('content-type'), 'application/json; charset=utf-8');
  assert.equal(back.headers.get('x-shop-revision'), '1');
  assert.equal(await back.text(), doc);
  const batch = await get('/api/changes', {
    method: 'POST', body: '{"base":1,"put":[{"list":"sales","record":{"id":"S-2"}}]}',
  });
  assert.equal(await batch.text(), '{"ok":true,"revision":2}');
  assert.equal(await (await get('/api/state')).text(),
    '{"version":1,"settings":{"shopName":"রবি গার্মেন্টস"},"sales":[{"id":"S-2"},{"id":"S-1"}]}');
  const refused = await get('/api/state', { method: 'POST', body: '{"cut":' });
  assert.equal(refused.status, 400);
  assert.equal(await refused.text(), 'invalid json\n');
  const picture = await get('/api/pictures', { method: 'POST', body: Buffer.from('GIF89a'), headers: { 'content-type': 'image/gif' } });
  const { url } = await picture.json();
  assert.match(url, /^\/api\/pictures\/[0-9a-f]{64}$/);
  assert.equal(Buffer.from(await (await get(url)).arrayBuffer()).toString(), 'GIF89a');
  const files = readdirSync(dataDir).filter((n) => !n.startsWith('shop.db-')).sort();
  // backups/: the snapshot of the shop the replacement brought, taken at the day's first change.
  assert.deepEqual(files, [COPY, 'account.json', 'backups', 'shop.db'].sort());
  assert.ok(readdirSync(join(dataDir, 'backups')).length > 0, 'a snapshot is in backups/');

  const beat = await get('/api/heartbeat', { method: 'POST' });
  assert.equal(await beat.text(), '{"ok":true}');
  assert.equal(beat.headers.get('x-shop-revision'), '2');
});

test('later starts do not take the port and leave the running copy alone', async () => {
  assert.ok(installed, 'needs the installed copy of the first test');
  const before = { bytes: readFileSync(installed), mtime: statSync(installed).mtimeMs };

  // The installed copy started again: the bind fails, so it opens a window onto the first one.
  const users = join(env.WINEPREFIX, 'drive_c', 'users');
  const user = dataDir.slice(users.length + 1).split('/')[0];
  const again = await runWine([`C:\\users\\${user}\\AppData\\Local\\RavikSoft\\GarmentsShop\\${COPY}`]);
  assert.equal(again.code, 0);
  await eventually(() => windowsOpened().length === 2, 'the second start opens a window');

  // A newer build started from outside while the copy runs: the copy cannot be replaced.
  appendFileSync(outsidePath(), Buffer.from('newer build'));
  const newer = await runWine([outside]);
  assert.equal(newer.code, 0);
  await eventually(() => windowsOpened().length === 3, 'the outside start opens a window');
  assert.equal(powerShellCalls().length, 1, 'no start but the installing one makes a shortcut');
  assert.ok(readFileSync(installed).equals(before.bytes), 'the running copy keeps its bytes');
  assert.equal(statSync(installed).mtimeMs, before.mtime);
  assert.ok(!readdirSync(dataDir).some((n) => n.endsWith('.tmp')), 'no temporary file stays behind');

  // The first instance still serves the stored document.
  const state = await get('/api/state');
  assert.equal(state.status, 200);
  assert.match(await state.text(), /রবি গার্মেন্টস/);
});

test('the Windows platform layer passes its own tests under wine', async () => {
  const run = await runWine([PLATFORM_TESTS, '--gtest_brief=1'], 120000);
  assert.equal(run.code, 0, `windows_platform_tests failed:\n${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /PASSED/);
});
