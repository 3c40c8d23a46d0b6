// The isolation fixture's thread: writes into the buffer it is given.
"use strict";

onmessage = e => {
    Atomics.store(new Int32Array(e.data), 0, 42);
    postMessage("stored");
};
