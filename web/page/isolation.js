// Makes the page cross-origin isolated where its host cannot send the
// isolation headers: it registers isolation-worker.js and reloads the page
// once, after which the worker adds the headers to every response the page
// gets from its own origin. The engine's threads need that isolation.
//
// A page includes it first, before its own scripts, with the worker in the
// page's own folder (a service worker controls only the pages at or below
// its folder):
//
//     <script src="isolation.js"></script>
//
// and then waits for window.isolation, a promise of { isolated, reason },
// before it says anything about isolation:
//
//     isolation.then(r => r.isolated ? start() : showNotice(r.reason));
//
// It resolves at once on a host that sends the headers (no worker is
// registered there) or where nothing can help; while the one reload is on
// its way it never resolves, so the page says nothing it would take back.
//
// The reload happens at most once per tab: a mark in sessionStorage
// remembers it, and where the mark cannot be kept there is no reload at all.
// The mark goes once the page is isolated, so that a later load that the
// worker misses (a reload that bypasses the cache) gets its one reload again.
"use strict";

window.isolation = (() => {
    const MARK = "isolation-worker-reloaded";
    const WORKER = "isolation-worker.js";
    // The worker needs a moment to install; one that has not taken over by
    // then never will, and the page is better told so than left waiting.
    const ACTIVATION_MS = 10000;
    const HEADERS = "Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp";

    const notIsolated = why => ({
        isolated: false,
        reason: `This page is not cross-origin isolated, so the updater cannot run in it: ${why} `
            + `The page's server must send ${HEADERS}.`,
    });

    // Reading sessionStorage throws where the browser keeps none for the page
    // (cookies blocked for the site, some private windows).
    let storage = null;
    try {
        storage = window.sessionStorage;
        storage.getItem(MARK);
    } catch (e) {
        storage = null;
    }

    if (window.crossOriginIsolated === true) {
        if (storage)
            storage.removeItem(MARK);
        return Promise.resolve({ isolated: true, reason: "" });
    }
    if (!("serviceWorker" in navigator))
        return Promise.resolve(notIsolated("this browser gives the page no service workers (the page is neither on "
            + "https nor on this computer, or service workers are turned off, as in some private windows)."));
    if (!storage)
        return Promise.resolve(notIsolated("the browser keeps no storage for this page, so it cannot reload "
            + "once to start its isolation worker."));
    if (storage.getItem(MARK) !== null)
        return Promise.resolve(notIsolated("the page reloaded once with its isolation worker, and the browser "
            + "still does not isolate it."));

    const activation = new Promise((resolve, reject) => {
        setTimeout(() => reject(new Error(`it did not take over within ${ACTIVATION_MS / 1000} s`)), ACTIVATION_MS);
        navigator.serviceWorker.ready.then(resolve);
    });
    return navigator.serviceWorker.register(WORKER)
        .then(() => activation)
        .then(() => {
            storage.setItem(MARK, String(Date.now()));
            location.reload();
            return new Promise(() => {});
        })
        .catch(error => notIsolated(`its isolation worker could not start (${error && error.message || error}).`));
})();
