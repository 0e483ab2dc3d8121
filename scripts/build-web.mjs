// Builds the asset bundle: bundles web/src/main.js into one classic script and gathers the
// nine files that the host embeds into build/bundle/ (or the folder given as argument).
// A file is rewritten only when its bytes change, so the host is re-linked only then.
import { build } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync, unlinkSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] || join(root, 'build', 'bundle');

export const BUNDLE_FILES = {
  'app.html': 'web/app.html',
  'garments-shop-app.js': null, // built below
  'manifest.webmanifest': 'web/manifest.webmanifest',
  'sw.js': 'web/sw.js',
  'decode-worker.js': 'web/src/storage/decode-worker.js',
  'brand-icon-192.png': 'web/images/brand-icon-192.png',
  'brand-icon-512.png': 'web/images/brand-icon-512.png',
  'brand-logo.webp': 'web/images/brand-logo.webp',
  'login-garments.webp': 'web/images/login-garments.webp',
};

function writeIfChanged(file, bytes) {
  if (existsSync(file) && Buffer.compare(readFileSync(file), bytes) === 0) return;
  writeFileSync(file, bytes);
}

const missing = Object.values(BUNDLE_FILES).filter((src) => src && !existsSync(join(root, src)));
if (missing.length) {
  console.error(`build-web: missing bundle sources: ${missing.join(', ')}`);
  process.exit(1);
}

mkdirSync(out, { recursive: true });
const result = await build({
  entryPoints: [join(root, 'web/src/main.js')],
  bundle: true,
  format: 'iife',
  target: ['chrome100'],
  charset: 'utf8',
  legalComments: 'eof', // the licence notices of bundled libraries (/*! comments) stay in the bundle
  minify: process.env.GS_MINIFY !== '0',
  write: false,
  logLevel: 'error',
});
writeIfChanged(join(out, 'garments-shop-app.js'), Buffer.from(result.outputFiles[0].contents));
for (const [name, src] of Object.entries(BUNDLE_FILES)) {
  if (src) writeIfChanged(join(out, name), readFileSync(join(root, src)));
}
for (const name of readdirSync(out)) {
  if (!(name in BUNDLE_FILES)) unlinkSync(join(out, name));
}
