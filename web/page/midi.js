// The page's half of the engine's MIDI system (web/WebMidiSystem.cpp): Web
// MIDI exists only on the page's main thread, so the engine's calls come here,
// proxied from its worker, and the inputs' messages go from here into the
// engine. Ports are known to the engine by number; the lists are the ports
// connected now, in the browser's order, as "Rescan Device" shows them.
'use strict';

const pageMidi = {
    access: null,
    // What send() answers for a port that has gone since it was opened.
    portGone: Symbol('port gone'),
    inputs: new Map(),  // number the engine gave -> MIDIInput
    outputs: new Map(), // number given here -> { port, gone }
    lastOutput: 0,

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
        return this.connected(outputs ? this.access.outputs : this.access.inputs).map((port) => port.name);
    },

    openInput(index, number) {
        const port = this.connected(this.access.inputs)[index];
        if (port === undefined)
            return false;
        // Setting the handler opens the port.
        port.onmidimessage = (event) => this.deliver(number, event);
        this.inputs.set(number, port);
        return true;
    },

    deliver(number, event) {
        const bytes = event.data;
        const pointer = Module._malloc(bytes.length);
        Module.HEAPU8.set(bytes, pointer);
        Module._webMidiInput(number, pointer, bytes.length, event.timeStamp);
        Module._free(pointer);
    },

    closeInput(number) {
        const port = this.inputs.get(number);
        if (port === undefined)
            return;
        port.onmidimessage = null;
        this.inputs.delete(number);
        port.close();
    },

    openOutput(index) {
        const port = this.connected(this.access.outputs)[index];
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

    closeOutput(number) {
        const entry = this.outputs.get(number);
        if (entry === undefined)
            return;
        this.outputs.delete(number);
        entry.port.close();
    },
};
