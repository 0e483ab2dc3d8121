// The reference application beside this tree in one run: its bundle built from a git revision
// (by default `main`) in a temporary folder, and served to a browser context in place of the
// files the host embeds, so only the browser application differs between the two columns.
import { symlinkSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { execFileSync } from 'node:child_process';
import { ROOT } from '../../e2e/lib/host.js';

/** Builds the application's bundle of git revision `ref` under `dir`; returns the bundle's folder. */
export function referenceBundle(ref, dir) {
  const src = join(dir, 'src');
  execFileSync('sh', ['-c', `mkdir -p '${src}' && git -C '${ROOT}' archive '${ref}' web scripts package.json | tar -x -C '${src}'`]);
  symlinkSync(join(ROOT, 'node_modules'), join(src, 'node_modules'));
  execFileSync(process.execPath, [join(src, 'scripts', 'build-web.mjs'), join(dir, 'bundle')], { stdio: 'inherit' });
  return join(dir, 'bundle');
}

/** The ledger module of the reference built under `dir` by referenceBundle (its figures' rules). */
export function referenceLedger(dir) {
  return import(pathToFileURL(join(dir, 'src', 'web', 'src', 'ledger.js')).href);
}

/** Serves the page and script of `bundle` to every page of `context` (any origin). */
export async function routeBundle(context, bundle) {
  for (const name of ['garments-shop-app.js', 'app.html']) {
    const body = readFileSync(join(bundle, name));
    const type = name.endsWith('.js') ? 'text/javascript; charset=utf-8' : 'text/html; charset=utf-8';
    await context.route((url) => url.pathname === `/${name}` || (name === 'app.html' && url.pathname === '/'),
      (route) => route.fulfill({ status: 200, body, headers: { 'content-type': type } }));
  }
}
