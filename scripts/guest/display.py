"""The scenarios' X server, the clicks and keys sent to it, and pictures of
the screen."""

import re
import shlex
import subprocess
import time
from pathlib import Path

from . import x_client
from .processes import Failed, stop_process, wait_until

DISPLAY = ":77"
SCREEN = (1024, 768)


class XInput:
    """The clicks and keys of a scenario, each one action, sent once.

    Only when xdotool itself failed (a non-zero exit: it could not open the
    display, or an X error ended it) is the event taken as never having
    reached the updater; only then is it sent again, and each repeat is said.
    An xdotool that outlasted its bound may have sent it: that fails the
    action rather than risk a second click. The pointer goes to its point by
    a command of its own before the click, so that an error about the window
    (a box already gone) ends the move and never follows a sent click. Pointer
    moves are sent again the same way but are not actions.

    tool(args) runs one xdotool command: (exit status, error text), the
    status None when it outlasted its bound."""

    TRIES = 3

    def __init__(self, tool, log, display=DISPLAY):
        self.tool = tool
        self.log = log
        self.display = display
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
            self.log.say(f"{what}: xdotool failed (exit {status}: {error}), so the event never reached the updater;"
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
            self.sent_at = x_client.click(self.display)
        except (OSError, RuntimeError) as e:
            raise Failed(f"{what}: the click could not be sent through XTEST ({e})")

    def key(self, what, name):
        self._send(what, ["key", name], counted=True)

    def summary(self):
        text = f"{self.sent} clicks/keys for {self.actions} actions"
        if self.repeats:
            text += f", {self.repeats} sent again after xdotool failed"
        return text


def new_window(before, now):
    """The newest window listed now that was not listed before the program
    started: a window that another program left there is never taken."""
    fresh = [w for w in now if w not in before]
    return fresh[-1] if fresh else None


class Display:
    """Xvfb on DISPLAY, and what is done on it. procs carries DISPLAY in the
    environment of every program it starts."""

    def __init__(self, procs, out):
        self.procs = procs
        self.log = procs.log
        self.input = XInput(self.xdotool, self.log)
        width, height = SCREEN
        self.xvfb = procs.start(["Xvfb", DISPLAY, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                                f"{out}/xvfb.log")
        try:
            if not wait_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True,
                                                     env=procs.env).returncode == 0, 30):
                raise Failed(f"Xvfb did not start (see {out}/xvfb.log)")
            found = re.search(r"Window id: (0x[0-9a-f]+)", procs.run(["xwininfo", "-root"]))
            if not found:
                raise Failed("xwininfo did not name the root window")
            self.root = int(found.group(1), 16)
        except BaseException:
            self.close()
            raise

    def close(self):
        stop_process(self.xvfb)

    def xdotool(self, args, seconds=20):
        """(exit status, error text) of one xdotool command; the status is None
        when it outlasted its bound."""
        self.log.trace("xdotool " + " ".join(shlex.quote(str(a)) for a in args))
        try:
            done = subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True,
                                  timeout=seconds, env=self.procs.env)
        except subprocess.TimeoutExpired:
            self.log.trace(f"xdotool: timed out after {seconds} s")
            return None, f"outlasted its {seconds} s"
        if done.returncode != 0:
            self.log.trace(f"xdotool: exit {done.returncode}: {done.stderr.strip()[:200]}")
        return done.returncode, done.stderr.strip()[:200]

    def windows_named(self, name):
        """Visible top-level windows called exactly so (JUCE names an alert
        window after its title). xdotool fails when a window goes away during
        its search: ask again then."""
        for _ in range(8):
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"],
                                  capture_output=True, text=True, timeout=20, env=self.procs.env)
            if "X Error" not in done.stderr:
                return [int(w) for w in done.stdout.split()]
            time.sleep(0.05)
        return []

    def geometry(self, window):
        return self.placement(window)[2:]

    def placement(self, window):
        """(x, y, width, height) of a window on the screen."""
        text = self.procs.run(["xdotool", "getwindowgeometry", "--shell", window])
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def rest_pointer(self):
        """The pointer away from every control, so that no hover look enters a
        picture that is compared."""
        self.input.move(None, 1010, 750)

    def shot(self, window, path, crop=None):
        """A picture of a window, or of the whole screen (window None), cut to
        crop (x, y, width, height) when given."""
        cut = ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"] if crop else []
        self.procs.run(["import", "-window", window if window else "root", *cut, path], seconds=60)
        return Path(path).exists()

    def pixels(self, png, x, y, width=1):
        """The RGB bytes of a row of a picture."""
        return subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", "-extract", f"{width}x1+{x}+{y}",
                               png, "-"], capture_output=True, timeout=30, env=self.procs.env).stdout

    def no_effect(self, directory, what, seconds, detail=""):
        """Ends the scenario: an action that took no effect within its bound,
        with a picture of the whole screen."""
        name = re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")[:48]
        path = f"{directory}/no-effect-{name}.png"
        self.shot(None, path)
        raise Failed(f"{what}: no effect within {seconds} s{detail} (picture {path})")
