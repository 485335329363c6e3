// The page's service worker: every file of the site is kept in a cache once
// the page has loaded, so that the page opens and converts without a network.
// The network still comes first, so that a newer site replaces the cache as
// soon as it is served.
'use strict';

const CACHE = 'kervo-site';
const FILES = ['./', 'index.html', 'page.js', 'worker.js', 'zip.js', 'style.css', 'kervo.js', 'kervo.wasm',
               'kervo.data', 'chiptune3/chiptune3.js', 'chiptune3/chiptune3.worklet.js',
               'chiptune3/libopenmpt.worklet.js'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(request, copy));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true }).then((cached) => cached || Response.error())));
});
