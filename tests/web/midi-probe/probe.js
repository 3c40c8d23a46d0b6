// The browser rig's probe page: what the updater's page will rely on, and
// nothing of the updater itself. It asks for MIDI access as soon as it
// loads, as the updater's page will, and leaves every send to the driver
// (scripts/guest/browser.py), which calls window.probe through WebDriver.
"use strict";

const isolation = document.getElementById("isolation");
isolation.textContent = crossOriginIsolated
    ? "This page is cross-origin isolated: the engine's threads can start."
    : "This page is not cross-origin isolated: the engine's threads cannot start. The server must send "
          + "Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp.";

function portList(map) {
    return Array.from(map.values(), p => ({ id: p.id, name: p.name, manufacturer: p.manufacturer, state: p.state }));
}

// performance.now() counts from the navigation's start: the figure the
// driver prints for "page open to ports listed".
const access = navigator.requestMIDIAccess
    ? navigator.requestMIDIAccess({ sysex: true }).then(
          a => ({ access: a, at: performance.now() }),
          e => ({ error: e.name, message: e.message, at: performance.now() }))
    : Promise.resolve({ error: "NoWebMIDI", message: "navigator.requestMIDIAccess is undefined", at: 0 });

access.then(r => {
    const midi = document.getElementById("midi");
    if (r.error) {
        midi.textContent = `No MIDI access: ${r.error}: ${r.message}`;
        return;
    }
    midi.textContent = `MIDI access after ${r.at.toFixed(0)} ms, System Exclusive ${r.access.sysexEnabled ? "on" : "off"}.`;
    document.getElementById("ports").textContent = [
        ...portList(r.access.inputs).map(p => `input  ${p.name}`),
        ...portList(r.access.outputs).map(p => `output ${p.name}`),
    ].join("\n");
});

function byName(map, name) {
    return Array.from(map.values()).find(p => p.name === name);
}

window.probe = {
    isolated: crossOriginIsolated,
    isolationText: isolation.textContent,

    // The access's outcome and the ports it lists.
    async ports() {
        const r = await access;
        if (r.error)
            return { error: r.error, message: r.message, at: r.at };
        return { at: r.at, sysexEnabled: r.access.sysexEnabled, inputs: portList(r.access.inputs),
                 outputs: portList(r.access.outputs) };
    },

    // Sends `request` to the output named and waits for the first universal
    // identity reply (F0 7E dd 06 02 ...) on the input named. Both ports are
    // opened first: a message that comes while an input is still opening is
    // not delivered.
    async identity(inputName, outputName, request, timeoutMs) {
        const { access: a } = await access;
        const input = byName(a.inputs, inputName), output = byName(a.outputs, outputName);
        if (!input || !output)
            return { error: `no port named "${!input ? inputName : outputName}"` };
        await input.open();
        await output.open();
        const others = [];
        return new Promise(resolve => {
            const timer = setTimeout(() => {
                input.onmidimessage = null;
                resolve({ error: `no identity reply within ${timeoutMs} ms`, others });
            }, timeoutMs);
            let sent;
            input.onmidimessage = e => {
                const d = e.data;
                if (d.length >= 6 && d[0] === 0xF0 && d[1] === 0x7E && d[3] === 0x06 && d[4] === 0x02) {
                    clearTimeout(timer);
                    input.onmidimessage = null;
                    resolve({ reply: Array.from(d), ms: performance.now() - sent, others });
                } else {
                    others.push(Array.from(d.slice(0, 8)));
                }
            };
            sent = performance.now();
            output.send(request);
        });
    },

    // One message, handed to the output whole: Web MIDI cuts it for the
    // sequencer itself.
    async send(outputName, bytes) {
        const { access: a } = await access;
        const output = byName(a.outputs, outputName);
        if (!output)
            return { error: `no port named "${outputName}"` };
        await output.open();
        output.send(bytes);
        return { sent: bytes.length };
    },
};
