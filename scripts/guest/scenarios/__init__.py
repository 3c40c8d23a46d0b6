"""The scenarios: what each runs, against which pedal, over which port."""

from dataclasses import dataclass
from typing import Callable, Optional

from .closing import USB_MIDI_LINK, scenario_close_and_restart, scenario_close_mid_write
from .command_line import scenario_cli_illegal_model, scenario_cli_interrupt, scenario_cli_list, scenario_cli_update
from .pool import scenario_pool
from .updates import scenario_illegal_model, scenario_unplug, scenario_update
from .web import scenario_web_midi_probe
from .web_fast_writer import scenario_web_fast_writer
from .web_held import scenario_web_frozen, scenario_web_leave_site
from .web_page import scenario_web_clean, scenario_web_dropped_acks, scenario_web_illegal_model, scenario_web_unplug
from .web_trace import scenario_web_trace

DROP_TWO_ACKS = ("--silent-packet", "3:2")
ILLEGAL_MODEL = ("--model", "0x55")


@dataclass(frozen=True)
class Scenario:
    name: str
    run: Callable
    # The virtual pedal's options; None: the scenario starts its own pedals.
    pedal: Optional[tuple] = ()
    # The pedal behind the USB-MIDI device at this speed ("full", "high"),
    # else on its own sequencer port.
    usb_speed: Optional[str] = None
    in_suite: bool = True
    # The Windows zip's updater under Wine instead of the build's.
    windows: bool = False
    # The updater's window, on the scenarios' display; else its command line.
    window: bool = True
    # Its capture compared with that of the in-process simulation with the
    # same pedal options (made by `expect`).
    capture_compared: bool = True
    # Its check is a wall-clock time, which other work on the host stretches
    # (the guest's one processor is a host thread sharing the host's cores):
    # scripts/test runs it once the host is otherwise idle.
    timed: bool = False
    # In the run's headless Chromium (browser.py) instead of the updater.
    browser: bool = False
    # The part of the suite it runs in, when not the one its kind gives.
    part: Optional[str] = None

    @property
    def suite_part(self):
        if self.part:
            return self.part
        return "timed" if self.timed else "windows" if self.windows else "web" if self.browser else "early"


# The suite runs each path once: each front end (the window, the command
# line, the Windows build under Wine) over each way in (the USB-MIDI device
# users plug in, a sequencer port) to each ending (completed with resends,
# refused, timed out, stopped). The scenarios out of the suite repeat one of
# those paths with another detail (no dropped acknowledgement, high speed, a
# second ending under Wine) and run by name (scripts/alsa-update --test NAME).
SCENARIOS = (
    Scenario("clean", scenario_update, in_suite=False),
    Scenario("dropped-acks", scenario_update, DROP_TWO_ACKS, in_suite=False),
    Scenario("illegal-model", scenario_illegal_model, ILLEGAL_MODEL),
    # The pedal answers at USB-MIDI speed here, as the real one does, so that
    # the write lasts about 80 s and the close comes in its middle however
    # quick the build (without a link delay a Release build writes in 5 s).
    Scenario("close-mid-write", scenario_close_mid_write, USB_MIDI_LINK, capture_compared=False, timed=True),
    Scenario("pool", scenario_pool, None, capture_compared=False),
    # In the web part: the figure the page's whole update is set against.
    Scenario("usb-full", scenario_update, usb_speed="full", part="web"),
    Scenario("usb-high", scenario_update, usb_speed="high", in_suite=False),
    Scenario("usb-dropped-acks", scenario_update, DROP_TWO_ACKS, "full"),
    Scenario("usb-unplug", scenario_unplug, usb_speed="full"),
    Scenario("usb-close-restart", scenario_close_and_restart, usb_speed="full"),
    # The command line, over the USB device, with no display.
    Scenario("cli-list", scenario_cli_list, usb_speed="full", window=False, capture_compared=False),
    Scenario("cli-update", scenario_cli_update, DROP_TWO_ACKS, "full", window=False),
    Scenario("cli-illegal-model", scenario_cli_illegal_model, ILLEGAL_MODEL, "full", window=False),
    Scenario("cli-interrupt", scenario_cli_interrupt, usb_speed="full", window=False),
    # The Windows updater of the zip under Wine, over the same sequencer port:
    # Windows' MIDI API as Wine gives it (long messages through
    # midiOutLongMsg, SysEx input buffers), not Windows' own drivers.
    Scenario("windows-clean", scenario_update, windows=True),
    Scenario("windows-illegal-model", scenario_illegal_model, ILLEGAL_MODEL, windows=True, in_suite=False),
    Scenario("windows-dropped-acks", scenario_update, DROP_TWO_ACKS, windows=True, in_suite=False),
    # Over the USB device Wine hands each SysEx message to the sequencer as
    # one event, which the kernel's buffer towards a card's port cuts: Wine's
    # path, not Windows'. Tried by hand, not in the suite: it stopped before
    # that, the version-up's answer never reaching the updater through Wine's
    # input from the card's port (README, Windows).
    Scenario("windows-usb-full", scenario_update, usb_speed="full", in_suite=False, windows=True),
    # The web page's ground in headless Chromium: Web MIDI to the pedal behind
    # USB, with a probe page of its own; Chromium's start under emulation
    # takes minutes, so it runs by name.
    Scenario("web-midi-probe", scenario_web_midi_probe, usb_speed="full", in_suite=False, window=False,
             capture_compared=False, browser=True),
    # The updater's own page (build-web/page) in the same Chromium over the
    # same device, with the kernel's defaults, at full speed: the suite's
    # web part (scripts/alsa-update --test --web), after usb-full, the
    # desktop window's whole update over the same device in the same guest,
    # whose time the page's is set against.
    Scenario("web-clean", scenario_web_clean, usb_speed="full", window=False, browser=True),
    Scenario("web-dropped-acks", scenario_web_dropped_acks, DROP_TWO_ACKS, "full", window=False, browser=True),
    Scenario("web-illegal-model", scenario_web_illegal_model, ILLEGAL_MODEL, "full", window=False, browser=True),
    Scenario("web-unplug", scenario_web_unplug, usb_speed="full", window=False, browser=True),
    # The page's main thread held in the middle of the write, as browsers
    # hold it: the "Leave site?" question open 5 s, then "Cancel"; the page
    # frozen 10 s. The suite has both holds in web-dropped-acks and
    # web-clean; these run each alone, by name.
    Scenario("web-leave-site", scenario_web_leave_site, usb_speed="full", window=False, browser=True,
             in_suite=False),
    Scenario("web-frozen", scenario_web_frozen, usb_speed="full", window=False, browser=True, in_suite=False),
    # The page's main thread traced for a stretch of a whole update: where
    # its time goes (figures), by name.
    Scenario("web-trace", scenario_web_trace, usb_speed="full", window=False, browser=True, in_suite=False),
    # A stand-in for a computer that writes Chromium's MIDI faster than the
    # card drains it (its sending thread at real-time priority): whole
    # packets cut, the page's own complete. Two runs, the second's capture
    # compared.
    Scenario("web-fast-writer", scenario_web_fast_writer, usb_speed="full", window=False, browser=True),
)

BY_NAME = {s.name: s for s in SCENARIOS}
