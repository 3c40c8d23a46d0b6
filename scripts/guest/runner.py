"""Running scenarios one after the other, each ending what it started, and
the in-process captures they are compared with."""

import os
import shlex
import subprocess
import time
from pathlib import Path

from .checks import Checks
from .display import DISPLAY, Display
from .facts import Facts
from .processes import Failed, Processes
from .scenarios import BY_NAME
from .session import Session
from .wine import WindowsBuild


class Env:
    """What every scenario of a run shares: the build and its facts, the
    output folder, the updater's command, the display and the log."""

    def __init__(self, build, out, log, updater=None, windows=None, rig_seq_midi_buffer=None, close_trace=False,
                 web_page=None):
        self.build = build
        self.out = out
        self.facts = Facts.load(build)
        self.probe = f"{build}/toskel-midi-probe"
        self.resources = f"{build}/Resources"
        self.updater = shlex.split(updater) if updater else [f"{build}/toskel-updater"]
        self.windows = windows or WindowsBuild(None, None)
        self.rig_seq_midi_buffer = rig_seq_midi_buffer
        self.close_trace = close_trace
        self.log = log
        self.procs = Processes(log, os.environ)
        self.display = None
        # The run's Chromium, started by its first browser scenario.
        self.browser = None
        # Milliseconds per message of each window's update that completed.
        self.per_message = {}
        # Seconds from the click on "Execute" to the completion box of each
        # window's update that completed: what the web page's is set against.
        self.update_seconds = {}
        # The built web page's folder, for the web- scenarios.
        self.web_page = web_page


def run_scenario(env, scenario):
    """One scenario; its checks. A failing step, or the driver's own error,
    ends the scenario and not the suite."""
    if env.display:
        env.display.input.reset()
    checks = Checks(env.log)
    s = None
    try:
        s = Session(env, scenario, checks)
        if scenario.pedal is not None:
            s.setup()
        scenario.run(s)
    except Exception as e:
        checks.fail(str(e) if isinstance(e, Failed) else f"{type(e).__name__}: {e}")
        if scenario.usb_speed:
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
    """The scenarios named, in order; the names of those that failed."""
    scenarios = [BY_NAME[n] for n in names]
    # The command line's scenarios need no display.
    if any(s.window for s in scenarios):
        env.procs = env.procs.with_env(DISPLAY=DISPLAY)
        env.display = Display(env.procs, env.out)
    failed = []
    try:
        for scenario in scenarios:
            env.log.heading(f"== {scenario.name}")
            env.log.trace(f"== {scenario.name}")
            t = time.monotonic()
            checks = run_scenario(env, scenario)
            clicks = f"; {env.display.input.summary()}" if env.display and scenario.window else ""
            env.log.heading(f"   {'FAILED' if checks.failures else 'ok'} ({time.monotonic() - t:.0f} s{clicks})")
            if checks.failures:
                failed.append(scenario.name)
    finally:
        if env.display:
            env.display.close()
        if env.browser:
            env.browser.close()
    # The Windows build's pace against the Linux build's over the same port
    # in the same guest: a figure, not a check (the emulated guest's pace
    # moves with the host's load).
    linux, windows = env.per_message.get("clean"), env.per_message.get("windows-clean")
    if linux and windows:
        env.log.heading(f"   per message: windows-clean {windows:.2f} ms, clean {linux:.2f} ms: {windows / linux:.2f} x")
    return failed


# What the page's output says of itself in the guest's Chromium (on Linux
# its MIDI goes through ALSA's sequencer, whose buffer towards a sound card
# takes 4,096 bytes): the page sends its code packets that short, and so does
# the in-process run its capture is compared with.
BROWSER_LARGEST_WHOLE_MESSAGE = 4096


def expect(build, out, names):
    """The in-process captures, made by simulate_update with the same options
    (and for the page with its output's limit)."""
    for name in names:
        scenario = BY_NAME[name]
        if scenario.pedal is None or not scenario.capture_compared:
            continue
        directory = Path(out) / name
        directory.mkdir(parents=True, exist_ok=True)
        with open(directory / "in-process.log", "w") as log:
            limit = ["--largest-whole-message", str(BROWSER_LARGEST_WHOLE_MESSAGE)] if scenario.browser else []
            subprocess.run([f"{build}/simulate_update", "--capture", str(directory / "expected-capture.syx"),
                            *limit, *scenario.pedal], stdout=log, stderr=subprocess.STDOUT, timeout=600)
