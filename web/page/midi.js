// The page's half of the engine's MIDI system (web/WebMidiSystem.cpp): Web
// MIDI exists only on the page's main thread, so the engine's calls come here,
// proxied from its worker, and the inputs' messages go from here into the
// engine. Ports are known to the engine by number. The lists are the ports
// connected when they were last listed, in the browser's order, as the panel
// shows them; an index opens the port the user saw there, and one that has
// gone since is refused rather than taken for whichever port is now there.
'use strict';

const pageMidi = {
    access: null,
    // What send() answers for a port that has gone since it was opened.
    portGone: Symbol('port gone'),
    inputs: new Map(),  // number the engine gave -> MIDIInput
    outputs: new Map(), // number given here -> { port, gone }
    lastOutput: 0,
    listed: { inputs: [], outputs: [] },
    deliveryChannel: null,

    // Where a run's time goes on this thread, for whoever measures the page
    // (milliseconds): how long each reply waited here after the browser
    // received it, and how long from a reply's delivery to the engine's next
    // send reaching this thread (the worker's poll and the hop back here).
    timing: {
        replyWaits: [],
        sendAfterReply: [],
        lastReplyAt: null,
        clear() {
            this.replyWaits = [];
            this.sendAfterReply = [];
            this.lastReplyAt = null;
        },
        // Bounded: a run has about a thousand messages each way.
        note(list, ms) {
            if (list.length < 100000)
                list.push(ms);
        },
        summary() {
            const figures = (list) => {
                const sorted = [...list].sort((a, b) => a - b);
                const at = (q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : 0;
                return { count: list.length, median: at(0.5), p90: at(0.9), max: at(1),
                         total: list.reduce((a, b) => a + b, 0) };
            };
            return { replyWaits: figures(this.replyWaits), sendAfterReply: figures(this.sendAfterReply) };
        },
    },

    begin(access) {
        this.access = access;
        // An unplugged pedal's output stays failed, as on the desktop, even
        // when it comes back: a run does not go on over a port that went.
        access.addEventListener('statechange', (event) => {
            if (event.port.type !== 'output' || event.port.state !== 'disconnected')
                return;
            for (const entry of this.outputs.values())
                if (entry.port === event.port)
                    entry.gone = true;
        });
    },

    connected(ports) {
        return [...ports.values()].filter((port) => port.state === 'connected');
    },

    names(outputs) {
        if (this.access === null)
            return [];
        const ports = this.connected(outputs ? this.access.outputs : this.access.inputs);
        this.listed[outputs ? 'outputs' : 'inputs'] = ports;
        return ports.map((port) => port.name);
    },

    // The port listed at `index`, while it is still connected.
    listedPort(outputs, index) {
        const port = this.listed[outputs ? 'outputs' : 'inputs'][index];
        return port !== undefined && port.state === 'connected' ? port : undefined;
    },

    openInput(index, number) {
        const port = this.listedPort(false, index);
        if (port === undefined)
            return false;
        // Setting the handler opens the port.
        port.onmidimessage = (event) => this.deliver(number, event);
        this.inputs.set(number, port);
        return true;
    },

    deliver(number, event) {
        const now = performance.now();
        this.timing.note(this.timing.replyWaits, now - event.timeStamp);
        this.timing.lastReplyAt = now;
        const bytes = event.data;
        const pointer = this.replyBuffer(bytes.length);
        if (pointer === 0)
            return;
        Module.HEAPU8.set(bytes, pointer);
        Module._webMidiInput(number, pointer, bytes.length, event.timeStamp);
    },

    // One buffer in the engine's memory for every message an input hands
    // over (the engine copies it before deliver returns), grown for a longer
    // one: no allocation per reply on this thread, which carries the run.
    inputBuffer: { pointer: 0, size: 0 },
    replyBuffer(length) {
        const buffer = this.inputBuffer;
        if (length > buffer.size) {
            const size = Math.max(512, length);
            const pointer = Module._malloc(size);
            if (pointer === 0)
                return 0;
            if (buffer.pointer !== 0)
                Module._free(buffer.pointer);
            buffer.pointer = pointer;
            buffer.size = size;
        }
        return buffer.pointer;
    },

    closeInput(number) {
        const port = this.inputs.get(number);
        if (port === undefined)
            return;
        port.onmidimessage = null;
        this.inputs.delete(number);
        port.close();
    },

    // The longest message the output's MIDI system delivers whole, 0 for no
    // limit. Chromium's on Linux and ChromeOS (it names ALSA in the port's
    // version) hands a System Exclusive message to the kernel's sequencer in
    // pieces of 256 bytes, each put at once into the sound card's output
    // buffer of 4,096 bytes, which drops without a word what finds no room
    // when the pieces come faster than the card drains: a 4,700-byte code
    // packet then arrives cut. CoreMIDI and Windows take it whole.
    largestWholeMessage(number) {
        const entry = this.outputs.get(number);
        return entry !== undefined && /ALSA library version/.test(String(entry.port.version || '')) ? 4096 : 0;
    },

    openOutput(index) {
        const port = this.listedPort(true, index);
        if (port === undefined)
            return 0;
        const number = ++this.lastOutput;
        this.outputs.set(number, { port, gone: false });
        return number;
    },

    // null when the browser took the whole message; portGone; or the
    // browser's words for why it would not.
    send(number, bytes) {
        const entry = this.outputs.get(number);
        if (entry === undefined || entry.gone || entry.port.state === 'disconnected')
            return this.portGone;
        try {
            entry.port.send(bytes);
            return null;
        } catch (error) {
            return String(error && error.message ? error.message : error);
        }
    },

    // The engine's own calls (web/WebMidiSystem.cpp), on the main thread:
    // texts go back as UTF-8 that the engine frees.
    engineText(text) {
        const size = Module.lengthBytesUTF8(text) + 1;
        const pointer = Module._malloc(size);
        Module.stringToUTF8(text, pointer, size);
        return pointer;
    },

    // As a JSON array: a port's name may hold a line break, or any other
    // character, and stays one name.
    namesForEngine(outputs) {
        return this.engineText(JSON.stringify(this.names(outputs !== 0)));
    },

    sendFromEngine(number, pointer, length) {
        if (this.timing.lastReplyAt !== null) {
            this.timing.note(this.timing.sendAfterReply, performance.now() - this.timing.lastReplyAt);
            this.timing.lastReplyAt = null;
        }
        // A copy: the browser takes no view of the engine's shared memory.
        const outcome = this.send(number, Module.HEAPU8.slice(pointer, pointer + length));
        if (outcome === null)
            return 0;
        if (outcome === this.portGone)
            return -1;
        return this.engineText(outcome);
    },

    // The engine's calls that its worker waits for without blocking this
    // thread (MainThreadCall in web/WebMidiSystem.cpp): an Int32 state at
    // `call` (0 queued, 1 taken, 2 done, 3 given up), the answer after it.
    // A call the worker gave up before this thread took it is only freed.
    takeCall(call) {
        if (Atomics.compareExchange(Module.HEAP32, call >> 2, 0, 1) === 0)
            return true;
        Module._free(call);
        return false;
    },

    finishCall(call, answer) {
        Module.HEAP32[(call >> 2) + 1] = answer;
        if (Atomics.compareExchange(Module.HEAP32, call >> 2, 1, 2) === 1)
            Atomics.notify(Module.HEAP32, call >> 2);
        else
            Module._free(call);
    },

    // A send: the message leaves only if the worker still waits for it.
    sendForEngine(number, pointer, length, call) {
        if (this.takeCall(call))
            this.finishCall(call, this.sendFromEngine(number, pointer, length));
    },

    // Answered from a task queued now, behind every MIDI message the browser
    // has queued for this thread so far: once it runs, those have been
    // delivered, however long the browser held this thread.
    confirmDelivered(call) {
        if (!this.takeCall(call))
            return;
        if (this.deliveryChannel === null) {
            this.deliveryChannel = new MessageChannel();
            this.deliveryChannel.port1.onmessage = (event) => this.finishCall(event.data, 0);
        }
        this.deliveryChannel.port2.postMessage(call);
    },

    outputVersionForEngine(index) {
        const port = this.listed.outputs[index];
        return this.engineText(port === undefined ? '' : String(port.version || ''));
    },

    browserForEngine() {
        return this.engineText(navigator.userAgent);
    },

    closeOutput(number) {
        const entry = this.outputs.get(number);
        if (entry === undefined)
            return;
        this.outputs.delete(number);
        entry.port.close();
    },
};
