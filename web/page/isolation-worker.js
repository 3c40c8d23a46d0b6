// A service worker that makes the page cross-origin isolated on a host that
// cannot send the isolation headers itself (GitHub Pages and the like). The
// engine's threads need SharedArrayBuffer, which a browser gives only to a
// page whose own response, and whose workers' scripts, carry
// Cross-Origin-Opener-Policy: same-origin and
// Cross-Origin-Embedder-Policy: require-corp. Once this worker controls the
// page, it answers each of the page's same-origin requests with the server's
// response plus those headers; the browser honours headers on a response a
// service worker gives as it honours a server's.
//
// isolation.js registers it and reloads the page once; on a host that sends
// the headers it is never registered. It must be served from the page's own
// folder: a service worker controls only the pages at or below its folder.
"use strict";

const ADDED_HEADERS = [
    ["Cross-Origin-Opener-Policy", "same-origin"],
    ["Cross-Origin-Embedder-Policy", "require-corp"],
    // Not needed by the page itself (a same-origin resource passes
    // require-corp without it); it keeps other sites' isolated pages from
    // embedding ours, which a host that sends the headers itself would
    // allow only by choice.
    ["Cross-Origin-Resource-Policy", "same-origin"],
];

// The first page that registers the worker is not controlled until it
// reloads; taking over at once means that single reload is enough.
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", event => event.waitUntil(self.clients.claim()));

function withIsolation(response) {
    // An opaque response (an opaque redirect of a navigation) has no headers
    // to change and must reach the browser as it is.
    if (response.status === 0)
        return response;
    const headers = new Headers(response.headers);
    for (const [name, value] of ADDED_HEADERS)
        headers.set(name, value);
    // The body is passed on as a stream, and the type with the headers, so
    // that a .wasm still compiles while it downloads.
    return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener("fetch", event => {
    const request = event.request;
    // Another origin's responses are not ours to relabel: under require-corp
    // they load only if their own server allows it. Not answering leaves them
    // to the browser as if there were no worker.
    if (new URL(request.url).origin !== self.location.origin)
        return;
    // fetch() refuses this combination (the browser's developer tools make
    // such requests); the browser handles it better without us.
    if (request.cache === "only-if-cached" && request.mode !== "same-origin")
        return;
    event.respondWith(fetch(request).then(withIsolation));
});
