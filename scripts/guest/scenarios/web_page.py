"""The updater's own web page (build-web/page) in the run's headless Chromium
over Web MIDI and the USB-MIDI pedal, served by scripts/serve-web and driven
through WebDriver as a person would: the pedal's port chosen by its name in
both lists, "Execute" clicked, the box answered. Every click is made once and
checked by its effect within a bound; one without effect fails the scenario
with a picture of the page (no-effect-*.png in the scenario's folder)."""

import gzip
import os
import re
import shutil
import tempfile
import time
from pathlib import Path

from .. import trace, usb_pedal
from ..browser import Server, scenario_chromium
from ..processes import Failed, read, wait_until
from ..record import Record
from .updates import check_refused_model, completed

# Chromium in the emulated guest: the page's engine (a few MB of WebAssembly)
# compiles in seconds there, and the bounds lie far past what was seen.
PANEL_SECONDS = 180
CLICK_SECONDS = 15
# A whole write over the USB device took about a minute in the guest.
WRITE_SECONDS = 600
# A hidden page's write has this long to show one more code packet: in the
# guest it goes on at 3 to 8 packets a second behind a new tab.
BACKGROUND_SECONDS = 60
# What the pedal's log says once told "processed", the end of a write.
PROCESSED = "after processed"

# The panel's state as the page shows it: a notice or an open box ends the
# wait as well as the panel with its lists filled.
PANEL_STATE = """
const e = (id) => document.getElementById(id);
if (e('box').open) return {box: e('box-text').textContent};
if (!e('notice').hidden) return {notice: e('notice').textContent};
if (!e('panel').hidden && e('input-list').options.length > 0 && e('output-list').options.length > 0)
  return {at: performance.now(), inputs: [...e('input-list').options].map(o => o.text),
          outputs: [...e('output-list').options].map(o => o.text)};
return null;"""

BOX_STATE = """
const e = (id) => document.getElementById(id);
return e('box').open ? [e('box-title').textContent, e('box-text').textContent, e('box-button').textContent] : null;"""

# The record the page offers (its link shown, its name) and the copies kept
# in the browser (localStorage). The link's data is read as a person gets
# it, downloaded by a click: the page's security policy lets it fetch from
# its own origin only, not from the link's blob: address.
OFFERED_RECORD = """
const link = document.getElementById('record-link');
return {kept: JSON.parse(localStorage.getItem('updater-records') || '[]'), name: link.download,
        offered: !document.getElementById('record').hidden && link.href.startsWith('blob:')};"""
# A download of a few kilobytes into the guest's memory.
DOWNLOAD_SECONDS = 60


class Page:
    """The page served from the run's built page folder on an origin of its
    own (its records kept apart from other scenarios'), with the MIDI
    permission granted to that origin."""

    def __init__(self, s, folder=None, browser=None):
        self.s = s
        folder = folder or s.env.web_page
        if not folder or not Path(folder, "index.html").is_file():
            raise Failed(f"no built page in {folder} (scripts/test-web builds it)")
        self.folder = Path(folder)
        self.browser = browser or scenario_chromium(s)
        self.log_path = f"{s.dir}/serve-web.log"
        self.server = Server(s.env.procs, folder, self.log_path)
        s.owned.callback(self.server.close)
        self.browser.grant_midi(self.server.origin)
        self.driver = self.browser.driver
        self.url = f"{self.server.origin}/index.html"

    def js(self, source, *args):
        return self.driver.execute_script(source, *args)

    def shot(self, name):
        path = f"{self.s.dir}/{name}"
        self.driver.save_screenshot(path)
        return path

    def no_effect(self, what, seconds, detail=""):
        slug = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")
        path = self.shot(f"no-effect-{slug}.png")
        raise Failed(f"{what} had no effect within {seconds} s{detail} ({path})")

    def open(self, clear_records=True):
        """Loads the page and waits for its panel with both lists filled;
        says how long that took. The lists shown."""
        t = time.monotonic()
        self.browser.open(self.url)
        loaded = time.monotonic() - t
        state = wait_until(lambda: self.js(PANEL_STATE), PANEL_SECONDS, 0.2)
        shown = time.monotonic() - t
        if state is None:
            raise Failed(f"the page showed no panel with its lists within {PANEL_SECONDS} s"
                         f" ({self.shot('no-panel.png')})")
        if "at" not in state:
            raise Failed(f"the page says {state} instead of showing its panel ({self.shot('no-panel.png')})")
        self.s.say(f"page: lists shown {shown:.1f} s after the call to open it ({loaded:.1f} s to its load event;"
                   f" {state['at'] / 1000:.1f} s after its navigation began, by the page's clock)")
        if clear_records:
            # Its origin is the scenario's own; a record found later is this run's.
            self.js("localStorage.removeItem('updater-records');")
        return state

    def lists(self):
        return self.js("return ['input-list', 'output-list'].map(id =>"
                       " [...document.getElementById(id).options].map(o => o.text));")

    def choose(self, list_id, name):
        """The port chosen by its name, as a person picks it in the list; its
        effect: the list shows that name."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select

        select = Select(self.driver.find_element(By.ID, list_id))
        names = [o.text for o in select.options]
        if name not in names:
            raise Failed(f"\"{name}\" is not in the list {list_id}: {names}")
        self.s.say(f"{list_id}: {' | '.join(names)}; the pedal is item {names.index(name) + 1} of {len(names)}")
        select.select_by_visible_text(name)
        chosen = lambda: self.js(f"const l = document.getElementById('{list_id}');"
                                 " return l.selectedIndex >= 0 ? l.options[l.selectedIndex].text : null;") == name
        if not wait_until(chosen, CLICK_SECONDS, 0.2):
            self.no_effect(f"choosing \"{name}\" in {list_id}", CLICK_SECONDS, ": the list shows another port")

    def choose_ports(self):
        port = self.s.port
        self.choose("input-list", port)
        self.choose("output-list", port)

    def click(self, element_id):
        from selenium.webdriver.common.by import By

        self.driver.find_element(By.ID, element_id).click()

    def execute(self):
        """"Execute", clicked once; its effect: the pedal is asked for its
        identity within 30 s."""
        pedal = self.s.pedal
        before = pedal.received()
        if before is None:
            raise Failed("the pedal does not write its capture on request")
        if self.js("return !document.getElementById('record').hidden;"):
            raise Failed("the page offers a record before the run")
        # The pedal's count goes on across runs on the same pedal (after the
        # bare page's, say): the run's own packets are counted from here.
        self.packets_at_start = pedal.packets_so_far()
        self.processed_before = pedal.text().count(PROCESSED)
        self.t_start = time.monotonic()
        self.click("execute")
        if not wait_until(lambda: len(pedal.received() or before) > len(before), 30, 0.5):
            self.no_effect("click on \"Execute\"", 30, ": the pedal was never asked for its identity")
        if not self.js("return document.getElementById('exit').disabled;"):
            self.s.checks.fail("Exit is enabled during the run")

    def write_over(self):
        """Whether the pedal has been told "processed" since this page's
        "Execute"."""
        return self.s.pedal.text().count(PROCESSED) > self.processed_before

    def progress(self):
        return self.js("const p = document.getElementById('progress'); return [p.value, p.max];")

    def shot_while_writing(self):
        """The page while the pedal is written, about a third of the way: the
        bar between empty and full at the picture, and further on a moment
        later."""
        s = self.s
        third = max(1, s.code_packets // 3)
        if not s.pedal.wait_packets(third, 300, since=self.packets_at_start):
            raise Failed(f"the pedal did not receive {third} code packets within 300 s of the click on \"Execute\"")
        value, total = self.progress()
        path = self.shot("2-writing.png")
        if value >= total:
            return s.say(f"the write was over before a picture of the moving bar could be taken ({path})")
        if value <= 0:
            return s.checks.fail(f"the bar is empty while the pedal is being written ({path})")
        moved = wait_until(lambda: (lambda v: v if v > value else None)(self.progress()[0]), 30, 0.5)
        if moved is None:
            return s.checks.fail(f"the bar stayed at {value} of {total} for 30 s during the write ({path})")
        s.say(f"bar while writing: {value / total:.1%} at the picture ({path}), then {moved / total:.1%}")

    def wait_write_end(self):
        """Until the pedal is told "processed" (its own log, read here) or
        the page shows a box, looked at every 5 s only: each look is a
        WebDriver call, work on the guest's one processor and on the page's
        main thread, which carries the run's sends and replies."""
        last = [0.0]

        def over():
            if self.write_over():
                return True
            if time.monotonic() - last[0] >= 5:
                last[0] = time.monotonic()
                return self.js(BOX_STATE) is not None
            return False

        wait_until(over, WRITE_SECONDS, 0.25)

    def write_in_background(self, seconds=12):
        """The page's tab behind a new one for a while in the middle of the
        write: the page hidden (its visibilityState), the write going on (the
        pedal's exact count), the tab shown again. Its pace there is a
        figure: on Linux Chromium lowers a hidden page's renderer's priority,
        and on the guest's one processor the new tab's own start competes
        with it, so the stretch is measured from the new tab's opening on,
        and the write has BACKGROUND_SECONDS to show one more packet."""
        s, driver, pedal = self.s, self.driver, self.s.pedal
        self.js("window.visibilitySeen = [];"
                " document.addEventListener('visibilitychange', () =>"
                " visibilitySeen.push(document.visibilityState));")
        page_tab = driver.current_window_handle
        t0, n0 = time.monotonic(), pedal.count_now()
        time.sleep(seconds / 2)
        t1, n1 = time.monotonic(), pedal.count_now()
        if self.write_over():
            return s.say("the write was over before the page's tab could be put in the background")
        driver.switch_to.new_window("tab")
        t2, n2 = time.monotonic(), pedal.count_now()
        time.sleep(seconds)
        n3 = pedal.count_now()
        while n3 <= n2 and time.monotonic() - t2 < BACKGROUND_SECONDS and not self.write_over():
            time.sleep(2)
            n3 = pedal.count_now()
        t3 = time.monotonic()
        driver.close()
        driver.switch_to.window(page_tab)
        seen = self.js("return [window.visibilitySeen, document.visibilityState];")
        opening = f"the new tab opened in {t2 - t1:.1f} s ({n2 - n1} code packets meanwhile)"
        if "hidden" not in seen[0]:
            s.checks.fail(f"the page's tab was never hidden behind the new one (its visibility: {seen})")
        elif n3 <= n2 and not self.write_over():
            s.checks.fail(f"the write stopped while the page's tab was hidden: code packet {n2} when the new tab"
                          f" was open, still {n3} {t3 - t2:.0f} s later; {opening}")
        else:
            s.say(f"in a background tab: the page hidden ({' then '.join(seen[0])}, now {seen[1]}), the write"
                  f" went on at {(n3 - n2) / (t3 - t2):.1f} code packets a second ({n3 - n2} in {t3 - t2:.1f} s),"
                  f" {(n1 - n0) / (t1 - t0):.1f} while shown just before; {opening}")

    def timing(self):
        """Where the page's time went in its run (a figure): its main thread's
        own figures (web/page/midi.js)."""
        t = self.js("return pageMidi.timing.summary();")
        waits, sends = t["replyWaits"], t["sendAfterReply"]
        self.s.say(f"the page's main thread: {waits['count']} replies waited there a median {waits['median']:.1f} ms"
                   f" (90% within {waits['p90']:.1f}, at most {waits['max']:.0f}; {waits['total'] / 1000:.1f} s in"
                   f" all) after the browser received them; from a reply to the engine's next send reaching it a"
                   f" median {sends['median']:.1f} ms (90% within {sends['p90']:.1f}; {sends['total'] / 1000:.1f} s"
                   " in all)")

    def wait_box(self, title, texts, seconds, picture):
        """The box, its title and one of the texts; the other kind ends the
        scenario with its picture. Its text."""
        box = wait_until(lambda: self.js(BOX_STATE), seconds, 0.25)
        if box is None:
            raise Failed(f"no box within {seconds} s ({self.shot(picture)})")
        self.t_box = time.monotonic()
        time.sleep(0.5)  # let it paint before the picture
        path = self.shot(picture)
        got_title, text, _ = box
        if got_title != title or text not in texts:
            raise Failed(f"the box \"{got_title}\" \"{text}\" instead of \"{title}\" {' or '.join(texts)}"
                         f" {self.t_box - self.t_start:.2f} s after the click on \"Execute\" ({path})")
        self.s.say(f"box \"{text}\" shown {self.t_box - self.t_start:.2f} s after the click on \"Execute\" ({path})")
        return text

    def dismiss_box(self, text):
        """Its button, clicked once; its effect: the box gone, and Exit
        enabled again with "Execute" still disabled, as on the desktop."""
        self.click("box-button")
        if not wait_until(lambda: not self.js("return document.getElementById('box').open;"), CLICK_SECONDS, 0.2):
            self.no_effect(f"click on the box \"{text}\"'s button", CLICK_SECONDS, ": the box is still open")
        ended = lambda: self.js("const e = (id) => document.getElementById(id);"
                                " return !e('exit').disabled && e('execute').disabled && e('rescan').disabled;")
        t = time.monotonic()
        if not wait_until(ended, CLICK_SECONDS, 0.2):
            path = self.shot("after-box.png")
            # How late it comes, if it does (a figure for whoever looks into it).
            late = wait_until(lambda: ended() and time.monotonic(), 60, 0.5)
            when = f"it is {late - t:.1f} s after the box closed" if late else "nor 60 s after the box closed"
            self.s.checks.fail(f"after the box, Exit alone is not the control enabled within {CLICK_SECONDS} s"
                               f" ({path}); {when}")

    def offered_record(self, ending, resends=None, at_least_resends=None):
        """The record the page offered, its link's data the same as the copy
        kept in the browser: from the web page, over the pedal's port both
        ways, with that ending (and that many resends, or at least that
        many: the capture's check then holds it to the pedal's). The
        record."""
        s = self.s
        offered = self.js(OFFERED_RECORD)
        if not offered["offered"]:
            raise Failed("the page offers no record after the run")
        text = self.download_record(offered["name"])
        kept = offered["kept"]
        if not kept or kept[-1]["text"] != text or kept[-1]["name"] != offered["name"]:
            s.checks.fail(f"the record kept in the browser is not the one the link offers ({len(kept)} kept)")
        Path(f"{s.dir}/{offered['name']}").write_text(text)
        record = Record(text.splitlines(), s.facts.record)
        problems = []
        if not record.started_from("web page"):
            problems.append("it does not say the web page started the run")
        if record.input != s.port or record.output != s.port:
            problems.append(f"its ports are {record.input!r} and {record.output!r}")
        if record.ending != ending:
            problems.append(f"it ends with {record.lines[-1:]}, not \"{s.facts.record.ending}{ending}\"")
        if resends is not None and (record.resends != resends or len(record.resend_lines) != resends):
            problems.append(f"it counts {record.resends} resends in {len(record.resend_lines)} lines, not {resends}")
        if at_least_resends is not None and (record.resends is None or record.resends < at_least_resends
                                             or len(record.resend_lines) != record.resends):
            problems.append(f"it counts {record.resends} resends in {len(record.resend_lines)} lines, not at least"
                            f" {at_least_resends}")
        if record.firmware != s.facts.firmware:
            problems.append(f"its firmware is {record.firmware!r}")
        if problems:
            s.checks.fail(f"the page's record ({s.dir}/{offered['name']}): " + "; ".join(problems))
        else:
            s.say(f"the page's record {offered['name']} ({len(record.lines)} lines, {len(kept)} kept in the browser):"
                  f" {record.code_packets}; {record.tail()}")
        return record

    def download_record(self, name):
        """The record's link, clicked once; its effect: the file of that
        name downloaded within DOWNLOAD_SECONDS. Its text."""
        folder = tempfile.mkdtemp(prefix="page-downloads.")
        self.s.owned.callback(shutil.rmtree, folder, True)
        self.browser.cdp("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
        self.click("record-link")
        path = Path(folder, name)
        # Chromium writes NAME.crdownload and renames it once whole.
        whole = lambda: path.is_file() and not any(Path(folder).glob("*.crdownload"))
        if not wait_until(whole, DOWNLOAD_SECONDS, 0.2):
            there = sorted(p.name for p in Path(folder).iterdir())
            self.no_effect("click on the record's link", DOWNLOAD_SECONDS, f": no {name} downloaded (there: {there})")
        return path.read_text()

    def download_size(self):
        """What the page's server sent, the images left out: each file the
        browser asked for once, as is and gzipped (a figure)."""
        images = {region.image for region in self.s.facts.flash}
        asked = sorted(set(re.findall(r'"GET /([^ ?"]*)[^"]*" 200', Path(self.log_path).read_text(errors="replace"))))
        files = [self.folder / name for name in asked if name and name not in images and (self.folder / name).is_file()]
        raw = sum(f.stat().st_size for f in files)
        packed = sum(len(gzip.compress(f.read_bytes())) for f in files)
        # A Debug engine (the web build's default) is many times a Release one.
        cache = self.folder.parent / "CMakeCache.txt"
        kind = re.search(r"^CMAKE_BUILD_TYPE:\w+=(\w*)", cache.read_text(errors="replace"), re.M) \
            if cache.is_file() else None
        self.s.say(f"page download without the images: {raw / 1e6:.2f} MB in {len(files)} files,"
                   f" {packed / 1e6:.2f} MB gzipped, a {kind.group(1) if kind else 'build of unknown type'}"
                   f" build ({', '.join(f.name for f in files)})")


def pace(s, seconds):
    """The page's whole update against the desktop window's over the same
    device in this run (a figure)."""
    desktop = s.env.update_seconds.get("usb-full")
    if desktop:
        s.say(f"whole update: the page {seconds:.1f} s, the desktop window {desktop:.1f} s (usb-full, this run):"
              f" {seconds / desktop:.2f} x")
    else:
        s.say(f"whole update: the page {seconds:.1f} s (no desktop update in this run to set it against)")


def check_pedal_written(s, record, after_bytes=0):
    """The pedal's flash and capture after a completed run from the page,
    and the kernel's log with them. Chromium sends through the kernel's
    sequencer, whose buffer towards the card (4,096 bytes, the kernel's
    default) drops what does not fit; the page's code packets (2,359 bytes
    on the wire there) fit it, so an overrun or a cut packet fails. An
    acknowledgement that waits behind the page's busy main thread past the
    packet's 1000 polls brings the packet again: a resend the record must
    count; set aside, the capture must equal the in-process run's byte for
    byte. A send the page gave up on (the main thread held past its bound:
    the record's "Send failed" line, counted in its failed sends) never
    left, so the resend after it is the first copy of its packet to reach
    the pedal, not a repeat in the capture. after_bytes: the capture's
    bytes of an earlier run on the same pedal, set aside."""
    # Its overruns are the rig's losses, between the gadget and the pedal.
    s.say(f"device side raw MIDI: {usb_pedal.raw_midi_counters(usb_pedal.device_card())}")
    if "after processed" not in s.pedal.text():
        s.checks.fail("the pedal was never told \"processed\"")
    s.pedal.stop()
    s.check_flash()
    resends = record.resends - record.failed_sends if record.resends is not None else -1
    if record.failed_sends:
        s.say(f"the record's {record.failed_sends} failed sends never left: {record.resends - resends} of its"
              f" {record.resends} resends are the first copy of their packet to reach the pedal")
    if record.failed_sends != len(record.send_failed_lines):
        s.checks.fail(f"the record counts {record.failed_sends} failed sends in {len(record.send_failed_lines)} lines")
    s.checks.capture_with_resends(Path(f"{s.dir}/capture.syx").read_bytes()[after_bytes:],
                                  f"{s.dir}/expected-capture.syx", resends)
    s.checks.pedal_clean(s.pedal)
    s.checks.kernel_log()


BARE_PAGE = Path(__file__).resolve().parent.parent / "bare-page"


def bare_page_run(s, browser):
    """The browser's own cost of an update (a figure): scripts/guest/bare-page
    on an origin of its own in the same Chromium, sending the messages of
    the in-process run's capture (those the updater's page sends in a run
    without resends), each on the reply to the one before. Its result
    (ms, messages, resends) and the pedal's capture so far in bytes, which
    the run after it comes behind."""
    folder = Path(s.dir) / "bare-page"
    shutil.rmtree(folder, True)
    shutil.copytree(BARE_PAGE, folder)
    shutil.copyfile(f"{s.dir}/expected-capture.syx", folder / "capture.syx")
    server = Server(s.env.procs, str(folder), f"{s.dir}/serve-bare-page.log")
    try:
        browser.grant_midi(server.origin)
        browser.open(f"{server.origin}/index.html")
        result = browser.call("bare.run(args[0], 'capture.syx')", s.port, seconds=WRITE_SECONDS)
    finally:
        server.close()
    if not result or "error" in result:
        raise Failed(f"the bare page did not run: {result}")
    if s.pedal.received() is None:
        raise Failed("the pedal wrote no capture after the bare page's run")
    s.say(f"the bare page: {result['messages']} messages in {result['ms'] / 1000:.1f} s,"
          f" {result['ms'] / result['messages']:.2f} ms a message, {result['resends']} resends")
    return result, s.pedal.capture_bytes


def say_against_bare(s, seconds, messages, bare):
    s.say(f"the page against the bare page in the same Chromium over the same pedal: {seconds:.1f} s against"
          f" {bare['ms'] / 1000:.1f} s, {seconds / (bare['ms'] / 1000):.2f} x ({1000 * seconds / messages:.2f} against"
          f" {bare['ms'] / bare['messages']:.2f} ms a message)")


def say_input_cost(s, before, after, seconds):
    """What Chromium's MIDI input thread cost the guest in a run (a figure):
    it takes in the pedal's replies, a few kilobytes, and would take in every
    code packet a second time from a rig's port left for it to read."""
    if before is None or after is None or seconds <= 0:
        return s.say("Chromium's MIDI input thread not found: its cost unknown")
    busy = (after - before) / os.sysconf("SC_CLK_TCK")
    s.say(f"Chromium's MIDI input thread ran {busy:.1f} s of the run's {seconds:.1f} s ({100 * busy / seconds:.0f}%"
          " of the guest's processor)")


def page_update(s, page, picture, background=False, mid_write=None):
    """A whole update from the page, the pedal's port chosen in both lists:
    the completion box; the page's figure. With background, part of the
    write happens with the page's tab behind another; mid_write(page) holds
    the page before that, a third of the way into the write."""
    page.choose_ports()
    input_ticks = trace.midi_input_ticks()
    page.execute()
    page.shot_while_writing()
    if mid_write is not None:
        mid_write(page)
    if background:
        page.write_in_background()
    page.wait_write_end()
    page.wait_box("", [s.facts.boxes.completed], WRITE_SECONDS, picture)
    seconds = page.t_box - page.t_start
    say_input_cost(s, input_ticks, trace.midi_input_ticks(), seconds)
    page.dismiss_box(s.facts.boxes.completed)
    value, total = page.progress()
    if value != total:
        s.checks.fail(f"the bar ends at {value} of {total}")
    return seconds


def say_rig_subscribers(s):
    """What Chromium takes MIDI input from (a check): every sequencer port it
    can read, so the rig must leave it only the pedal's USB-MIDI card, as an
    owner's computer has. The gadget's device side with a port of its own
    would hand it every code packet a second time; the pedal with one, its
    replies twice."""
    text = read("/proc/asound/seq/clients")
    names = usb_pedal.client_names(text)
    ports = usb_pedal.sequencer_ports(text)
    chromium = {client for client, name in names.items() if "Chrom" in name}
    sources = sorted(port for port in ports.values()
                     if any(r.split(":")[0] in chromium for r in usb_pedal.connections_from(port, text)))
    s.say("Chromium takes MIDI input from " + (", ".join(f"{port} ({names.get(port.split(':')[0], '?')})"
                                                         for port in sources) or "nothing"))
    rig_ports = [port for port in (usb_pedal.card_sequencer_port(usb_pedal.device_card(), text),
                                   ports.get(usb_pedal.PEDAL_PORT)) if port]
    if rig_ports:
        s.checks.fail(f"the rig's own sequencer ports are there for Chromium to read: {', '.join(rig_ports)}")


def scenario_web_update(s, dropped=0, background=False, mid_write=None):
    """A whole update from the page; the pedal drops `dropped`
    acknowledgements, whose packets the record must count among its
    resends."""
    page = Page(s)
    page.open()
    page.download_size()
    seconds = page_update(s, page, "3-completed.png", background, mid_write)
    pace(s, seconds)
    page.timing()
    say_rig_subscribers(s)
    record = page.offered_record(completed(s), at_least_resends=dropped)
    check_pedal_written(s, record)
    s.say(f"host side raw MIDI: {s.usb.counters()}")


# The browser's holds on the page's main thread ride along two whole
# updates rather than taking runs of their own (each run costs the guest
# Chromium's start and a whole write): the tab put aside, then frozen, in
# web-clean; the "Leave site?" question in web-dropped-acks. web-frozen and
# web-leave-site run each alone, by name.
def scenario_web_clean(s):
    from .web_held import frozen_page, hold_mid_write

    scenario_web_update(s, background=True, mid_write=lambda page: hold_mid_write(page, frozen_page))


def scenario_web_dropped_acks(s):
    from .web_held import hold_mid_write, leave_site_question

    scenario_web_update(s, dropped=2, mid_write=lambda page: hold_mid_write(page, leave_site_question))


def scenario_web_illegal_model(s):
    page = Page(s)
    page.open()
    page.download_size()
    page.choose_ports()
    page.execute()
    refused = s.facts.boxes.step("identity").refused
    page.wait_box(s.facts.boxes.error_title, [refused], 120, "3-illegal-device.png")
    page.dismiss_box(refused)
    page.offered_record(s.facts.record.ending_of("refused", refused))
    check_refused_model(s)


def scenario_web_unplug(s):
    """Unplugged mid-write: the error box the engine gives for it and a
    record of how the run ended; the page reloaded without the pedal, the
    pedal plugged in again, "Rescan Device" lists it, and a new run
    completes."""
    page = Page(s)
    page.open()
    page.download_size()
    page.choose_ports()
    page.execute()
    s.unplug_mid_write()
    step = s.facts.boxes.step("code_packet")
    texts = [step.time_out, s.facts.boxes.transfer_error]
    try:
        text = page.wait_box(s.facts.boxes.error_title, texts, 300, "3-unplugged-box.png")
    except Failed:
        # The page's own failure, said by wait_box with its picture.
        raise
    except Exception as e:
        # The browser's own end at the unplug (its tab or its MIDI service
        # gone) shows as WebDriver's error: said plainly, with its log.
        raise Failed(f"Chromium failed at the unplug: {type(e).__name__}: {str(e).splitlines()[0]}"
                     f" (see {s.dir}/chromedriver.log)")
    page.dismiss_box(text)
    outcome = "no_answer" if text == step.time_out else "transfer_error"
    record = page.offered_record(s.facts.record.ending_of(outcome, text))
    why = [l for l in record.lines if l.startswith((s.facts.record.send_failed, s.facts.record.step))][-1:]
    s.say(f"the record says how the run ended: {'; '.join(why + record.lines[-1:])}")
    s.checks.kernel_log(overruns_uncompared=True)
    s.set_aside_unplugged_pedal()

    # After a run only Exit is enabled, as on the desktop: a new run needs
    # the page loaded again. Loaded while the pedal is away, the lists lack
    # it; plugged in, "Rescan Device" must bring it.
    lists = page.open(clear_records=False)
    if s.port in lists["inputs"] or s.port in lists["outputs"]:
        s.checks.fail(f"the reloaded page lists \"{s.port}\" while it is unplugged")
    s.start_devices()
    known = lambda: s.port in page.js("return [...pageMidi.access.inputs.values()].filter(p => p.state ==="
                                      " 'connected').map(p => p.name);")
    if not wait_until(known, 120, 0.5):
        raise Failed(f"Chromium's MIDI access does not list \"{s.port}\" within 120 s of plugging in again")
    page.click("rescan")
    if not wait_until(lambda: all(s.port in names for names in page.lists()), CLICK_SECONDS, 0.2):
        page.no_effect("click on \"Rescan Device\"", CLICK_SECONDS, f": the lists do not show \"{s.port}\"")
    s.say("plugged in again: \"Rescan Device\" lists the pedal in the reloaded page")
    # The browser's own cost on the new pedal first, then the page's whole
    # update, its capture after the bare page's.
    bare, bare_bytes = bare_page_run(s, page.browser)
    page.open(clear_records=False)
    seconds = page_update(s, page, "5-completed-after-replug.png")
    s.say(f"update after replugging: {seconds:.2f} s from the click on \"Execute\" to the completion box")
    say_against_bare(s, seconds, bare["messages"], bare)
    page.timing()
    check_pedal_written(s, page.offered_record(completed(s), at_least_resends=0), after_bytes=bare_bytes)
