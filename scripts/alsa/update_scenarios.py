#!/usr/bin/python3
"""Drives the shipped updater through its window, as a person would, against
the virtual pedal: on its own sequencer port, or behind a USB-MIDI device
(usb_pedal.py). Runs where /dev/snd/seq exists: inside the qemu guest of
scripts/alsa-vm, or on a desktop with ALSA (the USB scenarios need root and
the guest's modules). Starts its own X server (Xvfb). The cli- scenarios
run the updater's command line instead (--list, --update), with no display
in its environment and XDG_STATE_HOME in a state folder of the scenario's own
on this machine's disk (copied into the scenario's folder at its end), and
read back the record each run leaves there; run alone, they start no X
server.

    update_scenarios.py run BUILD_DIR OUT_DIR [--updater CMD]
                            [--windows-zip ZIP --windows-build DIR] SCENARIO...
    update_scenarios.py expect BUILD_DIR OUT_DIR SCENARIO...
        the in-process captures to compare with (simulate_update with the same
        pedal options); run on the machine that starts the guest
    update_scenarios.py list
        the scenarios, those of the suite first

--updater is the updater's launch command (a shell-like line; default
BUILD_DIR/toskel-updater), so that another build of it goes through the same
scenarios. The windows-... scenarios drive the Windows updater of the zip
(--windows-zip) under Wine instead: unpacked into this machine's own /tmp,
its device lists taken from the Windows build's MIDI probe and its Wine
prefix that build's (--windows-build; WINEPREFIX overrides it). The pedal,
the clicks and the checks are the same.

Every click and key is sent once and checked by its effect (a list open, a
list closed, the pedal asked for its identity, a box gone, the process gone)
within a bound: none is a failure of the scenario, with a picture of the
screen. It is sent again only when xdotool itself failed, so that the event
never reached the updater, and each such repeat is said. Each scenario's
summary line gives the clicks and keys it sent for its actions.
OUT_DIR/<scenario>/ receives the screenshots, the pedal's flash and capture
and the logs; OUT_DIR/trace.log every step with its time. Exit status 0 when
every scenario passed.

TOSKEL_CLOSE_TRACE (set): after the close button and after "Exit", every
thread of the updater is sampled every 20 ms into close-threads.txt and
exit-threads.txt of the scenario's folder.
"""

import argparse
import contextlib
import getpass
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usb_pedal  # noqa: E402
import x_client  # noqa: E402

TITLE = "Pelvaro System v3.00 Updater"
SEQ_PORT = "Virtual Pedal (simulation)"
USB_PORT = f"{usb_pedal.PRODUCT} MIDI 1"
CODE_PACKETS = 819
DISPLAY = ":77"
# A code packet is a SysEx message of a few kilobytes; every other message the
# updater sends is short.
CODE_PACKET_MIN_BYTES = 1000
FLASH_REGIONS = ((0x000000, 262144, "BOOT.BIN"), (0x040000, 720896, "MAIN.BIN"), (0x0F0000, 2912256, "FS.BIN"))
# The panel's controls, in panel coordinates (the panel is 500 x 210).
INPUT_LIST_Y, OUTPUT_LIST_Y = 27, 57
EXECUTE = (390, 182)
EXIT = (450, 182)
SAMPLES = {"exec": (368, 173), "exit": (428, 173), "rescan": (359, 78), "in": (470, 27), "out": (470, 57)}


class Failed(Exception):
    """A scenario's step that did not do what it must; ends the scenario."""


# --- processes and time -------------------------------------------------------

trace_file = None


def trace(text):
    if trace_file:
        trace_file.write(f"{time.monotonic():.3f} {text}\n")
        trace_file.flush()


def say(text):
    print(f"  {text}", flush=True)
    trace(f"say: {text}")


def run(args, seconds=20, **kwargs):
    """A helper program's output; empty when it fails or outlasts its bound
    (an X client can hang on a display that is busy under emulation)."""
    trace("run: " + " ".join(shlex.quote(str(a)) for a in args))
    try:
        done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=seconds, **kwargs)
    except subprocess.TimeoutExpired:
        trace(f"run: timed out after {seconds} s")
        return ""
    if done.returncode != 0:
        trace(f"run: exit {done.returncode}: {done.stderr.strip()[:200]}")
    return done.stdout


def wait_until(predicate, seconds, interval=0.1):
    return usb_pedal.wait_until(predicate, seconds, interval)


def stop_process(process, seconds=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def started(args, log_path, **kwargs):
    """A process whose output goes to log_path (appended to)."""
    with open(log_path, "a") as log:
        return subprocess.Popen([str(a) for a in args], stdout=log, stderr=subprocess.STDOUT, **kwargs)


# --- clicks and keys --------------------------------------------------------------


def xdotool(args, seconds=20):
    """(exit status, error text) of one xdotool command; the status is None
    when it outlasted its bound."""
    trace("xdotool " + " ".join(shlex.quote(str(a)) for a in args))
    try:
        done = subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        trace(f"xdotool: timed out after {seconds} s")
        return None, f"outlasted its {seconds} s"
    if done.returncode != 0:
        trace(f"xdotool: exit {done.returncode}: {done.stderr.strip()[:200]}")
    return done.returncode, done.stderr.strip()[:200]


class XInput:
    """The clicks and keys of a scenario, each one action, sent once.

    Only when xdotool itself failed (a non-zero exit: it could not open the
    display, or an X error ended it) is the event taken as never having
    reached the updater; only then is it sent again, and each repeat is said.
    An xdotool that outlasted its bound may have sent it: that fails the
    action rather than risk a second click. The pointer goes to its point by
    a command of its own before the click, so that an error about the window
    (a box already gone) ends the move and never follows a sent click. Pointer
    moves are sent again the same way but are not actions."""

    TRIES = 3

    def __init__(self, tool=xdotool):
        self.tool = tool
        self.reset()

    def reset(self):
        # When the last timed click reached the X server (timed_click).
        self.sent_at = None
        self.actions = 0
        self.sent = 0
        self.repeats = 0

    def _send(self, what, args, counted):
        if counted:
            self.actions += 1
        for attempt in range(1, self.TRIES + 1):
            if counted:
                self.sent += 1
            status, error = self.tool(args)
            if status == 0:
                return
            if status is None:
                raise Failed(f"{what}: xdotool {error}; whether the event reached the updater is unknown")
            if attempt == self.TRIES:
                raise Failed(f"{what}: xdotool failed {self.TRIES} times (exit {status}: {error})")
            if counted:
                self.repeats += 1
            say(f"{what}: xdotool failed (exit {status}: {error}), so the event never reached the updater;"
                f" sent again ({attempt + 1} of at most {self.TRIES})")

    def move(self, window, x, y):
        """The pointer to a point of a window (the screen when window is None)."""
        where = ["--window", window] if window else []
        self._send(f"pointer to {x},{y}", ["mousemove", *where, x, y], counted=False)

    def click(self, what, window, x, y):
        self.move(window, x, y)
        self._send(what, ["click", "1"], counted=True)

    def timed_click(self, what, window=None, x=None, y=None):
        """A click whose arrival is known: sent through XTEST by this process,
        which waits for the X server to have handled it (x_client.click), for
        clicks whose effect is timed. Never sent again. Without a window, where
        the pointer already is."""
        if window is not None:
            self.move(window, x, y)
        self.actions += 1
        self.sent += 1
        try:
            self.sent_at = x_client.click(DISPLAY)
        except (OSError, RuntimeError) as e:
            raise Failed(f"{what}: the click could not be sent through XTEST ({e})")

    def key(self, what, name):
        self._send(what, ["key", name], counted=True)

    def summary(self):
        text = f"{self.sent} clicks/keys for {self.actions} actions"
        if self.repeats:
            text += f", {self.repeats} sent again after xdotool failed"
        return text


def no_effect(directory, what, seconds, detail=""):
    """Ends the scenario: an action that took no effect within its bound, with
    a picture of the whole screen."""
    name = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")[:48]
    path = f"{directory}/no-effect-{name}.png"
    shot(None, path)
    raise Failed(f"{what}: no effect within {seconds} s{detail} (picture {path})")


def new_window(before, now):
    """The newest window listed now that was not listed before the program
    started: a window that another program left there is never taken."""
    fresh = [w for w in now if w not in before]
    return fresh[-1] if fresh else None


# --- the display ----------------------------------------------------------------


class Display:
    def __init__(self, out):
        os.environ["DISPLAY"] = DISPLAY
        self.input = XInput()
        self.xvfb = started(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], f"{out}/xvfb.log")
        try:
            if not wait_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 30):
                raise Failed(f"Xvfb did not start (see {out}/xvfb.log)")
            found = re.search(r"Window id: (0x[0-9a-f]+)", run(["xwininfo", "-root"]))
            if not found:
                raise Failed("xwininfo did not name the root window")
            self.root = int(found.group(1), 16)
        except BaseException:
            self.close()
            raise

    def close(self):
        stop_process(self.xvfb)

    def windows_named(self, name):
        """Visible top-level windows called exactly so (JUCE names an alert
        window after its title). xdotool fails when a window goes away during
        its search: ask again then."""
        for _ in range(8):
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                                  capture_output=True, text=True, timeout=20)
            if "X Error" not in done.stderr:
                return [int(w) for w in done.stdout.split()]
            time.sleep(0.05)
        return []

    @staticmethod
    def geometry(window):
        return Display.placement(window)[2:]

    @staticmethod
    def placement(window):
        """(x, y, width, height) of a window on the screen."""
        text = run(["xdotool", "getwindowgeometry", "--shell", window])
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def rest_pointer(self):
        """The pointer away from every control, so that no hover look enters a
        picture that is compared."""
        self.input.move(None, 1010, 750)


def shot(window, path):
    run(["import", "-window", window if window else "root", path], seconds=60)
    return os.path.exists(path)


def pixel(png, x, y):
    data = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", "-extract", f"1x1+{x}+{y}", png, "-"],
                          capture_output=True, timeout=30).stdout
    return tuple(data[:3])


# --- the updater's window ----------------------------------------------------------


class Updater:
    """The updater's process and its window. The window taken is one that
    appeared after the start; a failing start ends the process."""

    def __init__(self, display, command, directory, name, from_screen=False, window_seconds=90):
        self.display = display
        self.from_screen = from_screen
        self.input = display.input
        self.dir = directory
        self.err_path = f"{directory}/{name}.err"
        before = set(display.windows_named(TITLE))
        trace(f"start updater: {command}; windows with its title before: {sorted(before)}")
        with open(f"{directory}/{name}.out", "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err)
        try:
            self.window = wait_until(lambda: new_window(before, display.windows_named(TITLE)), window_seconds, 0.2)
            if not self.window:
                raise Failed(f"no new window \"{TITLE}\" within {window_seconds} s")
            # It appears before it has its final size: wait until it holds still.
            last = None
            for _ in range(150):
                w, h = Display.geometry(self.window)
                if w >= 500 and (w, h) == last:
                    break
                last = (w, h)
                time.sleep(0.2)
            if w < 500:
                raise Failed(f"the window {self.window} did not reach its size within 30 s (last {w} x {h})")
        except BaseException:
            self.kill()
            raise
        self.width, self.height = w, h
        self.border = (w - 500) // 2
        self.top = h - 210 - self.border

    def click(self, what, x, y):
        """A click at a point of the panel."""
        self.input.click(what, self.window, self.border + x, self.top + y)

    def close_button(self):
        return self.width - self.border - 14, self.top // 2

    def click_close_button(self, pointer_there=False):
        """The window's close button, at the right end of its title bar;
        returns when the click reached the X server."""
        if pointer_there:
            self.input.timed_click("the close button")
        else:
            self.input.timed_click("the close button", self.window, *self.close_button())
        return self.input.sent_at

    def shot(self, path):
        """The window as the screen shows it. Wine's is cut from a picture
        of the screen, as a person sees it: Wine draws into an image of its
        own and copies it to the screen, and a picture of its window alone
        can show older contents than the screen does."""
        if not self.from_screen:
            return shot(self.window, path)
        x, y, w, h = Display.placement(self.window)
        run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], seconds=60)
        return os.path.exists(path)

    def samples(self, png):
        return {k: pixel(png, self.border + x, self.top + y) for k, (x, y) in SAMPLES.items()}

    def wait_gone(self, seconds):
        """Whether the process ends within `seconds`. Its end is seen the
        moment it happens, through a pidfd: Popen.wait alone looks only every
        few tens of milliseconds, which the closes would count as theirs."""
        if self.process.returncode is None:
            try:
                fd = os.pidfd_open(self.process.pid)
            except OSError:
                fd = None  # already reaped
            if fd is not None:
                try:
                    if not select.select([fd], [], [], seconds)[0]:
                        return False
                finally:
                    os.close(fd)
        try:
            self.process.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def state(self):
        """Whether the window is still shown and where each thread is: said
        when the process outlives a click that should have ended it."""
        shown = "still shown" if self.window in self.display.windows_named(TITLE) else "gone"
        return f"; its window {shown}; its threads: {thread_states(self.process.pid)}"

    def trouble(self):
        text = Path(self.err_path).read_text(errors="replace")
        return [l for l in text.splitlines() if re.search(r"JUCE Assertion|Leaked objects|Segmentation|Aborted", l)]

    def kill(self):
        stop_process(self.process, 5)


def menu_window(display):
    return (display.windows_named("menu") or [None])[0]


def choose_item(display, app, list_y, position, count):
    """Opens the list at list_y with one click and chooses its item at
    1-based position with another. Effects checked: the list opens; it closes
    on the click on the item."""
    what = f"the list at y {list_y}"
    app.click(f"click on {what}", 298, list_y)
    menu = wait_until(lambda: menu_window(display), 10, 0.1)
    if not menu:
        no_effect(app.dir, f"click on {what}", 10, ": the list did not open")
    # A menu ignores clicks for a moment after it opens.
    time.sleep(0.8)
    w, h = Display.geometry(menu)
    # The menu is a column of equal items inside a 2-pixel border.
    item_h = (h - 4) // count
    display.input.click(f"click on item {position} of {what}", menu, w // 2, 2 + (position - 1) * item_h + item_h // 2)
    if not wait_until(lambda: not menu_window(display), 10, 0.2):
        no_effect(app.dir, f"click on item {position} of {what}", 10, ": the list stayed open")


def device_lists(probe):
    return (run([probe, "list", "input"]).splitlines(), run([probe, "list", "output"]).splitlines())


def find_box(display, app, title):
    """A box: a window of that name (the completion box has an empty one)
    other than the main window, larger than the toolkit's small helper windows
    and than the thin drop-shadow windows: under Wine every window's four
    shadows are unnamed, the main window's as wide as it, and the box's carry
    its name too. Of several, the largest."""
    best, best_area = None, 0
    for w in display.windows_named(title):
        if w in (app.window, display.root):
            continue
        width, height = Display.geometry(w)
        if width >= 150 and height >= 60 and width * height > best_area:
            best, best_area = w, width * height
    return best


# --- the pedal ----------------------------------------------------------------------


def split_sysex(data):
    """The complete messages of a capture; a message cut by a new F0 is left
    out. Searched with bytes.find, not byte by byte: a whole capture is 3.8 MB,
    which a Python loop takes seconds to walk in the emulated guest, longer
    than a whole write lasts there."""
    messages = []
    start = data.find(b"\xf0")
    while start != -1:
        end = data.find(b"\xf7", start)
        if end == -1:
            break
        messages.append(data[data.rfind(b"\xf0", start, end) : end + 1])
        start = data.find(b"\xf0", end + 1)
    return messages


class Pedal:
    """toskel-virtual-pedal on its own sequencer port. Its flash and capture
    are written to the guest's memory (fast) and copied beside the logs."""

    def __init__(self, build, directory, options):
        self.dir = directory
        self.work = tempfile.mkdtemp(prefix="pedal.")
        self.flash = f"{self.work}/flash.bin"
        self.capture = f"{self.work}/capture.syx"
        self.log_path = f"{directory}/pedal.log"
        self.status = None
        self.capture_bytes = 0
        open(self.log_path, "w").close()
        self.process = started([f"{build}/toskel-virtual-pedal", "--flash", self.flash, "--capture", self.capture,
                                *options], self.log_path)
        try:
            if not wait_until(lambda: "ready: ALSA" in self.log(), 30):
                raise Failed(f"the virtual pedal did not start: {self.log()}")
        except BaseException:
            stop_process(self.process, 5)
            raise

    def log(self):
        try:
            return Path(self.log_path).read_text(errors="replace")
        except OSError:
            return ""

    def packets_so_far(self):
        """The pedal's coarse counter (every 25 packets)."""
        found = re.findall(r"code packets received: (\d+)", self.log())
        return int(found[-1]) if found else 0

    def received(self):
        """Every message received so far, from a capture written on request."""
        before = self.log().count("(on request)")
        t = time.monotonic()
        self.process.send_signal(signal.SIGUSR1)
        if not wait_until(lambda: self.log().count("(on request)") > before, 30, 0.05):
            trace("pedal: no capture within 30 s of the request")
            return None
        trace(f"pedal: capture written {time.monotonic() - t:.2f} s after the request")
        data = Path(self.capture).read_bytes()
        self.capture_bytes = len(data)
        return split_sysex(data)

    def counts_told(self):
        """How many counts the pedal has told so far: what counted() needs to
        find the answer to the next ask_count()."""
        return self.log().count("code packets so far:")

    def ask_count(self):
        """Asks for the count and returns at once: reading it can wait until
        the guest has time for it."""
        self.process.send_signal(signal.SIGUSR2)

    def count_now(self):
        """The code packets received when asked, without a capture (SIGUSR2)."""
        told = self.counts_told()
        self.ask_count()
        return self.counted(told)

    def counted(self, asked):
        if not wait_until(lambda: self.log().count("code packets so far:") > asked, 30, 0.02):
            raise Failed("the pedal did not tell its count within 30 s")
        return int(re.findall(r"code packets so far: (\d+)", self.log())[asked])

    def code_packets(self, messages):
        return sum(1 for m in messages if len(m) >= CODE_PACKET_MIN_BYTES)

    def stop(self):
        """Ends the pedal, which writes its flash and capture, and copies them
        beside the logs; once."""
        if self.status is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.status = self.process.wait()
        for name in ("flash.bin", "capture.syx"):
            if os.path.exists(f"{self.work}/{name}"):
                shutil.copyfile(f"{self.work}/{name}", f"{self.dir}/{name}")
        for line in self.log().splitlines():
            if line.startswith("received "):
                say(f"pedal: {line}")

    def summary(self):
        found = re.findall(r"^received .*$", self.log(), re.M)
        return found[-1] if found else ""


# --- the USB device -------------------------------------------------------------------


class UsbPedal:
    """The pedal behind the USB-MIDI gadget, with the bridge between them."""

    def __init__(self, directory, speed):
        self.dir = directory
        self.bridge = None
        try:
            say(usb_pedal.plug(speed))
        except BaseException:
            usb_pedal.unplug()
            raise

    def bridge_log(self):
        try:
            return Path(f"{self.dir}/bridge.log").read_text(errors="replace")
        except OSError:
            return ""

    def connect(self):
        opened = self.bridge_log().count("bridge: device side card")
        self.bridge = started([sys.executable, usb_pedal.__file__, "bridge"], f"{self.dir}/bridge.log")
        if not wait_until(lambda: self.bridge_log().count("bridge: device side card") > opened, 30):
            stop_process(self.bridge)
            raise Failed("the bridge to the USB device's side did not start: " + self.bridge_log())

    def counters(self):
        return usb_pedal.raw_midi_counters(usb_pedal.host_card())

    def close(self):
        try:
            stop_process(self.bridge)
        finally:
            usb_pedal.unplug()


SEQ_MIDI_OUTPUT_BUFFER = "/sys/module/snd_seq_midi/parameters/output_buffer_size"


def set_card_output_buffer():
    """The kernel's buffer between the sequencer and a card's port, said with
    every USB scenario. TOSKEL_RIG_SEQ_MIDI_BUFFER changes it, for trying the
    rig with a build whose sending still goes through that buffer; the suite
    keeps the kernel's default."""
    wanted = os.environ.get("TOSKEL_RIG_SEQ_MIDI_BUFFER")
    if wanted:
        usb_pedal.write(SEQ_MIDI_OUTPUT_BUFFER, wanted)
    size = usb_pedal.read(SEQ_MIDI_OUTPUT_BUFFER, "?")
    say(f"snd-seq-midi output buffer: {size} bytes" + (" (changed for the rig)" if wanted else " (the kernel's default)"))


def clear_kernel_log():
    subprocess.run(["dmesg", "-C"], capture_output=True)


def kernel_log_findings():
    """The kernel's words on lost MIDI bytes since the scenario began."""
    text = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    return [l for l in text.splitlines() if re.search(r"overrun|MIDI|midi|cut|error", l) and "usb 1-1" not in l]


# --- checks ---------------------------------------------------------------------------


class Checks:
    def __init__(self):
        self.failures = []

    def fail(self, text):
        self.failures.append(text)
        say(f"FAIL: {text}")

    def flash(self, flash_path, resources):
        try:
            flash = Path(flash_path).read_bytes()
        except OSError:
            return self.fail("no flash file from the pedal")
        ok = True
        for start, size, name in FLASH_REGIONS:
            image = Path(f"{resources}/{name}").read_bytes()
            if flash[start : start + len(image)] != image:
                ok = False
                self.fail(f"flash at {start:#08x} differs from {name}")
            elif flash[start + len(image) : start + size] != b"\xff" * (size - len(image)):
                ok = False
                self.fail(f"the rest of the region of {name} is not erased")
        if ok:
            say("flash equals the images in all three regions")

    def capture(self, capture, expected_path):
        if not os.path.exists(expected_path):
            return self.fail("no in-process capture to compare with")
        expected = Path(expected_path).read_bytes()
        if capture == expected:
            say(f"capture equals the in-process run's, byte for byte ({len(capture)} bytes)")
        else:
            at = next((i for i, (a, b) in enumerate(zip(capture, expected)) if a != b), min(len(capture), len(expected)))
            self.fail(f"capture differs from the in-process run's at byte {at} ({len(capture)} against {len(expected)} bytes)")

    def capture_with_resends(self, capture, expected_path, resends):
        """The capture against the in-process run's where the load may have
        made the updater resend: a code packet whose acknowledgement comes
        after its wait of 1000 polls is sent again, as it must be. Each resend
        is the packet before it once more; set aside, the rest must equal the
        in-process run's, and the resends must be those the record counts."""
        expected = Path(expected_path).read_bytes() if os.path.exists(expected_path) else None
        if expected is None or capture == expected:
            return self.capture(capture, expected_path)
        got, got_repeats = without_repeats(capture)
        want, want_repeats = without_repeats(expected)
        if got != want or got_repeats != resends or got_repeats < want_repeats:
            say(f"{got_repeats} messages repeat the one before, the in-process run's {want_repeats}, the record counts"
                f" {resends} resends")
            return self.capture(capture, expected_path)
        say(f"capture equals the in-process run's, byte for byte, once the {got_repeats - want_repeats} resends that"
            f" the load caused are set aside ({len(capture)} against {len(expected)} bytes; the record counts"
            f" {resends} resends, the in-process run made {want_repeats})")

    def pedal_clean(self, pedal, cut_allowed=0):
        m = re.search(r", 0 overruns, (\d+) cut messages, 0 failed sends", pedal.summary())
        if not m or int(m.group(1)) > cut_allowed:
            self.fail(f"the sequencer lost or cut messages: {pedal.summary()}")

    def updater_clean(self, app):
        trouble = app.trouble()
        if trouble:
            self.fail(f"the updater reported trouble: {trouble[:3]}")

    def kernel_log(self):
        found = kernel_log_findings()
        lost = [l for l in found if "overrun" in l or "cut" in l]
        if lost:
            self.fail(f"the kernel lost MIDI bytes: {lost[0]} ({len(lost)} lines)")
        else:
            say(f"kernel log: no overrun, no cut message ({len(found)} other MIDI lines)")


def without_repeats(capture):
    """The capture's System Exclusive messages with every message that repeats
    the one before it left out, and the number left out."""
    parts = capture.split(b"\xf7")
    messages = [m + b"\xf7" for m in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    kept = [m for i, m in enumerate(messages) if i == 0 or m != messages[i - 1]]
    return b"".join(kept), len(messages) - len(kept)


# --- the Windows build under Wine ------------------------------------------------------------


def quiet_wine_output(text):
    """A Windows console program's lines, without Wine's own about a missing
    32-bit Wine and without the carriage returns of Windows' line ends."""
    return [l for l in text.replace("\r", "").splitlines() if l and "wine32" not in l and "multiarch" not in l]


class WindowsBuild:
    """The updater of the Windows zip and the Windows build's MIDI probe,
    under Wine. Unpacked on first use into this machine's /tmp (the guest's
    memory): Wine started from the folder shared with the host overflows its
    stack in its loader. Every Wine program runs on the scenarios' display: a
    Wine session that a windowed program began without one makes no windows
    for later programs."""

    EXE = "ToskelEffectorSystemUpdater.exe"

    def __init__(self, zip_path, build_dir):
        self.zip = zip_path
        self.build = build_dir
        self.dir = None

    def prepare(self):
        if self.dir:
            return
        if not self.zip or not self.build:
            raise Failed("a windows- scenario needs --windows-zip and --windows-build")
        work = tempfile.mkdtemp(prefix="windows-updater.")
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(work)
        found = [root for root, _, files in os.walk(work) if self.EXE in files]
        if not found:
            raise Failed(f"no {self.EXE} in {self.zip}")
        self.dir = found[0]
        shutil.copy(f"{self.build}/toskel-midi-probe.exe", self.dir)
        shared = os.environ.get("WINEPREFIX") or f"{os.path.abspath(self.build)}/wine-prefix"
        if not os.path.exists(f"{shared}/system.reg"):
            raise Failed(f"no Wine prefix at {shared} (scripts/test-windows makes it)")
        # The build's prefix through one of this run's own: its registry
        # and its users' folders copied, the rest of its drive shared. What
        # Wine writes into the registry here (the displays and adapters it
        # finds) stays out of the build's prefix, which the host's Windows
        # tests use, and out of the next run; the updater's records (under
        # the user's AppData) stay out of another guest's run beside this one.
        prefix = tempfile.mkdtemp(prefix="wine-prefix.")
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            if os.path.exists(f"{shared}/{name}"):
                shutil.copy(f"{shared}/{name}", prefix)
        os.makedirs(f"{prefix}/drive_c")
        for name in os.listdir(f"{shared}/drive_c"):
            if name == "users":
                shutil.copytree(f"{shared}/drive_c/users", f"{prefix}/drive_c/users", symlinks=True)
            else:
                os.symlink(f"{shared}/drive_c/{name}", f"{prefix}/drive_c/{name}")
        os.makedirs(f"{prefix}/dosdevices")
        os.symlink("../drive_c", f"{prefix}/dosdevices/c:")
        os.symlink("/", f"{prefix}/dosdevices/z:")
        os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # Wine hands its windows to a window manager and, on an X server with
        # none, waits 2 s for it each time it hides one: unmanaged windows, as
        # the Windows window test has them (the same setting, made once).
        if '"Managed"="N"' not in Path(f"{prefix}/user.reg").read_text(errors="replace"):
            run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"], 300)
            self.wait_wine()
        say(f"Windows updater unpacked from {os.path.basename(self.zip)} into {self.dir}")

    @staticmethod
    def wait_wine(seconds=120):
        """Waits for the Wine session to end (it outlives its last program by
        a few seconds); ends it when it will not."""
        trace("wineserver -w")
        try:
            subprocess.run(["wineserver", "-w"], capture_output=True, timeout=seconds)
        except subprocess.TimeoutExpired:
            say(f"the Wine session did not end within {seconds} s: ended")
            run(["wineserver", "-k"], 30)

    def updater(self):
        return ["wine", f"{self.dir}/{self.EXE}"]

    @staticmethod
    def record_folder():
        """Where the Windows build keeps its records: the application's name
        under %LOCALAPPDATA%, in this run's prefix."""
        local = f"{os.environ['WINEPREFIX']}/drive_c/users/{getpass.getuser()}/AppData/Local"
        return f"{local}/Toskel Effector System Updater"

    def device_lists(self):
        """The lists as Windows' MIDI API gives them to the updater: the
        Windows probe's, under Wine."""
        probe = f"{self.dir}/toskel-midi-probe.exe"
        return tuple(quiet_wine_output(run(["wine", probe, "list", kind], seconds=300)) for kind in ("input", "output"))


# --- steps that a person takes ------------------------------------------------------------


class Session:
    """One scenario: its folder, display, pedal and updater command. It owns
    what it starts: close() ends every process and device it made, also
    when a step or the setup failed half way."""

    def __init__(self, env, name, pedal_options=(), usb_speed=None, checks=None):
        self.env = env
        self.name = name
        self.pedal_options = list(pedal_options)
        self.usb_speed = usb_speed
        self.dir = f"{env.out}/{name}"
        os.makedirs(self.dir, exist_ok=True)
        for f in os.listdir(self.dir):
            if f.endswith((".png", ".bin")) or f == "capture.syx":
                os.remove(f"{self.dir}/{f}")
        self.checks = checks or Checks()
        self.display = env.display
        self.input = env.display.input if env.display else None
        self.app = None
        self.usb = None
        self.pedal = None
        self.port = USB_PORT if usb_speed else SEQ_PORT
        self.windows = env.windows if name.startswith("windows-") else None
        if self.windows:
            self.windows.prepare()
            # A Wine session of its own: one whose program was killed (a
            # failed scenario) or crashed must not hold up the next start.
            self.windows.wait_wine()
        self.owned = contextlib.ExitStack()
        # The records of the window's runs, as of the command line's, go to a
        # state folder on the guest's own disk, as a user's would be on theirs,
        # and are copied into the scenario's folder at its end. On the folder
        # shared with the host each file operation crosses to the host: a
        # close mid-write, which writes the stopped run's record, took tens of
        # milliseconds more than the idle close for it.
        self.state = tempfile.mkdtemp(prefix=f"toskel-state-{name}-")
        os.environ["XDG_STATE_HOME"] = self.state
        self.owned.callback(shutil.rmtree, self.state, True)
        self.owned.callback(shutil.copytree, self.state, f"{self.dir}/state", dirs_exist_ok=True)
        self.records = f"{self.state}/toskel-updater"
        if self.windows:
            # The Windows build keeps its records under %LOCALAPPDATA%, which
            # Wine sets from its own profile whatever the environment says: in
            # this run's prefix, shared by its Windows scenarios, so emptied
            # first, and copied beside the others at the end.
            self.records = self.windows.record_folder()
            shutil.rmtree(self.records, True)
            self.owned.callback(lambda: os.path.isdir(self.records) and shutil.copytree(
                self.records, f"{self.dir}/state/windows", dirs_exist_ok=True))

    def setup(self):
        clear_kernel_log()
        if self.usb_speed:
            set_card_output_buffer()
        self.start_devices()

    def start_devices(self):
        """The pedal, behind the USB device when the scenario has one."""
        if self.usb_speed:
            self.usb = UsbPedal(self.dir, self.usb_speed)
            self.owned.callback(self.usb.close)
        self.pedal = Pedal(self.env.build, self.dir, self.pedal_options)
        self.owned.callback(self.pedal.stop)
        if self.usb:
            self.usb.connect()

    def close(self):
        self.owned.close()

    def start_updater(self, name="updater"):
        """A new updater; an earlier one of the scenario is gone first, so
        that its window cannot be taken for the new one's."""
        if self.app:
            self.app.kill()
        command = self.windows.updater() if self.windows else self.env.updater
        # Wine's start in the emulated guest took about a minute.
        self.app = Updater(self.display, command, self.dir, name, from_screen=bool(self.windows),
                           window_seconds=240 if self.windows else 90)
        self.owned.callback(self.app.kill)
        return self.app

    def choose_ports(self):
        inputs, outputs = self.windows.device_lists() if self.windows else device_lists(self.env.probe)
        port = self.port
        if port not in inputs or port not in outputs:
            raise Failed(f"\"{port}\" is not among the MIDI devices (inputs {inputs}, outputs {outputs})")
        say(f"inputs: {'|'.join(inputs)}; the pedal is item {inputs.index(port) + 1} of {len(inputs)}")
        say(f"outputs: {'|'.join(outputs)}; the pedal is item {outputs.index(port) + 1} of {len(outputs)}")
        choose_item(self.display, self.app, INPUT_LIST_Y, inputs.index(port) + 1, len(inputs))
        choose_item(self.display, self.app, OUTPUT_LIST_Y, outputs.index(port) + 1, len(outputs))
        self.display.rest_pointer()
        time.sleep(0.3)
        self.app.shot(f"{self.dir}/1-ports-chosen.png")
        return self.app.samples(f"{self.dir}/1-ports-chosen.png")

    def start_run(self):
        """Chooses the pedal in both lists and clicks "Execute" once. Its
        effect: the pedal receives the identity request within 30 s."""
        self.baseline = self.choose_ports()
        before = self.pedal.received()
        if before is None:
            raise Failed("the pedal does not write its capture on request")
        self.t_start = time.monotonic()
        self.app.click("click on \"Execute\"", *EXECUTE)
        self.display.rest_pointer()
        if not wait_until(lambda: len(self.pedal.received() or before) > len(before), 30, 0.5):
            no_effect(self.dir, "click on \"Execute\"", 30, ": the pedal was never asked for its identity")

    def shot_while_moving(self):
        """The bar while the pedal is written: as soon as it has a code packet
        and before it has them all. A shot taken while the emulated X server is
        half-way through a repaint gives no reading; another one does. A write
        over before a shot could be taken is said; an empty bar fails."""
        wait_until(lambda: self.pedal.packets_so_far() >= 1, 60)
        path = f"{self.dir}/2-writing.png"
        fill = None
        for attempt in range(1, 9):
            self.app.shot(path)
            fill = bar_fill(path, self.app)
            if fill is not None and 0 < fill < 1:
                return say(f"bar while writing: {fill:.1%} filled ({path}, shot {attempt})")
            if fill == 0:
                return self.checks.fail(f"the bar is empty in {path} while the pedal is being written")
            if fill == 1 or self.pedal.packets_so_far() >= CODE_PACKETS:
                return say(f"the write was over before a shot of the moving bar could be taken (bar {fill})")
            time.sleep(0.3)
        say(f"no reading of the bar in {path} (last {fill}); the counter and the flash are checked at the end")

    def wait_box(self, title, seconds, picture):
        """The box of that title; the other kind of box (an error where the
        completion box was due, or the other way round) ends the scenario at
        once, with its picture."""
        other = "ERROR" if title == "" else ""
        def shown():
            return next((t for t in (title, other) if find_box(self.display, self.app, t)), None)

        found = wait_until(shown, seconds, 0.25)
        if found is None:
            raise Failed(f"no box \"{title}\" within {seconds} s")
        box = find_box(self.display, self.app, found)
        self.t_box = time.monotonic()
        time.sleep(1)  # let it paint before the picture
        shot(None, f"{self.dir}/{picture}")
        if found != title:
            raise Failed(f"box \"{found}\" instead of \"{title}\" {self.t_box - self.t_start:.2f} s after the click on"
                         f" Execute ({self.dir}/{picture})")
        say(f"box \"{title}\" shown {self.t_box - self.t_start:.2f} s after the click on Execute ({self.dir}/{picture})")
        return box

    def dismiss_box(self, title, box):
        """Return on the box, once; its effect is the box gone within 15 s.
        Keys go to the window under the pointer on a display without a window
        manager: the pointer rests on the box, away from its button, as a
        person looking at it."""
        self.input.move(box, 20, 20)
        time.sleep(0.3)
        what = f"Return on the box \"{title}\""
        self.input.key(what, "Return")
        if not wait_until(lambda: not find_box(self.display, self.app, title), 15, 0.5):
            no_effect(self.dir, what, 15, ": the box is still shown")

    def only_exit_enabled(self):
        """After the run only "Exit" is enabled: each control compared, with the
        pointer away from them all, with its look before the run."""
        self.display.rest_pointer()
        time.sleep(0.5)
        path = f"{self.dir}/4-after-box.png"
        self.app.shot(path)
        after = self.app.samples(path)
        for name in ("exec", "rescan", "in", "out"):
            if after[name] == self.baseline[name]:
                self.checks.fail(f"{name} still looks enabled after the run {after[name]}")
        if after["exit"] != self.baseline["exit"]:
            self.checks.fail(f"Exit does not look enabled after the run {after['exit']} (before {self.baseline['exit']})")
        # A disabled list does not open.
        self.app.click("click on the disabled input list", 298, INPUT_LIST_Y)
        if wait_until(lambda: menu_window(self.display), 1.5):
            self.checks.fail("the input list opens after the run")
            self.input.key("Escape on the list that opened", "Escape")
        else:
            say("after the box only Exit is enabled")

    def exit(self):
        """"Exit", clicked once; its effect is the process gone within 20 s,
        with exit status 0."""
        t = time.monotonic()
        self.app.click("click on \"Exit\"", *EXIT)
        traced = bool(os.environ.get("TOSKEL_CLOSE_TRACE"))
        if traced:
            sample_threads(self.app.process, t, f"{self.dir}/exit-threads.txt", 20)
        if not self.app.wait_gone(1 if traced else 20):
            no_effect(self.dir, "click on \"Exit\"", 20, ": the updater is still running" + self.app.state())
        status = self.app.process.returncode
        if status == 0:
            say(f"Exit: exit status 0, {time.monotonic() - t:.2f} s after the click")
        elif self.windows and status == -signal.SIGSEGV:
            # Wine's, not the updater's: a bare winmm program that only lists
            # the MIDI devices ends so too, now and then, the fault on a
            # thread of Wine's own (README, Windows).
            say(f"Exit: the process ended {time.monotonic() - t:.2f} s after the click, killed by SIGSEGV inside"
                " Wine on its way out (as a bare winmm program now and then is)")
        else:
            self.checks.fail(f"exit status {status} after Exit")

    def finish(self, title, picture):
        box = self.wait_box(title, 300, picture)
        self.dismiss_box(title, box)
        self.only_exit_enabled()
        self.exit()


def bar_fill(png, app):
    """Fraction of the progress bar's inner row drawn in the bar's blue; None
    when something else covers it (a box, a half-done repaint)."""
    y = app.top + 136
    data = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", "-extract",
                           f"446x1+{app.border + 32}+{y}", png, "-"], capture_output=True, timeout=30).stdout
    blue = silver = 0
    n = len(data) // 3
    for i in range(n):
        r, g, b = data[3 * i : 3 * i + 3]
        if b > 150 and b > r + 60:
            blue += 1
        elif r > 150 and g > 150 and b > 150:
            silver += 1
    # The lozenge's ends blend with the silver: a few other pixels are allowed.
    return round(blue / n, 3) if n and n - blue - silver <= 4 else None


# --- scenarios -------------------------------------------------------------------------------


def check_update(s):
    """What every completed update must show."""
    if "after processed" not in s.pedal.log():
        s.checks.fail("the pedal was never told \"processed\"")
    s.pedal.stop()
    count = re.search(r"^received (\d+) messages", s.pedal.summary(), re.M)
    if count and s.app:
        # The pace of the whole exchange, the figure to set one build or
        # platform against another in the same guest (the window's runs: the
        # command line's time their own).
        per_message = (s.t_box - s.t_start) * 1000 / int(count.group(1))
        s.env.per_message[s.name] = per_message
        say(f"{count.group(1)} messages received by the pedal: {per_message:.2f} ms"
            " per message from the click on Execute to the completion box")
    s.checks.flash(f"{s.dir}/flash.bin", s.env.resources)
    capture = Path(f"{s.dir}/capture.syx").read_bytes()
    record = window_record(s, "completed: Firmware update completed!") if s.app else None
    if s.windows and record:
        # Under Wine in the emulated guest an acknowledgement now and then
        # reaches the updater after the packet's wait of about 1 s, when the
        # host is busy: the resend that follows is the product doing its job.
        resends = next((int(l.split()[1]) for l in record if l.startswith("Resends: ")), -1)
        s.checks.capture_with_resends(capture, f"{s.dir}/expected-capture.syx", resends)
    else:
        s.checks.capture(capture, f"{s.dir}/expected-capture.syx")
    s.checks.pedal_clean(s.pedal)
    if s.app:
        s.checks.updater_clean(s.app)


def newest_record(folder):
    names = sorted(f for f in os.listdir(folder) if f.startswith("update-")) if os.path.isdir(folder) else []
    return Path(f"{folder}/{names[-1]}").read_text(errors="replace").splitlines() if names else None


def window_record(s, ending):
    """The record the window's run left: started from the window, over the
    pedal's port, with its ending."""
    record = newest_record(s.records)
    if record is None:
        return s.checks.fail(f"the window's run left no record in {s.records}")
    if not any(l.startswith("Started: ") and l.endswith("from the window") for l in record) \
            or f"Input: {s.port}" not in record or record[-1] != f"Ending: {ending}":
        return s.checks.fail(f"the window's record does not say the run, its port and \"{ending}\": {record}")
    say(f"the window's record: {record[-3]}; {record[-2]}; {record[-1]}")
    return record


def whole_update(s):
    s.start_updater()
    s.start_run()
    s.shot_while_moving()
    say_window_load(s)
    s.finish("", "3-completed.png")
    t_end = time.monotonic()
    say(f"update: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box,"
        f" {t_end - s.t_start:.2f} s to the end of the process")


def say_window_load(s, seconds=2.0):
    """What the window costs while the pedal is written: the paints that reach
    it and its message thread's share of a core (a figure, not a check). Not
    under Wine: the count saw no paint there while the bar moved (Wine does
    not draw the window the way the count watches for), so it would tell
    nothing true."""
    if s.windows:
        return
    if s.pedal.packets_so_far() >= CODE_PACKETS - 100:
        return say("the write was nearly over: no paints measured")
    try:
        paints, share, idle = x_client.window_load(DISPLAY, s.app.window, s.app.process.pid, seconds)
    except (OSError, RuntimeError) as e:
        return say(f"no paints measured: {e}")
    # The guest's idle share says how long a click may wait for the message
    # thread to get the processor: over the USB device the emulated transfer
    # itself keeps the guest's one processor busy, which a real USB
    # controller would not.
    say(f"while writing: {paints:.1f} paints a second reach the window; its message thread uses {share:.1%} of a core;"
        f" the guest's processor is idle {idle:.1%} of the time")


def scenario_update(s):
    whole_update(s)
    if s.usb:
        say(f"host side raw MIDI: {s.usb.counters()}")
    check_update(s)
    if s.usb:
        s.checks.kernel_log()


def scenario_illegal_model(s):
    s.start_updater()
    s.start_run()
    s.finish("ERROR", "3-illegal-device.png")
    s.pedal.stop()
    count = re.search(r"^received (\d+) messages", s.pedal.summary(), re.M)
    if count and count.group(1) == "1":
        say("the pedal received the identity request and nothing else")
    else:
        s.checks.fail(f"the pedal received {count.group(1) if count else '?'} messages, expected the identity request alone")
    s.checks.capture(Path(f"{s.dir}/capture.syx").read_bytes(), f"{s.dir}/expected-capture.syx")
    s.checks.pedal_clean(s.pedal)


def scenario_unplug(s):
    """Unplugged mid-write: the box for the silence, no hang, "Exit" quits;
    plugged in again and the updater started again: the update completes."""
    s.start_updater()
    s.start_run()
    if not wait_until(lambda: s.pedal.packets_so_far() >= 100, 300):
        raise Failed("the write did not reach 100 code packets within 300 s")
    at_unplug = s.pedal.code_packets(s.pedal.received() or [])
    t = time.monotonic()
    usb_pedal.unplug()
    say(f"unplugged after code packet {at_unplug} of {CODE_PACKETS} (the host's card gone"
        f" {time.monotonic() - t:.2f} s after the unbind was asked for)")
    s.finish("ERROR", "3-unplugged-box.png")
    s.checks.updater_clean(s.app)
    s.checks.kernel_log()
    # A pedal powered by its cable starts afresh when plugged in again; the
    # message cut by the unplug stays with the first pedal's log.
    s.pedal.stop()
    say(f"first pedal: {s.pedal.summary()}")
    for name in ("pedal.log", "capture.syx", "flash.bin"):
        if os.path.exists(f"{s.dir}/{name}"):
            os.replace(f"{s.dir}/{name}", f"{s.dir}/unplugged-{name}")
    s.usb.close()
    clear_kernel_log()
    s.start_devices()
    s.start_updater("updater-again")
    s.start_run()
    s.finish("", "5-completed-after-replug.png")
    say(f"update after replugging: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box")
    check_update(s)
    s.checks.kernel_log()


def close_idle(s, n):
    """The close button with no update running: the time the process takes to
    end, the yardstick for a close in the middle of the write."""
    app = s.start_updater(f"updater-idle-{n}")
    time.sleep(1)
    t = app.click_close_button()
    if not app.wait_gone(30):
        no_effect(s.dir, "click on the close button of the idle updater", 30, app.state())
    return time.monotonic() - t


def thread_states(pid):
    """Each thread's name, state, kernel wait channel and CPU ticks, and for
    an unusual kernel wait where in the kernel it waits; None once the
    process is gone."""
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        return None
    row = []
    for tid in tasks:
        try:
            comm = usb_pedal.read(f"/proc/{pid}/task/{tid}/comm")
            stat = usb_pedal.read(f"/proc/{pid}/task/{tid}/stat")
            state = stat[stat.rindex(")") + 2] if ")" in stat else "?"
            fields = stat[stat.rindex(")") + 2 :].split()
            cpu = int(fields[11]) + int(fields[12]) if len(fields) > 12 else 0
            wchan = usb_pedal.read(f"/proc/{pid}/task/{tid}/wchan")
        except (OSError, ValueError):
            continue
        row.append(f"{comm}:{state}:{wchan}:{cpu}")
        if wchan not in ("0", "futex_wait_queue", "do_sys_poll", "hrtimer_nanosleep", "do_select"):
            frames = usb_pedal.read(f"/proc/{pid}/task/{tid}/stack").split("\n")
            row.append("[" + " < ".join(f.split()[-1] for f in frames if f.strip()) + "]")
    return " ".join(row)


def sample_threads(process, t0, path, seconds):
    """Every 20 ms until the process ends, the states of its threads: where
    the time after the close button goes, without stopping the process as a
    debugger would."""
    with open(path, "w") as out:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            row = thread_states(process.pid)
            if row is None:
                break
            out.write(f"{time.monotonic() - t0:7.3f} {row}\n")
            time.sleep(0.02)
        out.write(f"{time.monotonic() - t0:7.3f} gone\n")


def close_mid_write(s, name="updater"):
    """The close button in the middle of the write; returns (seconds to the
    end of the process, code packets before the click, after it), the
    packets counted from this updater's start."""
    start = s.pedal.count_now()
    s.start_updater(name)
    s.start_run()
    # The pointer waits on the close button, so that the click itself is all
    # that is left to do once the write is under way (a whole write takes a
    # few seconds, an xdotool command up to one).
    s.app.input.move(s.app.window, *s.app.close_button())
    if not wait_until(lambda: s.pedal.packets_so_far() >= start + 25, 120):
        raise Failed("the write did not reach 25 code packets within 120 s")
    say_window_load(s)
    before = s.pedal.count_now() - start
    if before >= CODE_PACKETS:
        # A click then would meet the completion box, which takes the window's
        # input first: it would measure nothing of a close mid-write.
        raise Failed(f"the write was over (code packet {before} of {CODE_PACKETS}) before the close button could be"
                     " clicked: no close mid-write measured")
    # The pedal's count as the click reaches the X server: what leaves after
    # it is the updater's. Asked for by a signal that costs the pedal nothing,
    # and read once the updater is gone: a capture, or the driver reading the
    # pedal's log (over the folder shared with the host), would take the
    # guest's one processor from the updater while it stops, which the idle
    # close does not have to share.
    told = s.pedal.counts_told()
    t = s.app.click_close_button(pointer_there=True)
    s.pedal.ask_count()
    if os.environ.get("TOSKEL_CLOSE_TRACE"):
        sample_threads(s.app.process, t, f"{s.dir}/close-threads-{name}.txt", 30)
    if not s.app.wait_gone(30):
        no_effect(s.dir, "click on the close button mid-write", 30, s.app.state())
    took = time.monotonic() - t
    before = s.pedal.counted(told) - start
    say(f"the close button clicked at code packet {before} of {CODE_PACKETS}")
    if s.app.process.returncode != 0:
        s.checks.fail(f"exit status {s.app.process.returncode} after closing")
    if find_box(s.display, s.app, "ERROR"):
        s.checks.fail("a box appeared")
    time.sleep(0.3)
    after = s.pedal.count_now() - start - before
    s.checks.updater_clean(s.app)
    return took, before, after


CLOSE_ROUNDS = 5


def scenario_close_mid_write(s):
    # A close takes a few tenths of a second, and one alone swings by as much
    # with whatever else the guest's one processor (or the host under it) is
    # doing just then. So five rounds of an idle close and a close mid-write,
    # side by side so that both meet the same load, and the medians compared:
    # with three, two slow closes mid-write under a busy host were enough to
    # decide the median. Every close mid-write must leave at most 2 code
    # packets.
    idles, mids = [], []
    for n in range(1, CLOSE_ROUNDS + 1):
        idles.append(close_idle(s, n))
        took, before, after = close_mid_write(s, f"updater-{n}")
        mids.append(took)
        say(f"round {n}: idle close {idles[-1]:.2f} s; close mid-write at code packet {before}: {took:.2f} s,"
            f" {after} code packets left after the click")
        if after > 2:
            s.checks.fail(f"{after} code packets left after the click in round {n}, more than 2")
    idle, took = sorted(idles)[CLOSE_ROUNDS // 2], sorted(mids)[CLOSE_ROUNDS // 2]
    say(f"close with no update running: median {idle:.2f} s after the click; close mid-write: median {took:.2f} s"
        f" ({took / idle:.2f} x)")
    # A close mid-write also stops the worker, closes both ports and writes
    # the record of the run it stopped, which the idle close never has to; on
    # a quiet guest that comes out at 1.1-1.2 x.
    if took > 1.5 * idle:
        s.checks.fail(f"closing mid-write took {took:.2f} s (median), more than 1.5 x the idle close"
                      f" ({1.5 * idle:.2f} s)")
    s.pedal.stop()
    s.checks.pedal_clean(s.pedal)


def scenario_close_and_restart(s):
    took, before, after = close_mid_write(s)
    say(f"closed at code packet {before}: the process ended {took:.2f} s after the click, {after} code packets after it")
    if s.pedal.received() is None:
        raise Failed("the pedal did not write its capture on request")
    first_run_bytes = s.pedal.capture_bytes
    s.start_updater("updater-again")
    s.start_run()
    s.finish("", "5-completed-after-restart.png")
    say(f"update after the restart: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box")
    s.pedal.stop()
    s.checks.flash(f"{s.dir}/flash.bin", s.env.resources)
    second_run = Path(f"{s.dir}/capture.syx").read_bytes()[first_run_bytes:]
    s.checks.capture(second_run, f"{s.dir}/expected-capture.syx")
    # Over the USB device the close stops the code packet being written and
    # drops what the device had not taken, so that no send outlives the stop:
    # the pedal may see that one message cut, and the update after the
    # restart (checked above) shows that it copes.
    s.checks.pedal_clean(s.pedal, cut_allowed=1 if s.usb else 0)
    s.checks.updater_clean(s.app)
    if s.usb:
        s.checks.kernel_log()


def scenario_pool(s):
    """4,700-byte messages back to back to a reader that lags, with the
    kernel's default input pool (200 cells) and with the pedal's."""
    for cells in (200, 2000):
        pedal = Pedal(s.env.build, s.dir, ["--input-pool", str(cells), "--read-delay-ms", "300"])
        s.owned.callback(pedal.stop)
        run([s.env.probe, "burst", SEQ_PORT, "4", "4700"], seconds=60)
        time.sleep(1.5)
        pedal.stop()
        m = re.search(r"received (\d+) messages.*largest (\d+) bytes.*input pool (\d+) cells", pedal.summary())
        got = m.group(1) if m else "?"
        say(f"input pool of {m.group(3) if m else '?'} cells, reader 300 ms late: {got} of 4 messages of 4,700 bytes"
            f" arrived, largest {m.group(2) if m else '?'} bytes")
        os.replace(f"{s.dir}/pedal.log", f"{s.dir}/pedal-{cells}.log")
        if cells == 2000 and got != "4":
            s.checks.fail("our input pool lost messages")


# --- the command line, with no window -------------------------------------------------


class CommandLine:
    """One toskel-updater command, with no display in its environment: its
    exit status, its standard output and standard error, and the records it
    leaves in the scenario's own state folder."""

    def __init__(self, s, name, arguments):
        self.s = s
        self.name = name
        self.state = s.state
        self.out_path = f"{s.dir}/{name}.out"
        self.err_path = f"{s.dir}/{name}.err"
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["XDG_STATE_HOME"] = self.state
        command = [*s.env.updater, *arguments]
        trace(f"start command line: {command}")
        self.t_start = time.monotonic()
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        s.owned.callback(lambda: stop_process(self.process, 5))

    def wait(self, seconds):
        """The exit status within the bound, else a failure of the scenario."""
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failed(f"{self.name} did not end within {seconds} s; its threads: {thread_states(self.process.pid)}")
        self.took = time.monotonic() - self.t_start
        say(f"{self.name}: exit status {status} after {self.took:.2f} s")
        return status

    def out(self):
        return Path(self.out_path).read_text(errors="replace")

    def err(self):
        return Path(self.err_path).read_text(errors="replace")

    def record(self):
        """The newest record's lines; the scenario fails without one."""
        record = newest_record(f"{self.state}/toskel-updater")
        if record is None:
            raise Failed(f"{self.name} left no record in {self.state}/toskel-updater")
        return record


def check_cli(s, cli, status, err_lines, ending, resends=0, steps=None):
    """The exit status, every line of stderr, and the record: its ports, its
    steps, its resends and its ending."""
    got = cli.wait(600)
    if got != status:
        s.checks.fail(f"exit status {got}, expected {status}")
    err = cli.err().splitlines()
    if err != err_lines:
        s.checks.fail(f"stderr {err}, expected {err_lines}")
    record = cli.record()
    say(f"record: {len(record)} lines; {record[-3]}; {record[-2]}; {record[-1]}")
    if f"Input: {s.port}" not in record or f"Output: {s.port}" not in record:
        s.checks.fail(f"the record does not name the port \"{s.port}\"")
    if not any(l.startswith("Started: ") and l.endswith("from the command line") for l in record):
        s.checks.fail("the record does not say that the command line started the run")
    if record[-1] != f"Ending: {ending}":
        s.checks.fail(f"the record ends with \"{record[-1]}\", expected \"Ending: {ending}\"")
    resend_lines = [l for l in record if l.startswith("Resend ")]
    if len(resend_lines) != resends or f"Resends: {resends}" not in record:
        s.checks.fail(f"the record has {len(resend_lines)} resend lines, expected {resends}")
    if steps is not None:
        ended = [l.split(" ", 2)[2] for l in record if l.startswith("Step ") and not l.endswith(": started")]
        good = [l for l in ended if ": ok" in l]
        if (len(good), len(ended)) != steps:
            s.checks.fail(f"the record has {len(good)} steps ended ok of {len(ended)}, expected {steps}: {ended}")
    return record


def cli_update(s, name="update"):
    return CommandLine(s, name, ["--update", "--input", s.port, "--output", s.port])


def check_progress(s, cli):
    """Plain lines (stdout is a file): from 0 % to 100 %, the counter at the
    total twice."""
    lines = cli.out().splitlines()
    last = lines[-1].split() if lines else []
    if len(lines) < 3 or not lines[1].startswith("  0% 0/") or len(last) != 2 or last[0] != "100%" \
            or last[1].split("/")[0] != last[1].split("/")[-1]:
        s.checks.fail(f"stdout does not go from 0 % to 100 %: {lines[:2]} ... {lines[-1:]}")
    else:
        say(f"progress: {len(lines) - 1} lines, {lines[1].strip()} ... {lines[-1].strip()}")


def scenario_cli_update(s):
    """A whole update from the command line, two acknowledgements dropped."""
    cli = cli_update(s)
    check_cli(s, cli, 0, ["Firmware update completed!"], "completed: Firmware update completed!", resends=2,
              steps=(9, 9))
    check_progress(s, cli)
    say(f"update from the command line: {cli.took:.2f} s")
    check_update(s)
    s.checks.kernel_log()


def scenario_cli_illegal_model(s):
    cli = cli_update(s)
    check_cli(s, cli, 5, ["ERROR: Illegal device connected."], "refused: Illegal device connected.", steps=(0, 1))
    s.pedal.stop()
    count = re.search(r"^received (\d+) messages", s.pedal.summary(), re.M)
    if not count or count.group(1) != "1":
        s.checks.fail(f"the pedal received {count.group(1) if count else '?'} messages, expected the identity request alone")
    s.checks.capture(Path(f"{s.dir}/capture.syx").read_bytes(), f"{s.dir}/expected-capture.syx")


def scenario_cli_interrupt(s):
    """SIGINT in the middle of the write: the run ends as a close of the
    window ends it, and says so; a second update then completes."""
    cli = cli_update(s, "interrupted")
    if not wait_until(lambda: s.pedal.packets_so_far() >= 100 or cli.process.poll() is not None, 300):
        raise Failed("the write did not reach 100 code packets within 300 s")
    if s.pedal.packets_so_far() >= CODE_PACKETS - 100 or cli.process.poll() is not None:
        raise Failed("the write was nearly over before SIGINT could be sent")
    t = time.monotonic()
    cli.process.send_signal(signal.SIGINT)
    # The pedal's count as the signal leaves, as the window's close takes it
    # as the click reaches the X server: what comes after it is the updater's.
    before = s.pedal.count_now()
    try:
        cli.process.wait(30)
    except subprocess.TimeoutExpired:
        raise Failed(f"the command line did not end within 30 s of SIGINT; its threads: {thread_states(cli.process.pid)}")
    took = time.monotonic() - t
    after = s.pedal.count_now() - before
    say(f"SIGINT at code packet {before} of {CODE_PACKETS}: the process ended {took:.2f} s after it, {after} code"
        f" packets after it")
    # The bound is the window's: a worker that has not stopped 2 s after the
    # request says so on stderr, which is checked line by line below. The
    # process's own end (JUCE's MIDI input thread, the record written) is a
    # figure.
    if after > 2:
        s.checks.fail(f"{after} code packets left after SIGINT, more than 2")
    check_cli(s, cli, 130, ["Stopping the update (exit requested)...",
                            "Interrupted: the update was stopped before it completed; the pedal needs a whole update"
                            " again."], "interrupted")
    if "after processed" in s.pedal.log():
        s.checks.fail("the pedal was told \"processed\" after SIGINT")
    if s.pedal.received() is None:
        raise Failed("the pedal did not write its capture on request")
    first_run_bytes = s.pedal.capture_bytes

    again = cli_update(s, "update-again")
    check_cli(s, again, 0, ["Firmware update completed!"], "completed: Firmware update completed!", steps=(9, 9))
    say(f"update after SIGINT: {again.took:.2f} s")
    s.pedal.stop()
    s.checks.flash(f"{s.dir}/flash.bin", s.env.resources)
    s.checks.capture(Path(f"{s.dir}/capture.syx").read_bytes()[first_run_bytes:], f"{s.dir}/expected-capture.syx")
    # As after the window's close: the packet being written may be cut.
    s.checks.pedal_clean(s.pedal, cut_allowed=1)
    s.checks.kernel_log()


def scenario_cli_list(s):
    """--list shows the ports the window's lists show, in their order; a name
    that matches no port is bad usage, and nothing reaches the pedal."""
    listing = CommandLine(s, "list", ["--list"])
    if listing.wait(60) != 0:
        s.checks.fail("--list did not exit 0")
    inputs, outputs = device_lists(s.env.probe)
    expected = (["MIDI inputs:"] + [f"  {i + 1}  {n}" for i, n in enumerate(inputs)]
                + ["MIDI outputs:"] + [f"  {i + 1}  {n}" for i, n in enumerate(outputs)])
    got = listing.out().splitlines()
    if got != expected:
        s.checks.fail(f"--list printed {got}, the window's lists are {expected}")
    elif s.port not in inputs or s.port not in outputs:
        s.checks.fail(f"\"{s.port}\" is not listed: {got}")
    else:
        say(f"--list: {' | '.join(l.strip() for l in got)}")

    unknown = CommandLine(s, "unknown-port", ["--update", "--input", "No Such Pedal", "--output", s.port])
    if unknown.wait(60) != 2:
        s.checks.fail("a port that matches nothing did not give exit status 2")
    err = unknown.err().splitlines()
    if not err or err[0] != "toskel-updater: no input port is named \"No Such Pedal\"" \
            or f"  {inputs.index(s.port) + 1}  {s.port}" not in err:
        s.checks.fail(f"stderr does not name the error and list the ports: {err}")
    else:
        say(f"unknown port: {err[0]}")
    s.pedal.stop()
    if not re.search(r"^received 0 messages", s.pedal.summary(), re.M):
        s.checks.fail(f"the pedal received something: {s.pedal.summary()}")


# name: (function, pedal options (None: the scenario starts its own pedals),
# USB speed or None, in the suite)
SCENARIOS = {
    "clean": (scenario_update, [], None, True),
    "dropped-acks": (scenario_update, ["--silent-packet", "3:2"], None, True),
    "illegal-model": (scenario_illegal_model, ["--model", "0x55"], None, True),
    # The pedal answers at USB-MIDI speed here, as the real one does, so that
    # the write lasts about 80 s and the close comes in its middle however
    # quick the build (without a link delay a Release build writes in 5 s).
    "close-mid-write": (scenario_close_mid_write, ["--link", "usb"], None, True),
    "pool": (scenario_pool, None, None, True),
    "usb-full": (scenario_update, [], "full", True),
    "usb-high": (scenario_update, [], "high", True),
    "usb-dropped-acks": (scenario_update, ["--silent-packet", "3:2"], "full", True),
    "usb-unplug": (scenario_unplug, [], "full", True),
    "usb-close-restart": (scenario_close_and_restart, [], "full", True),
    # The command line, over the USB device, with no display.
    "cli-list": (scenario_cli_list, [], "full", True),
    "cli-update": (scenario_cli_update, ["--silent-packet", "3:2"], "full", True),
    "cli-illegal-model": (scenario_cli_illegal_model, ["--model", "0x55"], "full", True),
    "cli-interrupt": (scenario_cli_interrupt, [], "full", True),
    # The Windows updater of the zip under Wine, over the same sequencer port:
    # Windows' MIDI API as Wine gives it (long messages through
    # midiOutLongMsg, SysEx input buffers), not Windows' own drivers.
    "windows-clean": (scenario_update, [], None, True),
    "windows-illegal-model": (scenario_illegal_model, ["--model", "0x55"], None, True),
    "windows-dropped-acks": (scenario_update, ["--silent-packet", "3:2"], None, True),
    # Over the USB device Wine hands each SysEx message to the sequencer as
    # one event, which the kernel's buffer towards a card's port cuts: Wine's
    # path, not Windows'. Tried by hand, not in the suite: it stopped before
    # that, the version-up's answer never reaching the updater through Wine's
    # input from the card's port (README, Windows).
    "windows-usb-full": (scenario_update, [], "full", False),
}


class Env:
    def __init__(self, build, out, updater, windows_zip=None, windows_build=None):
        self.build = build
        self.out = out
        self.probe = f"{build}/toskel-midi-probe"
        self.resources = f"{build}/Resources"
        self.updater = shlex.split(updater) if updater else [f"{build}/toskel-updater"]
        self.windows = WindowsBuild(windows_zip, windows_build)
        self.display = None
        # Milliseconds per message of each window's update that completed.
        self.per_message = {}


def run_scenario(env, name):
    """One scenario; its checks. A failing step, or the driver's own error,
    ends the scenario and not the suite."""
    function, options, speed, _ = SCENARIOS[name]
    if env.display:
        env.display.input.reset()
    checks = Checks()
    s = None
    try:
        s = Session(env, name, options or [], speed, checks)
        if options is not None:
            s.setup()
        function(s)
    except Exception as e:
        checks.fail(str(e) if isinstance(e, Failed) else f"{type(e).__name__}: {e}")
        if speed:
            # What the kernel said is the first thing to read about a USB
            # update that went wrong.
            checks.kernel_log()
    finally:
        if s:
            try:
                s.close()
            except Exception as e:
                checks.fail(f"ending what the scenario started: {type(e).__name__}: {e}")
    return checks


def run_scenarios(env, names):
    global trace_file
    trace_file = open(f"{env.out}/trace.log", "a")
    # The command line's scenarios need no display.
    env.display = Display(env.out) if any(not n.startswith("cli-") for n in names) else None
    failed = []
    try:
        for name in names:
            print(f"== {name}", flush=True)
            trace(f"== {name}")
            t = time.monotonic()
            checks = run_scenario(env, name)
            clicks = f"; {env.display.input.summary()}" if env.display and not name.startswith("cli-") else ""
            print(f"   {'FAILED' if checks.failures else 'ok'} ({time.monotonic() - t:.0f} s{clicks})", flush=True)
            if checks.failures:
                failed.append(name)
    finally:
        if env.display:
            env.display.close()
    # The Windows build's pace against the Linux build's over the same port
    # in the same guest: a figure, not a check (the emulated guest's pace
    # moves with the host's load).
    linux, windows = env.per_message.get("clean"), env.per_message.get("windows-clean")
    if linux and windows:
        print(f"   per message: windows-clean {windows:.2f} ms, clean {linux:.2f} ms: {windows / linux:.2f} x", flush=True)
    return failed


def expect(build, out, names):
    """The in-process captures, made by simulate_update with the same options."""
    for name in names:
        function, options, _, _ = SCENARIOS[name]
        if options is None or function in (scenario_close_mid_write, scenario_cli_list):
            continue
        directory = f"{out}/{name}"
        os.makedirs(directory, exist_ok=True)
        with open(f"{directory}/in-process.log", "w") as log:
            subprocess.run([f"{build}/simulate_update", "--capture", f"{directory}/expected-capture.syx", *options],
                           stdout=log, stderr=subprocess.STDOUT, timeout=600)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for command in ("run", "expect"):
        p = sub.add_parser(command)
        p.add_argument("build")
        p.add_argument("out")
        if command == "run":
            p.add_argument("--updater", help="the updater's launch command (default BUILD/toskel-updater)")
            p.add_argument("--windows-zip", help="the Windows zip, for the windows- scenarios")
            p.add_argument("--windows-build", help="the Windows build folder (MIDI probe, Wine prefix)")
        p.add_argument("scenarios", nargs="+", choices=sorted(SCENARIOS))
    sub.add_parser("list")
    args = parser.parse_args()
    if args.command == "list":
        for name, (_, _, _, in_suite) in SCENARIOS.items():
            print(name if in_suite else f"{name} (not in the suite)")
        return 0
    os.makedirs(args.out, exist_ok=True)
    if args.command == "expect":
        expect(args.build, args.out, args.scenarios)
        return 0
    try:
        failed = run_scenarios(Env(args.build, args.out, args.updater, args.windows_zip, args.windows_build),
                               args.scenarios)
    except Failed as e:
        print(f"update_scenarios: {e}", file=sys.stderr)
        return 1
    if failed:
        print(f"failed: {' '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
