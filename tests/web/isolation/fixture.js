// The isolation test's page (tests/web/isolation/test_isolation.py): it
// includes isolation.js as the updater's page does, notes each of its loads
// in the tab's storage so that the test sees whether the first was isolated,
// and once isolation.js has its outcome, tries what the engine needs of an
// isolated page: SharedArrayBuffer shared with a worker thread, and a .wasm
// compiled while it downloads. The outcome is in window.fixture for the test.
"use strict";

let loads = [];
try {
    loads = JSON.parse(sessionStorage.getItem("fixture-loads") || "[]");
    loads.push(crossOriginIsolated);
    sessionStorage.setItem("fixture-loads", JSON.stringify(loads));
} catch (e) {
    loads = null;
}

// A thread sees the main thread's SharedArrayBuffer and writes into it.
function sharedWithThread() {
    const shared = new SharedArrayBuffer(4);
    const thread = new Worker("thread.js");
    return new Promise((resolve, reject) => {
        thread.onmessage = () => resolve(new Int32Array(shared)[0]);
        thread.onerror = e => reject(new Error(`the thread failed: ${e.message}`));
        thread.postMessage(shared);
    }).finally(() => thread.terminate());
}

async function engineNeeds() {
    const result = { sharedArrayBuffer: typeof SharedArrayBuffer === "function" };
    try {
        result.fromThread = await sharedWithThread();
    } catch (e) {
        result.threadError = String(e);
    }
    try {
        await WebAssembly.instantiateStreaming(fetch("empty.wasm"));
        result.wasmStreamed = true;
    } catch (e) {
        result.wasmError = String(e);
    }
    return result;
}

isolation.then(async r => {
    document.getElementById("status").textContent = r.isolated ? "This page is cross-origin isolated." : r.reason;
    const registration = navigator.serviceWorker && await navigator.serviceWorker.getRegistration();
    window.fixture = {
        isolated: r.isolated,
        text: document.getElementById("status").textContent,
        loads,
        controlled: Boolean(navigator.serviceWorker && navigator.serviceWorker.controller),
        registered: Boolean(registration),
        ...(r.isolated ? await engineNeeds() : {}),
    };
});
