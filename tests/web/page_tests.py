"""The web page (build-web/page) in headless Chromium, served by a small
server of the tests' own that sends, or leaves out, the two headers that make
the page cross-origin isolated.

Where the browser's own Web MIDI cannot be used (this kind of host has no ALSA
sequencer, or no device is wanted), a MIDI access of the test's own is put in
the page before its scripts run: ports with names, whose sends are recorded.
The expected words are read from the product's own headers, not from the
page, so a page that says something else fails.

Run by scripts/test-web-page; the build folder is $UPDATER_WEB_BUILD_DIR or
build-web.
"""

import functools
import http.server
import json
import os
import re
import shutil
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("UPDATER_WEB_BUILD_DIR", os.path.join(ROOT, "build-web"))
PAGE = os.path.join(BUILD, "page")
# The same page over the virtual pedal (tests/web/PageMidiVirtualPedal.cpp).
PEDAL_PAGE = os.path.join(BUILD, "page-virtual-pedal")
SHOTS = os.environ.get("UPDATER_PAGE_SHOTS", os.path.join(BUILD, "page-tests"))
WAIT_SECONDS = 20


def header_constants(relative_path):
    """The `constexpr const char* name = "text";` constants of a header."""
    with open(os.path.join(ROOT, relative_path), encoding="utf-8") as header:
        text = header.read()
    return dict(re.findall(r'constexpr const char\* (\w+) = "([^"]*)";', text))


PANEL = header_constants("ui/PanelTexts.h")
STEPS = header_constants("update/StepResults.h")


def identity_refused_text():
    """The identity step's box for a model that is not accepted."""
    with open(os.path.join(ROOT, "update/StepResults.h"), encoding="utf-8") as header:
        return re.search(r'\{ Step::identity, "[^"]*", "([^"]*)"', header.read()).group(1)


def image_texts():
    """Each image's file name and its box texts, from firmware/ImageTexts.h."""
    with open(os.path.join(ROOT, "firmware/ImageTexts.h"), encoding="utf-8") as header:
        text = header.read()
    rows = re.findall(r'\{ "(\w+)", "([^"]*)", "([^"]*)", "([^"]*)" \}', text)
    return {name + ".BIN": {"missing": missing, "invalid": invalid} for name, missing, _, invalid in rows}


IMAGES = image_texts()


def page_texts(table):
    """The entries of `const <table> = { name: 'text' + 'text', ... };` in
    web/page/page.js: the page's own words, written there once."""
    with open(os.path.join(ROOT, "web/page/page.js"), encoding="utf-8") as source:
        block = re.search(r"const %s = \{(.*?)\n\};" % table, source.read(), re.S).group(1)
    string = r"'((?:[^'\\]|\\.)*)'"
    entries = re.findall(r"(\w+):\s*((?:'(?:[^'\\]|\\.)*'\s*\+?\s*)+),", block)
    return {name: "".join(re.sub(r"\\(.)", r"\1", part) for part in re.findall(string, value))
            for name, value in entries}


PAGE_BOXES = page_texts("boxTexts")
PAGE_NOTICES = page_texts("notices")
RECORD = header_constants("update/RunRecordFormat.h")

# A MIDI access of the test's own, put in the page before its scripts: the
# ports named in `config`, every send recorded in window.fakeMidiSent; with
# `sendError`, every send throws that error after it is recorded; with
# `reply`, the first send is answered with those bytes on the first input;
# with `goneAfterFirstSend`, the first output is unplugged just before that
# answer. window.fakeMidiUnplug(index) unplugs an output at any time.
FAKE_MIDI = """
(() => {
  const config = %s;
  const sent = window.fakeMidiSent = [];
  window.fakeMidiAsked = 0;
  class Port extends EventTarget {
    constructor(type, name, id) {
      super();
      Object.assign(this, { type, name, id, manufacturer: 'test', version: config.version || '1',
                            state: 'connected', connection: 'closed', onmidimessage: null });
    }
    open() { this.connection = 'open'; return Promise.resolve(this); }
    close() { this.connection = 'closed'; return Promise.resolve(this); }
  }
  class Output extends Port {
    send(data) {
      sent.push(Array.from(data));
      if (window.fakePedal)
        window.fakePedal(Array.from(data), [...window.fakeMidiAccess.inputs.values()][0]);
      if (config.reply && sent.length === 1) {
        const input = [...window.fakeMidiAccess.inputs.values()][0];
        setTimeout(() => {
          if (config.goneAfterFirstSend)
            window.fakeMidiUnplug(0);
          if (input.onmidimessage)
            input.onmidimessage({ data: new Uint8Array(config.reply), timeStamp: performance.now() });
        }, 0);
      }
      if (config.sendError)
        throw new DOMException(config.sendError, 'InvalidStateError');
    }
  }
  const ports = (type, names, make) => new Map(names.map((name, i) => [type + i, make(type, name, type + i)]));
  navigator.requestMIDIAccess = async (options) => {
    ++window.fakeMidiAsked;
    const access = new EventTarget();
    access.sysexEnabled = !!(options && options.sysex);
    access.inputs = ports('input', config.inputs, (t, n, i) => new Port(t, n, i));
    access.outputs = ports('output', config.outputs, (t, n, i) => new Output(t, n, i));
    window.fakeMidiAccess = access;
    window.fakeMidiUnplug = (index) => {
      const port = [...access.outputs.values()][index];
      port.state = 'disconnected';
      const event = new Event('statechange');
      event.port = port;
      access.dispatchEvent(event);
    };
    return access;
  };
})();
"""

# A pedal of the test's own behind FAKE_MIDI's first ports, answering on the
# page's main thread, as the browser delivers a real pedal's replies: each
# message answered in order (the identity request with `identity`, every
# other with success) once it has crossed a link of `bytesPerMs` (ten times a
# full-speed USB-MIDI link's 48, so that a whole update takes seconds),
# later by its fault's `lateMs`; a `lost` message is not
# acted on and gets no answer; after delivering an answer with `holdMs`, the
# main thread is held that long. window.pedalLog.accepted: the indices into
# window.fakeMidiSent of the messages the pedal acted on.
FAKE_PEDAL = """
(() => {
  const config = %s;
  const log = window.pedalLog = { received: 0, accepted: [], holds: 0 };
  let lastDue = 0, linkFree = 0;
  const answers = [];
  window.fakePedal = (data, input) => {
    const number = ++log.received;
    const fault = config.faults[number] || {};
    if (fault.lost)
      return;
    log.accepted.push(number - 1);
    const reply = data[1] === 0x7E ? config.identity : [0xF0, config.manufacturer, 0x00, config.model, 0x00, 0x00, 0xF7];
    // Each message arrives once the link has carried the ones before it;
    // answered in order: each timer hands on the oldest answer waiting,
    // whichever timer the browser runs first.
    const now = performance.now();
    linkFree = Math.max(now, linkFree) + data.length / config.bytesPerMs;
    const due = Math.max(linkFree + (fault.lateMs || 0), lastDue + 1);
    lastDue = due;
    answers.push({ reply, holdMs: fault.holdMs || 0 });
    setTimeout(() => {
      const next = answers.shift();
      if (input.onmidimessage)
        input.onmidimessage({ data: new Uint8Array(next.reply), timeStamp: performance.now() });
      if (next.holdMs) {
        ++log.holds;
        const end = performance.now() + next.holdMs;
        while (performance.now() < end) {}
      }
    }, due - now);
  };
})();
"""

NO_WEB_MIDI = "delete Navigator.prototype.requestMIDIAccess;"

# A screen wake lock of the test's own (headless Chromium grants none): each
# request and each lock recorded, in window.wakeLocks, with whether it was
# released.
FAKE_WAKE_LOCK = """
(() => {
  const locks = window.wakeLocks = [];
  Object.defineProperty(navigator, 'wakeLock', { configurable: true, value: {
    request: async (type) => {
      const lock = { type, released: false, release: async () => { lock.released = true; } };
      locks.push(lock);
      return lock;
    } } });
})();
"""


class PageServer:
    """Serves the built page, with the isolation headers or without, and with
    some files replaced (bytes) or missing (None)."""

    def __init__(self, isolated=True, replaced=None, page=PAGE, cached_images=False):
        self.folder = tempfile.mkdtemp(prefix="updater-page-")
        shutil.copytree(page, self.folder, dirs_exist_ok=True)
        for name, content in (replaced or {}).items():
            path = os.path.join(self.folder, name)
            if content is None:
                os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(content)

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".wasm": "application/wasm", ".js": "text/javascript"}

            def end_headers(self):
                if isolated:
                    self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                    self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                # Images a browser may keep for an hour, as many hosts
                # serve them, with the page's own files asked for each time.
                image = cached_images and self.path.endswith(".BIN")
                self.send_header("Cache-Control", "max-age=3600" if image else "no-store")
                super().end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=self.folder))
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/index.html" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic", "--window-size=800,600"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path="/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class PageTest(unittest.TestCase):
    """One server and one browser per test, both ended however it ends."""

    def open_page(self, isolated=True, replaced=None, before=None, grant_midi=False, page=PAGE,
                  cached_images=False):
        server = self.server = PageServer(isolated, replaced, page, cached_images)
        self.addCleanup(server.close)
        self.browser = start_browser()
        self.addCleanup(self.browser.quit)
        if before is not None:
            self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before})
        if grant_midi:
            origin = server.url.rsplit("/", 1)[0]
            self.browser.execute_cdp_cmd("Browser.grantPermissions",
                                         {"origin": origin, "permissions": ["midi", "midiSysex"]})
        self.browser.get(server.url)

    def wait_for(self, what, condition):
        try:
            return WebDriverWait(self.browser, WAIT_SECONDS, poll_frequency=0.05).until(lambda _: condition())
        except TimeoutException:
            os.makedirs(SHOTS, exist_ok=True)
            shot = os.path.join(SHOTS, self.id().rsplit(".", 1)[-1] + ".png")
            self.browser.save_screenshot(shot)
            self.fail("no %s within %d s (screen: %s)" % (what, WAIT_SECONDS, shot))

    def script(self, source):
        return self.browser.execute_script(source)

    def notice(self):
        return self.wait_for("notice", lambda: self.script(
            "const n = document.getElementById('notice'); return n.hidden ? null : n.textContent;"))

    def open_box(self):
        """(title, text) of the dialog once it is open."""
        return self.wait_for("box", lambda: self.script(
            "const d = document.getElementById('box');"
            "return d.open ? [document.getElementById('box-title').textContent,"
            "                 document.getElementById('box-text').textContent,"
            "                 document.getElementById('box-button').textContent] : null;"))

    def dismiss_box(self):
        self.browser.find_element(By.ID, "box-button").click()
        self.wait_for("box closed", lambda: not self.script("return document.getElementById('box').open;"))

    def panel_shown(self):
        self.wait_for("panel", lambda: self.script("return !document.getElementById('panel').hidden;"))

    def sent(self):
        return self.script("return window.fakeMidiSent;")

    def open_tab(self, before):
        """A second tab of the same browser on the same page, which becomes
        the current one; returns the first's handle."""
        first = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before})
        self.browser.get(self.server.url)
        return first

    def kept_records(self):
        return self.script("return JSON.parse(localStorage.getItem('updater-records') || '[]');")

    def close_mid_run_and_reopen(self, before):
        """Closes the current tab while its run goes and opens the page again
        in another; returns what its link to the unfinished run's record
        saves, once the page says the last update did not finish."""
        first = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        second = self.browser.current_window_handle
        self.browser.switch_to.window(first)
        # The question before leaving is the browser's, which WebDriver cannot
        # answer in a tab that closes: the page's handler is taken away.
        self.script("window.removeEventListener('beforeunload', warnBeforeLeaving);")
        self.browser.close()
        self.browser.switch_to.window(second)
        self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before})
        self.browser.get(self.server.url)
        self.wait_for("notice of the unfinished run", lambda: self.script(
            "const notice = document.getElementById('unfinished'); return notice !== null && !notice.hidden;"))
        self.assertEqual(self.script("return document.getElementById('unfinished-text').textContent;"),
                         PAGE_NOTICES["unfinished"])
        return self.saved(self.browser.find_element(By.ID, "unfinished-link"))

    def saved(self, link):
        """What a link of the page saves when clicked: [the file's name, its
        text], as the browser's download writes it."""
        folder = tempfile.mkdtemp(prefix="updater-saved-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
        link.click()
        names = self.wait_for("the saved file", lambda: [
            name for name in os.listdir(folder) if not name.endswith(".crdownload")] or None)
        with open(os.path.join(folder, names[0]), encoding="utf-8") as saved:
            return [names[0], saved.read()]


def fake_midi(inputs=("Pedal In", "Other In"), outputs=("Pedal Out", "Other Out"), send_error=None, reply=None,
              gone_after_first_send=False, version=None):
    return FAKE_MIDI % json.dumps({"inputs": list(inputs), "outputs": list(outputs), "sendError": send_error,
                                   "reply": reply, "goneAfterFirstSend": gone_after_first_send, "version": version})


def product_setting(name):
    """A number, or a list of numbers, of firmware/ProductSettings.h."""
    with open(os.path.join(ROOT, "firmware/ProductSettings.h"), encoding="utf-8") as header:
        text = header.read()
    value = re.search(r"constexpr unsigned char %s(?:\[\d*\])? = \{?([^;}]*)\}?;" % name, text).group(1)
    numbers = [int(v, 0) for v in value.split(",")]
    return numbers if "[" in re.search(r"%s(\[?)" % name, text).group(1) else numbers[0]


def identity_reply(model):
    """MIDI's universal identity reply (General Information, sub-IDs 06 02)
    from device 0: the manufacturer, the family (`model` and 0), the member
    and a version."""
    return [0xF0, 0x7E, 0x00, 0x06, 0x02, product_setting("manufacturerId"), model, 0x00, 0x01, 0x00,
            0x00, 0x00, 0x00, 0x01, 0xF7]


def fake_pedal(faults):
    model = product_setting("acceptedModelCodes")[0]
    return FAKE_PEDAL % json.dumps({"faults": {str(n): f for n, f in faults.items()}, "model": model, "bytesPerMs": 480,
                                    "manufacturer": product_setting("manufacturerId"),
                                    "identity": identity_reply(model)})


def flash_from(messages):
    """The flash as the code packets among `messages` write it: address ->
    byte, each packet's seven-bit groups unpacked (a group's first byte holds
    the top bits of the seven after it, the first one's in bit 6)."""
    flash = {}
    for m in messages:
        if len(m) < 18 or m[1] != product_setting("manufacturerId") or m[4] != 0x02:
            continue
        address = sum(m[5 + k] << (7 * k) for k in range(5))
        length = m[10] | (m[11] << 7)
        packed = m[12:12 + length + (length + 6) // 7]
        data = []
        for start in range(0, len(packed), 8):
            group = packed[start:start + 8]
            data += [b | (((group[0] >> (6 - i)) & 1) << 7) for i, b in enumerate(group[1:])]
        for offset, byte in enumerate(data[:length]):
            flash[address + offset] = byte
    return flash


def region_address(name):
    with open(os.path.join(ROOT, "firmware/ProductSettings.h"), encoding="utf-8") as header:
        return int(re.search(r"constexpr int %sRomAddress = (\w+);" % name, header.read()).group(1), 0)


class CannotRun(PageTest):
    """The page that cannot run the updater says why, shows no panel and
    sends nothing."""

    def test_not_isolated(self):
        # Without the headers and without the isolation worker (a host that
        # leaves it out) nothing can make the page isolated.
        self.open_page(isolated=False, replaced={"isolation-worker.js": None}, before=fake_midi())
        self.assertIn("not cross-origin isolated", self.notice())
        self.assertTrue(self.script("return document.getElementById('panel').hidden;"))
        # Not even asked for MIDI, let alone sent to it.
        self.assertEqual(self.script("return window.fakeMidiAsked;"), 0)
        self.assertEqual(self.sent(), [])

    def test_no_web_midi(self):
        self.open_page(before=NO_WEB_MIDI)
        self.assertIn("has no Web MIDI", self.notice())
        self.assertTrue(self.script("return document.getElementById('panel').hidden;"))

    def test_permission_refused(self):
        # Headless Chromium answers an ungranted permission with a refusal.
        self.open_page(grant_midi=False)
        self.assertIn("not allowed to use MIDI devices", self.notice())

    def test_browser_midi_fails(self):
        # Granted, the browser's own Web MIDI starts, or on a host without a
        # MIDI system fails in its own words, which the page quotes.
        self.open_page(grant_midi=True)
        notice = self.notice()
        self.assertIn("Web MIDI did not start", notice)
        self.assertIn("Platform dependent initialization failed", notice)


class Panel(PageTest):
    def test_a_host_without_the_headers_gets_the_panel_through_the_isolation_worker(self):
        self.open_page(isolated=False, before=fake_midi())
        self.panel_shown()
        self.assertTrue(self.script("return window.crossOriginIsolated;"))
        self.assertTrue(self.script("return navigator.serviceWorker.controller !== null;"))

    def test_controls_and_texts_in_order(self):
        self.open_page(before=fake_midi())
        self.panel_shown()
        rows = self.script("""
            const shown = [];
            for (const e of document.querySelectorAll('#panel label, #panel select, #panel button,'
                                                      + ' #panel output, #panel progress')) {
              if (e.closest('[hidden]')) continue;
              shown.push([e.tagName.toLowerCase(), e.tagName === 'SELECT'
                ? e.getAttribute('aria-label') + ': ' + [...e.options].map(o => o.text).join(',')
                : e.tagName === 'PROGRESS' ? e.getAttribute('aria-label') : e.textContent]);
            }
            return shown;""")
        total = sum(os.path.getsize(os.path.join(PAGE, name)) for name in IMAGES)
        self.assertEqual(rows, [
            ["label", PANEL["inputLabel"]],
            ["select", PANEL["inputTitle"] + ": Pedal In,Other In"],
            ["label", PANEL["outputLabel"]],
            ["select", PANEL["outputTitle"] + ": Pedal Out,Other Out"],
            ["button", PANEL["rescanButton"]],
            ["output", PANEL["counterFormat"].replace("%d", "0", 1).replace("%d", str(total), 1)],
            ["progress", PANEL["progressTitle"]],
            ["button", PANEL["executeButton"]],
            ["button", PANEL["exitButton"]],
        ])
        # Keys alone: the first list has the focus, Tab goes through the
        # controls in reading order.
        self.assertEqual(self.script("return document.activeElement.id;"), "input-list")
        self.assertEqual(self.sent(), [])
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(SHOTS, "panel.png"))

    def test_exit_ends_the_page(self):
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.browser.find_element(By.ID, "exit").click()
        self.assertIn("You may close this page", self.notice())
        self.assertTrue(self.script(
            "return ['input-list','output-list','rescan','execute','exit']"
            ".every(id => document.getElementById(id).disabled);"))
        self.assertEqual(self.sent(), [])


class Images(PageTest):
    """An image missing or not the one the build expects: the desktop's box
    for it before the panel, then "Execute" refuses and nothing is sent."""

    CASES = [
        ("missing BOOT.BIN", "BOOT.BIN", None, "missing"),
        ("missing FS.BIN", "FS.BIN", None, "missing"),
        ("MAIN.BIN with one byte changed", "MAIN.BIN", "flip", "invalid"),
        ("BOOT.BIN cut short", "BOOT.BIN", "cut", "invalid"),
    ]

    def test_bad_image(self):
        for label, name, change, kind in self.CASES:
            with self.subTest(label):
                content = None
                if change is not None:
                    with open(os.path.join(PAGE, name), "rb") as f:
                        content = bytearray(f.read())
                    if change == "flip":
                        content[len(content) // 2] ^= 0x01
                    else:
                        del content[-1]
                    content = bytes(content)
                self.open_page(replaced={name: content}, before=fake_midi())
                self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], IMAGES[name][kind], PANEL["boxButton"]])
                self.dismiss_box()
                self.panel_shown()
                self.browser.find_element(By.ID, "execute").click()
                self.assertEqual(self.open_box(),
                                 [STEPS["errorBoxTitle"], STEPS["imagesNotLoadedText"], PANEL["boxButton"]])
                self.dismiss_box()
                self.assertEqual(self.sent(), [])
                self.doCleanups()


class Run(PageTest):
    def test_failed_send_ends_the_run_with_its_record(self):
        # The engine's first command leaves its worker, reaches the page's
        # main thread and the output; the output refuses it, as an unplugged
        # port does on the desktop, and the run ends with the desktop's box.
        self.open_page(before=fake_midi(send_error="the port refused it"))
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        box = self.open_box()
        # MIDI's universal identity request, device 0: the engine's first command.
        self.assertEqual(self.sent(), [[0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7]])
        self.assertEqual(box, [STEPS["errorBoxTitle"], STEPS["transferErrorText"], PANEL["boxButton"]])
        # During the run everything but the box is disabled.
        self.assertTrue(self.script("return document.getElementById('exit').disabled;"))
        self.dismiss_box()
        self.wait_for("Exit back", lambda: self.script("return !document.getElementById('exit').disabled;"))
        self.assertTrue(self.script("return document.getElementById('execute').disabled;"))
        # Once the run has ended, the page may go without a question.
        self.assertFalse(self.script(f"return {LEAVING};"))
        record = self.wait_for("record kept", lambda: self.script(
            "const kept = JSON.parse(localStorage.getItem('updater-records') || '[]');"
            "return kept.length === 1 ? kept[0] : null;"))
        self.assertIn("the port refused it", record["text"])
        self.assertIn("Input: Pedal In", record["text"])
        self.assertIn("Output: Pedal Out", record["text"])
        self.assertTrue(self.script(
            "const a = document.getElementById('record-link');"
            "return !document.getElementById('record').hidden && a.href.startsWith('blob:')"
            " && a.download === arguments[0];".replace("arguments[0]", json.dumps(record["name"]))))

    def test_identity_reply_reaches_the_engine(self):
        # The pedal's reply goes from the input's onmidimessage on the main
        # thread into the engine: a model that is not accepted ends the run
        # with the desktop's box; an accepted one makes the engine go on to
        # its next command, a command of the manufacturer's own.
        accepted = product_setting("acceptedModelCodes")
        other = next(code for code in range(0x7F) if code not in accepted)
        for label, model in (("model not accepted", other), ("model accepted", accepted[0])):
            with self.subTest(label):
                self.open_page(before=fake_midi(reply=identity_reply(model)))
                self.panel_shown()
                self.browser.find_element(By.ID, "execute").click()
                if model == other:
                    self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], identity_refused_text(),
                                                       PANEL["boxButton"]])
                    self.assertEqual(len(self.sent()), 1)
                else:
                    second = self.wait_for("second command", lambda: (self.sent() + [None, None])[1])
                    self.assertEqual(second[:2], [0xF0, product_setting("manufacturerId")])
                    self.assertFalse(self.script("return document.getElementById('box').open;"))
                self.doCleanups()

    def test_unplugged_output(self):
        # The output chosen goes before "Execute": it is refused, not taken
        # for the port that is now first. It goes during the run: the next
        # send fails as a failed send does on the desktop.
        accepted = product_setting("acceptedModelCodes")
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.script("window.fakeMidiUnplug(0);")
        self.browser.find_element(By.ID, "execute").click()
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], STEPS["openOutputText"], PANEL["boxButton"]])
        self.assertEqual(self.sent(), [])
        self.doCleanups()

        self.open_page(before=fake_midi(reply=identity_reply(accepted[0]), gone_after_first_send=True))
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], STEPS["transferErrorText"], PANEL["boxButton"]])
        self.assertEqual(len(self.sent()), 1)
        self.dismiss_box()
        record = self.wait_for("record kept", lambda: self.script(
            "return JSON.parse(localStorage.getItem('updater-records') || '[]')[0];"))
        self.assertIn("the device is no longer there", record["text"])


class OnePagePerRun(PageTest):
    def test_a_second_tab_cannot_run_while_another_runs(self):
        # Tab 1's pedal does not answer yet, so its run stays underway.
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        self.wait_for("the first command", lambda: len(self.sent()) == 1)

        first = self.open_tab(fake_midi())
        self.panel_shown()
        self.browser.find_element(By.ID, "execute").click()
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], PAGE_BOXES["anotherPage"], PANEL["boxButton"]])
        self.assertEqual(self.sent(), [])
        # Not even a port opened: an input opens when it is given a handler.
        self.assertTrue(self.script(
            "return [...window.fakeMidiAccess.inputs.values()].every(p => p.onmidimessage === null);"))
        self.dismiss_box()
        self.wait_for("Execute back", lambda: not self.script("return document.getElementById('execute').disabled;"))
        # The run in tab 1 is going, not taken for one that did not finish.
        self.assertTrue(self.script("return document.getElementById('unfinished').hidden;"))
        second = self.browser.current_window_handle

        # Tab 1's pedal answers as a model that is not accepted: its run ends.
        self.browser.switch_to.window(first)
        other = next(code for code in range(0x7F) if code not in product_setting("acceptedModelCodes"))
        self.browser.execute_script("[...window.fakeMidiAccess.inputs.values()][0].onmidimessage("
                                    "{ data: new Uint8Array(arguments[0]), timeStamp: performance.now() });",
                                    identity_reply(other))
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], identity_refused_text(), PANEL["boxButton"]])
        self.dismiss_box()
        self.wait_for("Exit back", lambda: self.script("return !document.getElementById('exit').disabled;"))

        self.browser.switch_to.window(second)
        self.browser.find_element(By.ID, "execute").click()
        self.assertEqual(self.wait_for("the first command", lambda: self.sent()),
                         [[0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7]])
        self.assertFalse(self.script("return document.getElementById('box').open;"))


class Records(PageTest):
    def test_a_run_ending_in_a_box_has_its_record_kept_before_the_box_is_dismissed(self):
        self.open_page(before=fake_midi(send_error="the port refused it"))
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], STEPS["transferErrorText"], PANEL["boxButton"]])
        # The box is still up: a tab closed now keeps the record.
        kept = self.kept_records()
        self.assertEqual(len(kept), 1)
        self.assertIn("the port refused it", kept[0]["text"])
        self.assertIsNone(self.script("return localStorage.getItem('updater-run-underway');"))

    def test_a_tab_closed_mid_run_leaves_its_record_and_the_next_page_says_so(self):
        # The pedal does not answer: the run is underway when its tab closes.
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        self.wait_for("the first command", lambda: len(self.sent()) == 1)
        name, text = self.close_mid_run_and_reopen(fake_midi())
        self.assertRegex(name, r"^update-.*\.txt$")
        # The run's start, as the engine began its record, and no ending.
        self.assertRegex(text, "\n" + re.escape(RECORD["started"]) + r"\S+" + re.escape(
            RECORD["fromThe"] + RECORD["originPage"] + "\n" + RECORD["input"] + "Pedal In\n"
            + RECORD["output"] + "Pedal Out\n"))
        self.assertIn("\n" + RECORD["ending"] + RECORD["outcomeNotEnded"] + "\n", text)
        # Kept with the others, marked, and said once only.
        self.assertEqual([(r["name"], r.get("unfinished")) for r in self.kept_records()], [(name, True)])
        self.assertEqual(self.script("return document.querySelector('#kept-list li').textContent;"),
                         name + PAGE_NOTICES["unfinishedRecord"])
        self.panel_shown()
        os.makedirs(SHOTS, exist_ok=True)
        self.browser.save_screenshot(os.path.join(SHOTS, "unfinished.png"))
        self.browser.refresh()
        self.panel_shown()
        self.assertTrue(self.script("return document.getElementById('unfinished').hidden;"))

    def test_a_tab_closed_during_the_write_leaves_its_record_as_far_as_it_got(self):
        # A pedal of the test's own behind the first ports, answering every
        # command with success (the identity request as an accepted model);
        # the tab is closed once the page has stored the record with steps
        # ended and the write going.
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.execute_script("""
            const [identity, success] = arguments;
            const input = [...window.fakeMidiAccess.inputs.values()][0];
            const output = [...window.fakeMidiAccess.outputs.values()][0];
            const send = output.send.bind(output);
            output.send = (data) => {
              send(data);
              const reply = data[1] === 0x7E ? identity : success;
              // A code packet answered after 10 ms: the write lasts seconds.
              setTimeout(() => input.onmidimessage({ data: new Uint8Array(reply), timeStamp: performance.now() }),
                         data.length > 100 ? 10 : 0);
            };""", identity_reply(product_setting("acceptedModelCodes")[0]),
            [0xF0, product_setting("manufacturerId"), 0x00, product_setting("acceptedModelCodes")[0], 0x00, 0x00,
             0xF7])
        self.browser.find_element(By.ID, "execute").click()
        step_ended_ok = re.escape(RECORD["resultSeparator"] + RECORD["stepOk"]) + "(,|$)"
        stored = self.wait_for("record stored during the write", lambda: self.browser.execute_script(
            "const p = document.getElementById('progress');"
            "const run = JSON.parse(localStorage.getItem('updater-run-underway'));"
            "return 0 < p.value && p.value < p.max && run && RegExp(arguments[0], 'm').test(run.text)"
            " ? run.text : null;", step_ended_ok))
        name, text = self.close_mid_run_and_reopen(fake_midi())
        # The steps as far as the page had stored them, and no ending.
        steps = lambda record: re.findall("^" + re.escape(RECORD["step"]) + r"\S+ (.*)$", record, re.M)
        self.assertGreater(len(steps(stored)), 1)
        self.assertEqual(steps(text)[:len(steps(stored))], steps(stored))
        self.assertIn("\n" + RECORD["ending"] + RECORD["outcomeNotEnded"] + "\n", text)

    def test_kept_records_are_listed_each_with_its_link(self):
        kept = [{"name": "update-2026-12-01_10-00-00-000.txt", "text": "first\n"},
                {"name": "update-2026-12-02_10-00-00-000.txt", "text": "second, \u00e9t\u00e9\n",
                 "unfinished": True},
                {"name": "update-2026-12-03_10-00-00-000.txt", "text": "third\n"}]
        self.open_page(before=fake_midi())
        self.panel_shown()
        self.browser.execute_script("localStorage.setItem('updater-records', arguments[0]);", json.dumps(kept))
        self.browser.refresh()
        self.panel_shown()
        links = self.browser.find_elements(By.CSS_SELECTOR, "#kept-list a")
        # Newest first.
        self.assertEqual([self.saved(link) for link in links],
                         [[record["name"], record["text"]] for record in reversed(kept)])
        self.assertEqual([item.text for item in self.browser.find_elements(By.CSS_SELECTOR, "#kept-list li")],
                         [kept[2]["name"], kept[1]["name"] + PAGE_NOTICES["unfinishedRecord"], kept[0]["name"]])


class PortNames(PageTest):
    def test_a_name_with_a_line_break_is_one_port(self):
        self.open_page(before=fake_midi(inputs=("Pedal\nIn", "Other In"), outputs=("Pedal\nOut", "Other Out")))
        self.panel_shown()
        self.assertEqual(self.script("return ['input-list', 'output-list'].map("
                                     "id => document.getElementById(id).options.length);"), [2, 2])
        # Each send noted with the output it left by.
        self.script("""
            window.sentBy = [];
            for (const port of window.fakeMidiAccess.outputs.values()) {
              const send = port.send.bind(port);
              port.send = (data) => { window.sentBy.push(port.name); return send(data); };
            }
            for (const [id, name] of [['input-list', 'Other In'], ['output-list', 'Other Out']]) {
              const list = document.getElementById(id);
              list.selectedIndex = [...list.options].findIndex(o => o.text === name);
            }""")
        self.browser.find_element(By.ID, "execute").click()
        self.wait_for("the first command", lambda: len(self.sent()) == 1)
        self.assertEqual(self.script("return window.sentBy;"), ["Other Out"])
        self.assertEqual(self.script("return [...window.fakeMidiAccess.inputs.values()]"
                                     ".filter(p => p.onmidimessage !== null).map(p => p.name);"), ["Other In"])


# Every violation of the page's security policy, kept across the isolation
# worker's reload.
VIOLATIONS = """
document.addEventListener('securitypolicyviolation', (e) => {
  const seen = JSON.parse(sessionStorage.getItem('violations') || '[]');
  seen.push(e.violatedDirective + ' ' + e.blockedURI);
  sessionStorage.setItem('violations', JSON.stringify(seen));
});
"""


class SecurityPolicy(PageTest):
    def test_the_page_runs_under_its_policy_without_a_violation(self):
        for label, isolated in (("headers from the host", True), ("isolation worker", False)):
            with self.subTest(label):
                self.open_page(isolated=isolated, before=VIOLATIONS + fake_midi())
                self.panel_shown()
                self.browser.find_element(By.ID, "execute").click()
                self.wait_for("the first command", lambda: len(self.sent()) == 1)
                self.assertEqual(self.script("return sessionStorage.getItem('violations');"), None)
                # The policy is in force: a script written into the page is
                # refused, and the refusal is seen.
                self.script("const s = document.createElement('script');"
                            "s.textContent = 'window.inlineRan = true;'; document.head.append(s);")
                self.wait_for("refusal of a script in the page",
                              lambda: self.script("return sessionStorage.getItem('violations');"))
                self.assertIsNone(self.script("return window.inlineRan;"))
                self.doCleanups()


class ImageCache(PageTest):
    def test_images_are_asked_of_the_server_each_time(self):
        # A host that lets the browser keep images; the images of an earlier
        # release first (MAIN.BIN not this engine's), then this release's.
        main = os.path.join(PAGE, "MAIN.BIN")
        with open(main, "rb") as f:
            right = f.read()
        old = bytearray(right)
        old[len(old) // 2] ^= 0x01
        self.open_page(replaced={"MAIN.BIN": bytes(old)}, before=fake_midi(), cached_images=True)
        self.assertEqual(self.open_box(), [STEPS["errorBoxTitle"], IMAGES["MAIN.BIN"]["invalid"], PANEL["boxButton"]])
        self.dismiss_box()
        self.panel_shown()
        served = os.path.join(self.server.folder, "MAIN.BIN")
        with open(served, "wb") as f:
            f.write(right)
        later = time.time() + 60
        os.utime(served, (later, later))
        self.browser.get(self.server.url)
        shown = self.wait_for("panel or box", lambda: self.script(
            "return document.getElementById('box').open ? document.getElementById('box-text').textContent"
            " : !document.getElementById('panel').hidden ? 'panel' : null;"))
        self.assertEqual(shown, "panel")
        self.browser.find_element(By.ID, "execute").click()
        self.wait_for("the first command", lambda: len(self.sent()) == 1)


# Whether the page cancels an unload now: what makes the browser ask before
# leaving or reloading it.
LEAVING = ("(() => { const e = new Event('beforeunload', {cancelable: true});"
           " window.dispatchEvent(e); return e.defaultPrevented; })()")


class WholeUpdate(PageTest):
    def test_completed_over_the_virtual_pedal(self):
        # The page's own engine, bridge and dialogs, with the virtual pedal
        # for devices: the whole update, its progress, its completion box and
        # its record, while the main thread stays free.
        self.open_page(before=fake_midi() + FAKE_WAKE_LOCK, page=PEDAL_PAGE)
        self.panel_shown()
        self.script("localStorage.clear(); window.framesSeen = 0;"
                    "(function count() { ++window.framesSeen; requestAnimationFrame(count); })();")
        self.browser.find_element(By.ID, "execute").click()
        self.assertTrue(self.script("return document.getElementById('exit').disabled;"))
        # Progress is shown while the run writes, not only at its end; and
        # leaving the page then asks first (the handler cancels the unload,
        # which makes the browser ask), looked at in the same moment.
        during = self.wait_for("progress", lambda: self.script(
            "const p = document.getElementById('progress');"
            "if (!(0 < p.value && p.value < p.max)) return null;"
            # The tab hidden (the browser lets its lock go) and shown again:
            # the page asks anew.
            "window.wakeLocks.forEach(l => { l.released = true; });"
            "document.dispatchEvent(new Event('visibilitychange'));"
            f"return {{leaving: {LEAVING}}};"))
        self.assertTrue(during["leaving"])
        self.assertEqual(self.open_box(), ["", STEPS["completionText"], PANEL["boxButton"]])
        total = sum(os.path.getsize(os.path.join(PAGE, name)) for name in IMAGES)
        counter = PANEL["counterFormat"].replace("%d", str(total), 1).replace("%d", str(total), 1)
        self.dismiss_box()
        self.wait_for("Exit back", lambda: self.script("return !document.getElementById('exit').disabled;"))
        self.assertEqual(self.script("return document.getElementById('counter').value;"), counter)
        self.assertTrue(self.script("return document.getElementById('execute').disabled;"))
        # Once the run has ended, the page may go without a question.
        self.assertFalse(self.script(f"return {LEAVING};"))
        # The screen was held for the run (asked again when the tab was
        # shown), every lock let go at its end, and not asked for after it.
        self.script("document.dispatchEvent(new Event('visibilitychange'));")
        locks = self.wait_for("wake locks released", lambda: self.script(
            "return window.wakeLocks.every(l => l.released) ? window.wakeLocks : null;"))
        self.assertEqual([lock["type"] for lock in locks], ["screen", "screen"])
        record = self.wait_for("record kept", lambda: self.script(
            "return JSON.parse(localStorage.getItem('updater-records') || '[]')[0];"))
        if os.environ.get("UPDATER_PAGE_PRINT_RECORD"):
            print(record["name"] + ":\n" + record["text"])
        self.assertIn(STEPS["completionText"], record["text"])
        self.assertIn("from the web page", record["text"])
        self.assertIn("screen wake lock", record["text"])
        # The main thread painted all along (a blocked one paints nothing).
        self.assertGreater(self.script("return window.framesSeen;"), 10)



class FakePedalRun(PageTest):
    """Whole updates over FAKE_PEDAL."""

    def run_over_fake_pedal(self, faults, version=None, holds=1):
        """Runs an update over FAKE_PEDAL with `faults` (its ports' version
        `version`) until its box: the box's title and text, the pedal's log,
        and per image how many of its bytes the flash does not hold."""
        self.open_page(before=fake_midi(version=version) + fake_pedal(faults))
        self.panel_shown()
        self.script("localStorage.clear();")
        self.browser.find_element(By.ID, "execute").click()
        title, text = WebDriverWait(self.browser, 300, poll_frequency=0.2).until(
            lambda _: self.script("const d = document.getElementById('box'); return d.open ? "
                                  "[document.getElementById('box-title').textContent,"
                                  " document.getElementById('box-text').textContent] : null;"))
        log = self.script("return window.pedalLog;")
        self.assertEqual(log["holds"], holds, "the main thread held as asked")
        sent = self.sent()
        flash = flash_from([sent[i] for i in log["accepted"]])
        missing = {}
        for name in IMAGES:
            with open(os.path.join(PAGE, name), "rb") as f:
                image = f.read()
            base = region_address(name[:-4].lower())
            missing[name] = sum(1 for k, b in enumerate(image) if flash.get(base + k) != b)
        print("\n%s: box %r; pedal received %d messages, acted on %d; image bytes not in the flash: %s"
              % (self.id().rsplit(".", 1)[-1], text, log["received"], len(log["accepted"]), missing))
        return title, text, log, missing


class HeldMainThread(FakePedalRun):
    """The page's main thread held by the browser: the replies that reached
    the page wait on it, while the engine's worker goes on."""

    def test_a_hold_in_the_settling_never_ends_in_completion_with_a_packet_missing(self):
        # Boot's first packet (message 5) answered after its wait, so it is
        # sent again; right after that late answer the main thread is held
        # for 3 s, while the answer to the second send waits behind it; later
        # one packet is lost whole. Taken for silence, the hold makes
        # each packet acknowledged by the answer to the one before, and the
        # lost packet then puts the counts back in step: "completed" with
        # that packet missing.
        faults = {5: {"lateMs": 1500, "holdMs": 3000}, 20: {"lost": True}}
        title, text, log, missing = self.run_over_fake_pedal(faults)
        if text == STEPS["completionText"]:
            self.assertEqual(missing, {name: 0 for name in IMAGES}, "completed with the flash not holding the images")
        else:
            self.assertEqual(title, STEPS["errorBoxTitle"], "neither the completion nor an error box: " + text)

    def test_a_send_the_held_main_thread_did_not_take_in_time_never_leaves(self):
        # Held past a code packet's send bound right after an answer, while
        # the engine hands the next packet to this thread: that send is given
        # up (a failed send in the record) and the packet goes again after the
        # hold, once: the copy given up never reaches the pedal.
        title, text, log, missing = self.run_over_fake_pedal({20: {"holdMs": 6500}})
        self.assertEqual(text, STEPS["completionText"])
        self.assertEqual(missing, {name: 0 for name in IMAGES})
        sent = self.sent()
        repeats = [i for i in range(1, len(sent)) if sent[i] == sent[i - 1]]
        self.assertEqual(repeats, [], "a packet reached the pedal twice")
        # A port that names no ALSA behind it takes whole code packets.
        self.assertEqual(max(len(m) for m in sent), 4700)
        self.browser.find_element(By.ID, "box-button").click()
        record = self.wait_for("record kept", lambda: self.script(
            "return JSON.parse(localStorage.getItem('updater-records') || '[]')[0];"))
        self.assertIn("did not take the message within", record["text"])


class PacketSize(FakePedalRun):
    def test_an_output_over_alsa_gets_packets_that_fit_its_sound_cards_buffer(self):
        # Chromium on Linux and ChromeOS names ALSA in its ports' version;
        # its output delivers at most 4,096 bytes of a message whole, so each
        # 4,096-byte stretch of an image goes as two packets of 2,048.
        title, text, log, missing = self.run_over_fake_pedal({}, version="snd-usb-audio / ALSA library version 1.2.8", holds=0)
        self.assertEqual(text, STEPS["completionText"])
        self.assertEqual(missing, {name: 0 for name in IMAGES})
        sent = self.sent()
        self.assertEqual(max(len(m) for m in sent), 2359)
        self.browser.find_element(By.ID, "box-button").click()
        record = self.wait_for("record kept", lambda: self.script(
            "return JSON.parse(localStorage.getItem('updater-records') || '[]')[0];"))
        self.assertIn("Code packets: 2048 image bytes, 2359 bytes on the wire; the output delivers messages of at"
                      " most 4096 bytes whole", record["text"])
        self.assertIn('output port version "snd-usb-audio / ALSA library version 1.2.8"', record["text"])


if __name__ == "__main__":
    started = time.monotonic()
    result = unittest.main(exit=False, verbosity=2).result
    print("page tests: %.1f s" % (time.monotonic() - started))
    raise SystemExit(0 if result.wasSuccessful() else 1)
