"""The updater's window: its process, its panel's controls, its lists and
its boxes."""

import os
import re
import select
import subprocess
import time
from pathlib import Path

from .processes import Failed, stop_process, thread_states, wait_until
from .display import new_window


class UpdaterWindow:
    """The updater's process and its window. The window taken is one that
    appeared after the start; a failing start ends the process. Clicks go to
    points of the panel, whose layout is the product's (facts.panel)."""

    def __init__(self, display, facts, command, env, directory, name, from_screen=False, window_seconds=90):
        self.display = display
        self.log = display.log
        self.title = facts.window_title
        self.panel = facts.panel
        self.from_screen = from_screen
        self.input = display.input
        self.dir = directory
        self.err_path = f"{directory}/{name}.err"
        before = set(display.windows_named(self.title))
        self.log.trace(f"start updater: {command}; windows with its title before: {sorted(before)}")
        with open(f"{directory}/{name}.out", "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        try:
            self.window = wait_until(lambda: new_window(before, display.windows_named(self.title)), window_seconds,
                                     0.2)
            if not self.window:
                raise Failed(f"no new window \"{self.title}\" within {window_seconds} s")
            # It appears before it has its final size: wait until it holds still.
            last = None
            for _ in range(150):
                w, h = display.geometry(self.window)
                if w >= self.panel.width and (w, h) == last:
                    break
                last = (w, h)
                time.sleep(0.2)
            if w < self.panel.width:
                raise Failed(f"the window {self.window} did not reach its size within 30 s (last {w} x {h})")
        except BaseException:
            self.kill()
            raise
        self.width, self.height = w, h
        self.border = (w - self.panel.width) // 2
        self.top = h - self.panel.height - self.border

    def click(self, what, x, y):
        """A click at a point of the panel."""
        self.input.click(what, self.window, self.border + x, self.top + y)

    def click_control(self, what, bounds):
        """A click in the middle of a control of the panel."""
        self.click(what, *bounds.centre)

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
            return self.display.shot(self.window, path)
        return self.display.shot(None, path, crop=self.display.placement(self.window))

    def samples(self, png):
        """The pixels that tell each control's look (Panel.samples)."""
        return {k: tuple(self.display.pixels(png, self.border + x, self.top + y)[:3])
                for k, (x, y) in self.panel.samples().items()}

    def bar_fill(self, png):
        """Fraction of the progress bar's inner row drawn in the bar's blue;
        None when something else covers it (a box, a half-done repaint)."""
        x, y, width = self.panel.bar_row()
        data = self.display.pixels(png, self.border + x, self.top + y, width)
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
        shown = "still shown" if self.window in self.display.windows_named(self.title) else "gone"
        return f"; its window {shown}; its threads: {thread_states(self.process.pid)}"

    def trouble(self):
        text = Path(self.err_path).read_text(errors="replace")
        return [l for l in text.splitlines() if re.search(r"JUCE Assertion|Leaked objects|Segmentation|Aborted", l)]

    def kill(self):
        stop_process(self.process, 5)

    def menu(self):
        """The list that is open, if one is."""
        return (self.display.windows_named("menu") or [None])[0]

    def choose_item(self, list_bounds, position, count):
        """Opens a list with one click and chooses its item at 1-based position
        with another. Effects checked: the list opens; it closes on the click
        on the item."""
        what = f"the list at y {list_bounds.centre[1]}"
        self.click_control(f"click on {what}", list_bounds)
        menu = wait_until(self.menu, 10, 0.1)
        if not menu:
            self.display.no_effect(self.dir, f"click on {what}", 10, ": the list did not open")
        # A menu ignores clicks for a moment after it opens.
        time.sleep(0.8)
        w, h = self.display.geometry(menu)
        # The menu is a column of equal items inside a 2-pixel border.
        item_h = (h - 4) // count
        self.input.click(f"click on item {position} of {what}", menu, w // 2,
                         2 + (position - 1) * item_h + item_h // 2)
        if not wait_until(lambda: not self.menu(), 10, 0.2):
            self.display.no_effect(self.dir, f"click on item {position} of {what}", 10, ": the list stayed open")

    def find_box(self, title):
        """A box: a window of that name (the completion box has an empty one)
        other than the main window, larger than the toolkit's small helper
        windows and than the thin drop-shadow windows: under Wine every
        window's four shadows are unnamed, the main window's as wide as it,
        and the box's carry its name too. Of several, the largest."""
        best, best_area = None, 0
        for w in self.display.windows_named(title):
            if w in (self.window, self.display.root):
                continue
            width, height = self.display.geometry(w)
            if width >= 150 and height >= 60 and width * height > best_area:
                best, best_area = w, width * height
        return best
