// The page around the update engine: the desktop's panel as native controls,
// the engine's boxes as dialogs, and the checks that the page can run it at
// all. The engine (updater.js, web/PageBridge.cpp) runs the whole update on
// its worker; this main thread only lists, shows and relays, and never waits.
'use strict';

const element = (id) => document.getElementById(id);

// What the page says when it cannot run the updater. Nothing is sent then:
// the engine is not even loaded.
const notices = {
    notIsolated: 'This page was not served cross-origin isolated, so the updater cannot run in it. '
        + 'It must be served with the headers Cross-Origin-Opener-Policy: same-origin and '
        + 'Cross-Origin-Embedder-Policy: require-corp.',
    noWebMidi: 'This browser has no Web MIDI, so the updater cannot reach the pedal. '
        + 'Open this page in Chrome or Edge.',
    midiFailed: 'This browser\'s Web MIDI did not start, so the updater cannot reach the pedal: ',
    refused: 'The browser was not allowed to use MIDI devices, so the updater cannot reach the pedal. '
        + 'Allow this page MIDI control (the site settings beside the address), then reload it.',
    ended: 'The updater has ended. You may close this page.',
};

const recordsKey = 'updater-records';
const progressLookMs = 100;

function say(notice) {
    const box = element('notice');
    box.textContent = notice;
    box.hidden = false;
}

// One dialog at a time, as the desktop's boxes are modal; resolves when it
// is dismissed (the button, or Escape).
const box = {
    open: false,
    show(title, text, button) {
        element('box-title').textContent = title;
        element('box-text').textContent = text;
        element('box-button').textContent = button;
        const dialog = element('box');
        this.open = true;
        return new Promise((resolve) => {
            dialog.addEventListener('close', () => {
                this.open = false;
                resolve();
            }, { once: true });
            dialog.showModal();
            element('box-button').focus();
        });
    },
    close() {
        if (this.open)
            element('box').close();
    },
};

// The engine's exports, once loaded.
let engine = null;

function panelText(name) {
    const size = engine.lengthBytesUTF8(name) + 1;
    const pointer = engine._malloc(size);
    engine.stringToUTF8(name, pointer, size);
    const result = engine.UTF8ToString(engine._pagePanelText(pointer));
    engine._free(pointer);
    return result;
}

const formatCounter = (format, written, total) =>
    format.replace('%d', String(written)).replace('%d', String(total));

const pagePanel = {
    total: 0,
    counterFormat: '',
    running: false,
    progressTimer: 0,
    shown: -1,
    wakeLock: null,

    controls() {
        return ['input-list', 'output-list', 'rescan', 'execute', 'exit'].map(element);
    },

    fillLists() {
        for (const [id, outputs] of [['input-list', false], ['output-list', true]]) {
            const list = element(id);
            list.replaceChildren();
            const names = engine.UTF8ToString(engine._pagePanelDeviceNames(outputs ? 1 : 0));
            for (const name of names === '' ? [] : names.split('\n'))
                list.add(new Option(name));
            list.selectedIndex = list.options.length > 0 ? 0 : -1;
        }
        element('execute').disabled =
            element('input-list').options.length === 0 || element('output-list').options.length === 0;
    },

    showProgress(written) {
        if (written === this.shown)
            return;
        this.shown = written;
        element('progress').value = written;
        element('counter').value = formatCounter(this.counterFormat, written, this.total);
    },

    // Ten looks a second, as the desktop's bar repaints, and a paint only
    // when the count moved: this thread also carries every send and every
    // reply of the run, and a frame drawn each vsync (on a slow machine
    // tens of milliseconds of work) kept the pedal's acknowledgements
    // waiting behind it.
    followProgress() {
        this.showProgress(engine._pagePanelBytesWritten());
        if (this.running)
            this.progressTimer = setTimeout(() => this.followProgress(), progressLookMs);
    },

    async execute() {
        const inputIndex = element('input-list').selectedIndex;
        const outputIndex = element('output-list').selectedIndex;
        const refusal = engine.UTF8ToString(engine._pagePanelExecute(inputIndex, outputIndex));
        if (refusal !== '') {
            await box.show(panelText('errorBoxTitle'), refusal, panelText('boxButton'));
            return;
        }
        for (const control of this.controls())
            control.disabled = true;
        element('record').hidden = true;
        this.running = true;
        this.shown = -1;
        pageMidi.timing.clear();
        window.addEventListener('beforeunload', warnBeforeLeaving);
        this.followProgress();
    },

    exit() {
        engine._pagePanelExit();
        for (const control of this.controls())
            control.disabled = true;
        say(notices.ended);
    },

    // Called by the engine's worker through the main thread's queue.
    showEngineBox(title, message, button) {
        const take = (pointer) => {
            const result = engine.UTF8ToString(pointer);
            engine._free(pointer);
            return result;
        };
        box.show(take(title), take(message), take(button)).then(() => engine._pagePanelBoxDismissed());
    },

    closeEngineBox() {
        box.close();
    },

    runEnded(outcome, written) {
        this.running = false;
        clearTimeout(this.progressTimer);
        this.showProgress(written);
        window.removeEventListener('beforeunload', warnBeforeLeaving);
        // Whatever the ending, "Exit" alone comes back, as on the desktop.
        element('exit').disabled = false;
        element('exit').focus();
        this.offerRecord();
    },

    offerRecord() {
        const record = engine.UTF8ToString(engine._pagePanelRecordText());
        if (record === '')
            return;
        const name = engine.UTF8ToString(engine._pagePanelRecordName());
        const link = element('record-link');
        if (link.href.startsWith('blob:'))
            URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(new Blob([record], { type: 'text/plain' }));
        link.download = name;
        element('record').hidden = false;
        try {
            const kept = JSON.parse(localStorage.getItem(recordsKey) || '[]');
            kept.push({ name, text: record });
            localStorage.setItem(recordsKey, JSON.stringify(kept.slice(-engine._pagePanelRecordsKept())));
        } catch (error) {
            // A full or refused storage costs the kept copy, not the run.
            console.warn('The run record was not kept in this browser:', error);
        }
    },

    // The engine's machine hold: the screen kept on during a run.
    holdScreen() {
        if (!('wakeLock' in navigator))
            return false;
        this.screenWanted = true;
        this.requestScreen();
        return true;
    },

    requestScreen() {
        navigator.wakeLock.request('screen').then((lock) => {
            this.wakeLock = lock;
            if (!this.screenWanted)
                lock.release();
        }).catch((error) => console.warn('No screen wake lock:', error));
    },

    releaseScreen() {
        this.screenWanted = false;
        if (this.wakeLock !== null)
            this.wakeLock.release();
        this.wakeLock = null;
    },
};

function warnBeforeLeaving(event) {
    event.preventDefault();
    event.returnValue = '';
}

// A hidden tab loses its wake lock; it is asked for again when shown.
document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && pagePanel.screenWanted)
        pagePanel.requestScreen();
});

function loadEngine() {
    return new Promise((resolve, reject) => {
        window.Module = {
            onRuntimeInitialized() { resolve(window.Module); },
            onAbort(what) { reject(new Error(String(what))); },
        };
        const script = document.createElement('script');
        script.src = 'updater.js';
        script.onerror = () => reject(new Error('updater.js did not load'));
        document.head.append(script);
    });
}

// The images beside the page, into /Resources where the engine looks. One
// that cannot be fetched is left out: the engine then says it is missing.
async function fetchImages() {
    engine.FS.mkdirTree('/Resources');
    for (let index = 0; ; ++index) {
        const name = engine.UTF8ToString(engine._pagePanelImageFile(index));
        if (name === '')
            break;
        const response = await fetch(name).catch(() => null);
        if (response === null || !response.ok)
            continue;
        engine.FS.writeFile('/Resources/' + name, new Uint8Array(await response.arrayBuffer()));
    }
}

async function start() {
    // isolation.js answers once the page is isolated, or once nothing can
    // make it so; while its one reload is on the way it does not answer.
    const isolation = window.isolation
        ? await window.isolation
        : { isolated: window.crossOriginIsolated, reason: notices.notIsolated };
    if (!isolation.isolated || !window.crossOriginIsolated) {
        say(isolation.reason || notices.notIsolated);
        return;
    }
    if (typeof navigator.requestMIDIAccess !== 'function') {
        say(notices.noWebMidi);
        return;
    }

    let access;
    try {
        access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (error) {
        if (error && (error.name === 'NotAllowedError' || error.name === 'SecurityError'))
            say(notices.refused);
        else
            say(notices.midiFailed + String(error && error.message ? error.message : error));
        return;
    }
    pageMidi.begin(access);

    engine = await loadEngine();
    document.title = panelText('windowTitle');
    element('title').textContent = document.title;
    for (const [id, name] of [['input-label', 'inputLabel'], ['output-label', 'outputLabel'],
        ['rescan', 'rescanButton'], ['execute', 'executeButton'], ['exit', 'exitButton']])
        element(id).textContent = panelText(name);
    element('input-list').setAttribute('aria-label', panelText('inputTitle'));
    element('output-list').setAttribute('aria-label', panelText('outputTitle'));
    element('progress').setAttribute('aria-label', panelText('progressTitle'));
    pagePanel.counterFormat = panelText('counterFormat');

    await fetchImages();
    const problems = engine._pagePanelCreate();
    pagePanel.total = engine._pagePanelTotalBytes();
    element('progress').max = Math.max(pagePanel.total, 1);
    pagePanel.showProgress(0);

    // A box for each image that failed, before the panel is shown, as the
    // desktop shows them before its window.
    for (let index = 0; index < problems; ++index)
        await box.show(panelText('errorBoxTitle'), engine.UTF8ToString(engine._pagePanelImageProblem(index)),
            panelText('boxButton'));

    pagePanel.fillLists();
    element('rescan').addEventListener('click', () => pagePanel.fillLists());
    element('execute').addEventListener('click', () => pagePanel.execute());
    element('exit').addEventListener('click', () => pagePanel.exit());
    element('panel').addEventListener('submit', (event) => event.preventDefault());
    element('panel').hidden = false;
    element('input-list').focus();
}

start().catch((error) => say('The updater did not start: ' + String(error && error.message ? error.message : error)));
