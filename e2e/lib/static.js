// A plain static web server for browser mode: serves the files of build/bundle from a loopback
// address other than 127.0.0.1, so the application sees another host name and keeps its data in
// the browser (IndexedDB, localStorage). 127.0.0.0/8 is a secure context for Chromium, so Web
// Crypto and the service worker work there as on an HTTPS site.
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, extname } from 'node:path';
import { ROOT } from './host.js';

export const BUNDLE_DIR = process.env.GS_BUNDLE_DIR || join(ROOT, 'build', 'bundle');
export const STATIC_HOST = '127.0.0.2';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.json': 'application/json',
  '.exe': 'application/octet-stream',
};

/**
 * Starts the server on STATIC_HOST and a free port. `extra` maps further paths (without the
 * leading slash) to a Buffer or text to serve, e.g. the Windows program behind the install link.
 * Resolves to { origin, url, requests, stop() }; `requests` lists "METHOD /path" of every request.
 */
export async function startStatic({ extra = {}, dir = BUNDLE_DIR } = {}) {
  if (!existsSync(join(dir, 'app.html'))) throw new Error(`bundle missing: ${dir} (run make build)`);
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    requests.push(`${req.method} /${path}`);
    const name = path === '' ? 'app.html' : path;
    let body = null;
    if (Object.hasOwn(extra, name)) body = Buffer.from(extra[name]);
    else if (!name.includes('/') && !name.startsWith('.') && existsSync(join(dir, name))) body = readFileSync(join(dir, name));
    if (body === null) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Not Found\n');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(name)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, STATIC_HOST, resolve);
  });
  const origin = `http://${STATIC_HOST}:${server.address().port}`;
  return {
    origin,
    url: `${origin}/`,
    requests,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
  };
}
