// Service worker of browser mode: network first, with the cache as the offline copy.
const CACHE = 'ravik-garments-shop-v1';
const ASSETS = [
  './',
  './app.html',
  './garments-shop-app.js',
  './brand-logo.webp',
  './login-garments.webp',
  './brand-icon-192.png',
  './brand-icon-512.png',
  './manifest.webmanifest',
];

self.addEventListener('install', (event) => {
  // addAll rejects when any address fails or answers an error status, so a worker
  // with an incomplete offline copy never installs.
  event.waitUntil(
    caches.open(CACHE)
      .then((cache) => cache.addAll(ASSETS))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((keys) => Promise.all(keys.filter((key) => key !== CACHE).map((key) => caches.delete(key))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        // The copy is stored in the background; a failed put (a partial response, a
        // scheme the cache refuses, a full disk) must not cost the page its answer.
        const copy = response.clone();
        caches.open(CACHE).then((cache) => cache.put(request, copy)).catch(() => {});
        return response;
      })
      .catch(() =>
        caches.match(request)
          .then((cached) => cached || caches.match('./app.html'))
          .then((cached) => cached || Response.error())),
  );
});
