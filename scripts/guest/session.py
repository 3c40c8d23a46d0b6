"""One scenario's folder, devices and updater, and the steps a person takes
in the updater's window."""

import contextlib
import shutil
import signal
import tempfile
import time
from pathlib import Path

from . import rig
from .pedal import Pedal
from .processes import Failed, sample_threads, wait_until
from .record import Record
from .window import UpdaterWindow

# The virtual pedal's own sequencer port.
SEQ_PORT = "Virtual Pedal (simulation)"

# Code packets after which the moving bar is wide enough to read (50 of the
# 3.35 MB are about 6% of it), whatever the acknowledgements' lag.
BAR_SHOWS_PACKETS = 50


class Session:
    """One scenario: its folder, display, pedal and updater command. It owns
    what it starts: close() ends every process and device it made, also
    when a step or the setup failed half way."""

    def __init__(self, env, scenario, checks):
        self.env = env
        self.facts = env.facts
        self.log = env.log
        self.name = scenario.name
        self.scenario = scenario
        self.pedal_options = list(scenario.pedal or [])
        # The code packets of a whole update from this scenario's updater.
        self.code_packets = self.facts.browser_code_packets if scenario.browser else self.facts.code_packets
        self.usb_speed = scenario.usb_speed
        self.dir = f"{env.out}/{self.name}"
        Path(self.dir).mkdir(parents=True, exist_ok=True)
        for f in Path(self.dir).iterdir():
            if f.name.endswith((".png", ".bin")) or f.name == "capture.syx":
                f.unlink()
        self.checks = checks
        self.display = env.display
        self.input = env.display.input if env.display else None
        self.app = None
        self.usb = None
        self.pedal = None
        self.port = rig.USB_PORT if self.usb_speed else SEQ_PORT
        self.windows = env.windows if scenario.windows else None
        procs = env.procs
        if self.windows:
            self.windows.prepare(procs, self.facts.record.windows_folder)
            # A Wine session of its own: one whose program was killed (a
            # failed scenario) or crashed must not hold up the next start.
            self.windows.wait_wine()
            procs = self.windows.procs
        self.owned = contextlib.ExitStack()
        # The records of the window's runs, as of the command line's, go to a
        # state folder on the guest's own disk, as a user's would be on theirs,
        # and are copied into the scenario's folder at its end. On the folder
        # shared with the host each file operation crosses to the host: a
        # close mid-write, which writes the stopped run's record, took tens of
        # milliseconds more than the idle close for it.
        self.state = tempfile.mkdtemp(prefix=f"toskel-state-{self.name}-")
        self.procs = procs.with_env(XDG_STATE_HOME=self.state)
        self.owned.callback(shutil.rmtree, self.state, True)
        self.owned.callback(shutil.copytree, self.state, f"{self.dir}/state", dirs_exist_ok=True)
        self.records = f"{self.state}/{self.facts.record.linux_folder}"
        if self.windows:
            # Wine's %LOCALAPPDATA% lies in this run's prefix, shared by its
            # Windows scenarios: emptied first, and copied beside the others
            # at the end.
            self.records = self.windows.records
            shutil.rmtree(self.records, True)
            self.owned.callback(lambda: Path(self.records).is_dir() and shutil.copytree(
                self.records, f"{self.dir}/state/windows", dirs_exist_ok=True))

    def say(self, text):
        self.log.say(text)

    def setup(self):
        rig.clear_kernel_log()
        if self.usb_speed:
            rig.set_card_output_buffer(self.log, self.env.rig_seq_midi_buffer)
        self.start_devices()

    def new_pedal(self, options):
        pedal = Pedal(self.env.procs, self.env.build, self.dir, options, self.facts.code_packet_min_bytes)
        self.owned.callback(pedal.stop)
        return pedal

    def set_aside_unplugged_pedal(self):
        """After an unplug: the pedal stopped (one powered by its cable
        starts afresh when plugged in again), its log, capture and flash kept
        as unplugged-..., the bridge's USB device closed (the browser's is
        left unplugged, its device side as it is: rig.UsbPedal.unplug) and
        the kernel's log cleared, so that start_devices() begins the second
        pedal clean."""
        self.pedal.stop()
        self.say(f"first pedal: {self.pedal.summary()}")
        for name in ("pedal.log", "capture.syx", "flash.bin"):
            if Path(f"{self.dir}/{name}").exists():
                Path(f"{self.dir}/{name}").replace(f"{self.dir}/unplugged-{name}")
        if self.usb.bridged:
            self.usb.close()
        rig.clear_kernel_log()

    def start_devices(self):
        """The pedal, behind the USB device when the scenario has one."""
        if self.usb_speed:
            # The browser's scenarios leave the bridge out: a raw MIDI device
            # held by the bridge makes Chromium's subscription to its port
            # fail, which mislabels every port after it. The pedal holds the
            # device side itself instead, with no sequencer port of its own
            # (rig.UsbPedal.connect).
            self.usb = rig.UsbPedal(self.env.procs, self.dir, self.usb_speed, bridged=not self.scenario.browser)
            self.owned.callback(self.usb.close)
        if self.usb and not self.usb.bridged:
            self.usb.connect()
        self.pedal = self.new_pedal(self.pedal_options + (self.usb.pedal_options() if self.usb else []))
        if self.usb and self.usb.bridged:
            self.usb.connect()

    def close(self):
        self.owned.close()

    def device_lists(self):
        """The MIDI inputs and outputs as the updater lists them."""
        if self.windows:
            return self.windows.device_lists()
        return tuple(self.env.procs.run([self.env.probe, "list", kind]).splitlines() for kind in ("input", "output"))

    def newest_record(self, folder=None):
        return Record.newest(folder or self.records, self.facts.record)

    def capture_so_far(self):
        """How many bytes the pedal has captured so far: where the capture of
        the run after a stopped one begins."""
        if self.pedal.received() is None:
            raise Failed("the pedal did not write its capture on request")
        return self.pedal.capture_bytes

    def check_flash(self):
        self.checks.flash(f"{self.dir}/flash.bin", self.env.resources, self.facts.flash)

    def check_run_after(self, first_run_bytes):
        """After a run that was stopped and one that completed: the pedal,
        stopped, holds the images, and what it captured of the second run
        equals the in-process run's."""
        self.pedal.stop()
        self.check_flash()
        capture = Path(f"{self.dir}/capture.syx").read_bytes()[first_run_bytes:]
        self.checks.capture(capture, f"{self.dir}/expected-capture.syx")

    def wait_for_write(self, count, seconds, since=0, process=None):
        """Waits until the write has reached `count` code packets (after the
        first `since`); a failure of the scenario when it does not within the
        bound."""
        unless = (lambda: process.poll() is not None) if process else None
        if not self.pedal.wait_packets(count, seconds, since, unless):
            raise Failed(f"the write did not reach {count} code packets within {seconds} s")

    def unplug_mid_write(self):
        """The pedal unplugged once the write has reached 100 code packets,
        said with where the write was and how soon the host's card went."""
        self.wait_for_write(100, 300)
        at_unplug = self.pedal.code_packets(self.pedal.received() or [])
        t = time.monotonic()
        self.usb.unplug()
        self.say(f"unplugged after code packet {at_unplug} of {self.code_packets} (the host's card gone"
                 f" {time.monotonic() - t:.2f} s after the unplug was asked for)")

    # --- the window, as a person uses it ------------------------------------

    def start_updater(self, name="updater"):
        """A new updater; an earlier one of the scenario is gone first, so
        that its window cannot be taken for the new one's."""
        if self.app:
            self.app.kill()
        command = self.windows.updater() if self.windows else self.env.updater
        # Wine's start in the emulated guest took about a minute.
        self.app = UpdaterWindow(self.display, self.facts, command, self.procs.env, self.dir, name,
                                 from_screen=bool(self.windows), window_seconds=240 if self.windows else 90)
        self.owned.callback(self.app.kill)
        return self.app

    def choose_ports(self):
        inputs, outputs = self.device_lists()
        port = self.port
        if port not in inputs or port not in outputs:
            raise Failed(f"\"{port}\" is not among the MIDI devices (inputs {inputs}, outputs {outputs})")
        self.say(f"inputs: {'|'.join(inputs)}; the pedal is item {inputs.index(port) + 1} of {len(inputs)}")
        self.say(f"outputs: {'|'.join(outputs)}; the pedal is item {outputs.index(port) + 1} of {len(outputs)}")
        self.app.choose_item(self.facts.panel.input_list, inputs.index(port) + 1, len(inputs))
        self.app.choose_item(self.facts.panel.output_list, outputs.index(port) + 1, len(outputs))
        self.display.rest_pointer()
        time.sleep(0.3)
        self.app.shot(f"{self.dir}/1-ports-chosen.png")
        return self.app.samples(f"{self.dir}/1-ports-chosen.png")

    def start_run(self, rest_at=None):
        """Chooses the pedal in both lists and clicks "Execute" once. Its
        effect: the pedal receives the identity request within 30 s. The
        pointer then rests away from every control, or at `rest_at` (window,
        x, y)."""
        self.baseline = self.choose_ports()
        before = self.pedal.received()
        if before is None:
            raise Failed("the pedal does not write its capture on request")
        self.t_start = time.monotonic()
        self.app.click_control("click on \"Execute\"", self.facts.panel.execute_button)
        if rest_at:
            self.app.input.move(*rest_at)
        else:
            self.display.rest_pointer()
        if not wait_until(lambda: len(self.pedal.received() or before) > len(before), 30, 0.5):
            self.display.no_effect(self.dir, "click on \"Execute\"", 30, ": the pedal was never asked for its identity")

    def shot_while_moving(self):
        """The bar while the pedal is written: as soon as it has a code packet
        and before it has them all. A shot taken while the emulated X server is
        half-way through a repaint gives no reading; another one does. A write
        over before a shot could be taken is said; an empty bar fails once the
        pedal has had enough code packets for the bar to show them (the first
        few are under a pixel, and the bar follows the acknowledgements)."""
        self.pedal.wait_packets(1, 60)
        path = f"{self.dir}/2-writing.png"
        fill = None
        for attempt in range(1, 9):
            received = self.pedal.packets_so_far()
            self.app.shot(path)
            fill = self.app.bar_fill(path)
            if fill is not None and 0 < fill < 1:
                return self.say(f"bar while writing: {fill:.1%} filled ({path}, shot {attempt})")
            if fill == 0 and received >= BAR_SHOWS_PACKETS:
                return self.checks.fail(f"the bar is empty in {path} while the pedal has had {received} code packets")
            if fill == 1 or self.pedal.packets_so_far() >= self.code_packets:
                return self.say(f"the write was over before a shot of the moving bar could be taken (bar {fill})")
            time.sleep(0.3)
        self.say(f"no reading of the bar in {path} (last {fill}); the counter and the flash are checked at the end")

    def wait_box(self, title, seconds, picture):
        """The box of that title; the other kind of box (an error where the
        completion box was due, or the other way round) ends the scenario at
        once, with its picture."""
        other = self.facts.boxes.error_title if title == "" else ""

        def shown():
            return next((t for t in (title, other) if self.app.find_box(t)), None)

        found = wait_until(shown, seconds, 0.25)
        if found is None:
            raise Failed(f"no box \"{title}\" within {seconds} s")
        box = self.app.find_box(found)
        self.t_box = time.monotonic()
        time.sleep(1)  # let it paint before the picture
        self.display.shot(None, f"{self.dir}/{picture}")
        if found != title:
            raise Failed(f"box \"{found}\" instead of \"{title}\" {self.t_box - self.t_start:.2f} s after the click on"
                         f" Execute ({self.dir}/{picture})")
        self.say(f"box \"{title}\" shown {self.t_box - self.t_start:.2f} s after the click on Execute"
                 f" ({self.dir}/{picture})")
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
        if not wait_until(lambda: not self.app.find_box(title), 15, 0.5):
            self.display.no_effect(self.dir, what, 15, ": the box is still shown")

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
        self.app.click_control("click on the disabled input list", self.facts.panel.input_list)
        if wait_until(self.app.menu, 1.5):
            self.checks.fail("the input list opens after the run")
            self.input.key("Escape on the list that opened", "Escape")
        else:
            self.say("after the box only Exit is enabled")

    def exit(self):
        """"Exit", clicked once; its effect is the process gone within 20 s,
        with exit status 0."""
        t = time.monotonic()
        self.app.click_control("click on \"Exit\"", self.facts.panel.exit_button)
        traced = self.env.close_trace
        if traced:
            sample_threads(self.app.process, t, f"{self.dir}/exit-threads.txt", 20)
        if not self.app.wait_gone(1 if traced else 20):
            self.display.no_effect(self.dir, "click on \"Exit\"", 20, ": the updater is still running" + self.app.state())
        status = self.app.process.returncode
        if status == 0:
            self.say(f"Exit: exit status 0, {time.monotonic() - t:.2f} s after the click")
        elif self.windows and status == -signal.SIGSEGV:
            # Wine's, not the updater's: a bare winmm program that only lists
            # the MIDI devices ends so too, now and then, the fault on a
            # thread of Wine's own (README, Windows).
            self.say(f"Exit: the process ended {time.monotonic() - t:.2f} s after the click, killed by SIGSEGV inside"
                     " Wine on its way out (as a bare winmm program now and then is)")
        else:
            self.checks.fail(f"exit status {status} after Exit")

    def finish(self, title, picture):
        box = self.wait_box(title, 300, picture)
        self.dismiss_box(title, box)
        self.only_exit_enabled()
        self.exit()
