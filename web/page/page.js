// The page around the update engine: the desktop's panel as native controls,
// the engine's boxes as dialogs, and the checks that the page can run it at
// all. The engine (updater.js, web/PageBridge.cpp) runs the whole update on
// its worker; this main thread only lists, shows and relays, and never waits.
'use strict';

const element = (id) => document.getElementById(id);

// What the page says when it cannot run the updater (nothing is sent then:
// the engine is not even loaded), when it has ended it, and when it finds
// that a run on it did not end. What it says when it is not cross-origin
// isolated comes from isolation.js, which finds that out.
const notices = {
    noWebMidi: 'This browser has no Web MIDI, so the updater cannot reach the pedal. '
        + 'Open this page in Chrome, Edge or Opera, or in Firefox 108 or later.',
    midiFailed: 'This browser\'s Web MIDI did not start, so the updater cannot reach the pedal: ',
    refused: 'The browser was not allowed to use MIDI devices, so the updater cannot reach the pedal. '
        + 'Allow this page MIDI control (the site settings beside the address), then reload it.',
    ended: 'The updater has ended. You may close this page.',
    unfinished: 'The last update on this page did not finish: the page was closed or left while it ran. '
        + 'The pedal needs a whole update again.',
    // After a kept record's name in the list of kept records.
    unfinishedRecord: ' (did not finish)',
};

// The page's own boxes, shown as the engine's are (titled "ERROR", with
// "OK"); scripts/check-docs finds each in docs/troubleshooting.md.
const boxTexts = {
    anotherPage: 'Another page of this updater is updating a pedal. Let its update end, then try again.',
};

// In the browser's storage for this site: the latest records (as many as the
// engine keeps), and the record of the run underway as far as it has got,
// there only while a run goes: a page that opens and finds it knows the
// run did not end.
const recordsKey = 'updater-records';
const underwayKey = 'updater-run-underway';
// The Web Lock a run holds, shared by every tab of the page on this site.
const runLockName = 'updater-run';
const progressLookMs = 250;
// The record underway is stored every fourth look, once a second.
const looksPerRecordStore = 4;

function say(notice) {
    const box = element('notice');
    box.textContent = notice;
    box.hidden = false;
}

// One dialog at a time, as the desktop's boxes are modal; resolves when it
// is dismissed (the button, or Escape).
const box = {
    show(title, text, button) {
        element('box-title').textContent = title;
        element('box-text').textContent = text;
        element('box-button').textContent = button;
        const dialog = element('box');
        return new Promise((resolve) => {
            dialog.addEventListener('close', () => resolve(), { once: true });
            dialog.showModal();
            element('box-button').focus();
        });
    },
};

// The browser's storage for this site, where a full or refused storage costs
// the kept copy and nothing else.
const storage = {
    read(key, fallback) {
        try {
            const value = JSON.parse(localStorage.getItem(key));
            return value === null ? fallback : value;
        } catch (error) {
            return fallback;
        }
    },
    write(key, value) {
        try {
            localStorage.setItem(key, JSON.stringify(value));
        } catch (error) {
            console.warn('Not kept in this browser:', key, error);
        }
    },
    remove(key) {
        try {
            localStorage.removeItem(key);
        } catch (error) {
            console.warn('Not removed from this browser:', key, error);
        }
    },
};

// A link that saves `text` as the file `name`.
function saveLink(link, name, text) {
    if (link.href.startsWith('blob:'))
        URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    link.download = name;
}

// The records kept in this browser, newest first, each with its link.
const keptRecords = {
    // As many as the engine keeps, set once it is loaded.
    limit: 0,

    all() {
        const kept = storage.read(recordsKey, []);
        return Array.isArray(kept) ? kept.filter((record) => record && typeof record.name === 'string'
            && typeof record.text === 'string') : [];
    },

    add(record) {
        storage.write(recordsKey, [...this.all(), record].slice(-this.limit));
        this.show();
    },

    show() {
        const list = element('kept-list');
        for (const link of list.querySelectorAll('a'))
            URL.revokeObjectURL(link.href);
        list.replaceChildren();
        for (const record of this.all().reverse()) {
            const link = document.createElement('a');
            saveLink(link, record.name, record.text);
            link.textContent = record.name;
            const item = document.createElement('li');
            item.append(link);
            if (record.unfinished)
                item.append(notices.unfinishedRecord);
            list.append(item);
        }
        element('kept').hidden = list.children.length === 0;
    },
};

// A text the engine allocated for the page: read and freed.
function takeEngineText(pointer) {
    const result = engine.UTF8ToString(pointer);
    engine._free(pointer);
    return result;
}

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
    // From "Execute" to the end of the run, its box included.
    busy: false,
    // Called at the end of the run, which lets its Web Lock go.
    runOver: null,
    // Whether this run's record has been kept, and the text last stored as
    // the record underway.
    recordKept: false,
    storedSoFar: null,
    looks: 0,

    controls() {
        return ['input-list', 'output-list', 'rescan', 'execute', 'exit'].map(element);
    },

    fillLists() {
        for (const [id, outputs] of [['input-list', false], ['output-list', true]]) {
            const list = element(id);
            list.replaceChildren();
            // A JSON array: a name may hold a line break and is still one port.
            for (const name of JSON.parse(engine.UTF8ToString(engine._pagePanelDeviceNames(outputs ? 1 : 0))))
                list.add(new Option(name));
            list.selectedIndex = list.options.length > 0 ? 0 : -1;
        }
        this.enableControls();
    },

    // The panel ready for "Execute", which needs a port in each list.
    enableControls() {
        for (const control of this.controls())
            control.disabled = false;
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

    // Four looks a second, and a paint only when the count moved: this
    // thread also carries every send and every reply of the run, and each
    // look that moves the bar costs the browser a frame. Where it draws
    // without the graphics card (a slow machine's, or a headless
    // browser's) a frame holds this thread and the compositor tens of
    // milliseconds while the pedal's acknowledgements wait behind it: at
    // ten looks a second the frames took half of such a machine's
    // processor during the write. Four still move the bar smoothly.
    followProgress() {
        this.showProgress(engine._pagePanelBytesWritten());
        if (++this.looks % looksPerRecordStore === 0)
            this.storeRecordSoFar();
        if (this.running)
            this.progressTimer = setTimeout(() => this.followProgress(), progressLookMs);
    },

    // Web MIDI is not exclusive: a second tab of the page can open the same
    // ports and send into another tab's write. So a run holds the page's Web
    // Lock from "Execute" to its end (which also keeps Chrome from freezing
    // the tab), and "Execute" in a tab while another holds it is refused
    // before any port is opened.
    async execute() {
        if (this.busy)
            return;
        this.busy = true;
        // At once, not once the lock is granted: nothing else may be pressed
        // in between.
        for (const control of this.controls())
            control.disabled = true;
        try {
            // Every browser that gives the page shared memory has Web Locks;
            // one without them runs unguarded rather than refuse every update,
            // and a second tab is then the owner's to avoid.
            if (!('locks' in navigator)) {
                await this.run();
                return;
            }
            await navigator.locks.request(runLockName, { ifAvailable: true }, async (lock) => {
                if (lock !== null) {
                    await this.run();
                    return;
                }
                await box.show(panelText('errorBoxTitle'), boxTexts.anotherPage, panelText('boxButton'));
                this.enableControls();
                element('execute').focus();
            });
        } finally {
            this.busy = false;
        }
    },

    // Resolves when the run has ended, or once its refusal is dismissed.
    async run() {
        const inputIndex = element('input-list').selectedIndex;
        const outputIndex = element('output-list').selectedIndex;
        const refusal = engine.UTF8ToString(engine._pagePanelExecute(inputIndex, outputIndex));
        if (refusal !== '') {
            await box.show(panelText('errorBoxTitle'), refusal, panelText('boxButton'));
            this.enableControls();
            element('execute').focus();
            return;
        }
        element('record').hidden = true;
        this.running = true;
        this.shown = -1;
        this.recordKept = false;
        this.storedSoFar = null;
        this.storeRecordSoFar();
        pageMidi.timing.clear();
        window.addEventListener('beforeunload', warnBeforeLeaving);
        const over = new Promise((resolve) => { this.runOver = resolve; });
        this.followProgress();
        await over;
    },

    // The record of the run underway, as far as it has got, into the
    // browser's storage: what a page opened after this one was closed
    // mid-run finds. Until the run's own record is kept.
    storeRecordSoFar() {
        if (!this.running || this.recordKept)
            return;
        const text = engine.UTF8ToString(engine._pagePanelRecordSoFar());
        if (text === this.storedSoFar)
            return;
        this.storedSoFar = text;
        storage.write(underwayKey, { name: engine.UTF8ToString(engine._pagePanelRecordNameUnderway()), text });
    },

    exit() {
        engine._pagePanelExit();
        for (const control of this.controls())
            control.disabled = true;
        say(notices.ended);
    },

    // Called by the engine's worker through the main thread's queue.
    showEngineBox(title, message, button) {
        box.show(takeEngineText(title), takeEngineText(message), takeEngineText(button))
            .then(() => engine._pagePanelBoxDismissed());
    },

    // Called by the engine as soon as it has written a run's record, before
    // the run's box: kept and offered, and the run no longer underway.
    keepRecord(name, text) {
        const record = { name: takeEngineText(name), text: takeEngineText(text) };
        this.recordKept = true;
        storage.remove(underwayKey);
        keptRecords.add(record);
        saveLink(element('record-link'), record.name, record.text);
        element('record').hidden = false;
    },

    runEnded(outcome, written) {
        this.running = false;
        clearTimeout(this.progressTimer);
        this.showProgress(written);
        storage.remove(underwayKey);
        window.removeEventListener('beforeunload', warnBeforeLeaving);
        // Whatever the ending, "Exit" alone comes back, as on the desktop.
        element('exit').disabled = false;
        element('exit').focus();
        if (this.runOver !== null)
            this.runOver();
        this.runOver = null;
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

// A hidden tab loses its wake lock; it is asked for again when shown. A tab
// hidden or left may not come back: the record underway is stored then.
document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && pagePanel.screenWanted)
        pagePanel.requestScreen();
    if (document.visibilityState === 'hidden' && engine !== null)
        pagePanel.storeRecordSoFar();
});
window.addEventListener('pagehide', () => {
    if (engine !== null)
        pagePanel.storeRecordSoFar();
});

// A run's record underway, found when the page opens, is of a run that did not
// end: its page was closed or left while it ran (one that ends takes it away).
// It joins the kept records and the page says so. While another tab of the
// page holds the run's lock the run is still going there, and is left alone;
// without Web Locks the record is taken as found.
async function takeUnfinishedRun() {
    const take = () => {
        const record = storage.read(underwayKey, null);
        if (record === null || typeof record.name !== 'string' || typeof record.text !== 'string')
            return;
        storage.remove(underwayKey);
        keptRecords.add({ name: record.name, text: record.text, unfinished: true });
        element('unfinished-text').textContent = notices.unfinished;
        saveLink(element('unfinished-link'), record.name, record.text);
        element('unfinished').hidden = false;
    };
    if (!('locks' in navigator)) {
        take();
        return;
    }
    await navigator.locks.request(runLockName, { ifAvailable: true }, (lock) => {
        if (lock !== null)
            take();
    });
}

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
// Each is asked of the server, never taken from the browser's cache alone:
// a cached image from an earlier release fails the new engine's digests.
async function fetchImages() {
    engine.FS.mkdirTree('/Resources');
    for (let index = 0; ; ++index) {
        const name = engine.UTF8ToString(engine._pagePanelImageFile(index));
        if (name === '')
            break;
        const response = await fetch(name, { cache: 'no-cache' }).catch(() => null);
        if (response === null || !response.ok)
            continue;
        engine.FS.writeFile('/Resources/' + name, new Uint8Array(await response.arrayBuffer()));
    }
}

async function start() {
    // isolation.js answers once the page is isolated, or once nothing can
    // make it so, with the words for it; while its one reload is on the way
    // it does not answer.
    if (!window.isolation)
        throw new Error('isolation.js did not load');
    const isolation = await window.isolation;
    if (!isolation.isolated) {
        say(isolation.reason);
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
    keptRecords.limit = engine._pagePanelRecordsKept();
    keptRecords.show();
    await takeUnfinishedRun();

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
