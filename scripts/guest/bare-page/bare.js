// The browser's own cost of an update, for the guest's web scenarios to set
// the updater's page against: plain JavaScript on the page's main thread, no
// WebAssembly, no worker, nothing drawn. It sends the messages of a capture
// (what the updater's page sends in a run without resends) one at a time,
// each from the handler of the pedal's reply to the one before, as fast as
// the browser and the pedal allow. A reply that does not come brings the
// message again (a code packet after a second, as the updater does; any
// other message after half a minute, the pedal's erase being slow).
'use strict';

const bare = {
    // Splits a capture into its System Exclusive messages.
    messages(bytes) {
        const found = [];
        let start = -1;
        for (let i = 0; i < bytes.length; ++i) {
            if (bytes[i] === 0xF0)
                start = i;
            else if (bytes[i] === 0xF7 && start >= 0) {
                found.push(bytes.slice(start, i + 1));
                start = -1;
            }
        }
        return found;
    },

    // The run over the port of that name both ways: its milliseconds from
    // the first send to the last reply, its messages and resends.
    async run(portName, captureUrl) {
        const capture = new Uint8Array(await (await fetch(captureUrl)).arrayBuffer());
        const messages = this.messages(capture);
        const access = await navigator.requestMIDIAccess({ sysex: true });
        const find = (ports) => [...ports.values()].find((p) => p.name === portName && p.state === 'connected');
        const input = find(access.inputs), output = find(access.outputs);
        if (!input || !output || messages.length === 0)
            return { error: `no port "${portName}" both ways, or no messages (${messages.length})` };
        let next = 0, resends = 0, timer = null;
        const started = performance.now();
        return new Promise((resolve) => {
            const send = () => {
                output.send(messages[next]);
                clearTimeout(timer);
                timer = setTimeout(() => { ++resends; send(); }, messages[next].length >= 1024 ? 1000 : 30000);
            };
            input.onmidimessage = (event) => {
                if (event.data[0] !== 0xF0)
                    return;
                clearTimeout(timer);
                if (++next < messages.length)
                    return send();
                input.onmidimessage = null;
                resolve({ ms: performance.now() - started, messages: messages.length, resends });
            };
            send();
        });
    },
};
