"""Debian's Chromium, headless, driven through chromedriver (Debian's
python3-selenium), inside the guest: the rig for the updater's web page over
Web MIDI.

What Chromium's Web MIDI needs there, and the guest as booted lacks:
- loopback up: chromedriver and the page's server talk over it;
- systemd-udevd, the real one users run: Chromium lists a sound card's ports
  only once udev's database marks every card SOUND_INITIALIZED, which
  udevd's sound rules write into /run/udev/data/+sound:cardN; it also tells
  Chromium of a card that comes or goes, as when a scenario plugs the pedal;
- the MIDI permission, granted to the page's origin through DevTools
  (headless Chromium has nobody to ask, and refuses).

Each browser scenario starts a Chromium of its own, closed as the
scenario ends (under emulation a start takes half a minute or more; see
BrowserRig.chromium for why none is shared); udevd serves the whole run.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from .processes import Failed, read, stop_process, wait_until

SCRIPTS = Path(__file__).resolve().parent.parent
SERVE_WEB = SCRIPTS / "serve-web"
UDEVD = "/lib/systemd/systemd-udevd"
# Chromium's start through chromedriver took 49-78 s in the guest, its first
# DevTools command 101-164 s: every bound below lies well past those.
START_SECONDS = 300
COMMAND_SECONDS = 400


def program(setting, name):
    """A program from its setting (TOSKEL_CHROMIUM, TOSKEL_CHROMEDRIVER), else
    from PATH: a user's Chromium may live elsewhere than Debian's."""
    found = os.environ.get(setting) or shutil.which(name)
    if not found:
        raise Failed(f"no {name} (scripts/install-deps --browser installs Debian's; {setting} names another)")
    return found


def loopback_up():
    """The guest boots with lo down."""
    if int(read("/sys/class/net/lo/flags", "0"), 16) & 1 == 0:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cards_not_initialized():
    """The sound cards udev's database does not yet mark SOUND_INITIALIZED:
    while there is one, Chromium publishes no card's port at all."""
    cards = sorted(n for n in os.listdir("/sys/class/sound") if re.fullmatch(r"card\d+", n)) \
        if os.path.isdir("/sys/class/sound") else []
    return [c for c in cards if "E:SOUND_INITIALIZED=1" not in read(f"/run/udev/data/+sound:{c}").splitlines()]


class Udev:
    """systemd-udevd for the run, as a desktop runs it; the cards already
    there are announced again (udevadm trigger), as at a boot."""

    def __init__(self, procs, directory):
        self.process = None
        if os.path.exists("/run/udev/control"):
            procs.log.say("udev: systemd-udevd already runs")
            return
        if not os.access(UDEVD, os.X_OK):
            raise Failed(f"no {UDEVD} (Debian's udev package; scripts/install-deps --browser installs it)")
        t = time.monotonic()
        self.process = procs.start([UDEVD], f"{directory}/udevd.log")
        if not wait_until(lambda: os.path.exists("/run/udev/control") or self.process.poll() is not None, 60):
            raise Failed("systemd-udevd did not open its control socket within 60 s")
        if self.process.poll() is not None:
            raise Failed(f"systemd-udevd ended: {read(f'{directory}/udevd.log')[-500:]}")
        # The guest's command runs chrooted into its root, and udevadm
        # ignores every request from a chroot unless told it is meant.
        udevadm = procs.with_env(SYSTEMD_IGNORE_CHROOT="1")
        # The sound subsystem only: it is all Chromium reads, and the guest's
        # other devices are none of the scenarios' business.
        udevadm.run(["udevadm", "trigger", "--action=add", "--subsystem-match=sound"], seconds=60)
        udevadm.run(["udevadm", "settle", "--timeout=120"], seconds=130)
        left = wait_until(lambda: not cards_not_initialized(), 60)
        if not left:
            raise Failed(f"udev's database does not mark {cards_not_initialized()} SOUND_INITIALIZED")
        cards = sorted(n for n in os.listdir("/sys/class/sound") if re.fullmatch(r"card\d+", n))
        procs.log.say(f"udev: systemd-udevd started; {', '.join(cards)} marked SOUND_INITIALIZED in its database"
                      f" {time.monotonic() - t:.1f} s later")

    def close(self):
        stop_process(self.process, 20)


class Chromium:
    """Headless Chromium through chromedriver, both in a process group of
    their own so that closing takes every Chromium process with them."""

    def __init__(self, procs, directory):
        from selenium import webdriver
        from selenium.webdriver.chromium.remote_connection import ChromiumRemoteConnection
        from selenium.webdriver.remote.remote_connection import RemoteConnection

        self.log = procs.log
        self.profile = tempfile.mkdtemp(prefix="chromium-profile.")
        self.driver = None
        chromium, chromedriver = program("TOSKEL_CHROMIUM", "chromium"), program("TOSKEL_CHROMEDRIVER", "chromedriver")
        port = free_port()
        # Chromium's own messages (its MIDI manager's among them) go where
        # chromedriver's output goes.
        self.process = procs.start([chromedriver, f"--port={port}", f"--log-path={directory}/chromedriver.log",
                                    "--enable-chrome-logs"],
                                   f"{directory}/chromium.log", start_new_session=True)
        url = f"http://127.0.0.1:{port}"
        if not wait_until(lambda: self.ready(url), 120, 0.5):
            self.close()
            raise Failed(f"chromedriver did not answer within 120 s: {read(f'{directory}/chromium.log')[-500:]}")
        RemoteConnection.set_timeout(COMMAND_SECONDS)
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        # Off the closed network: every background fetch would be refused.
        for flag in ("--headless=new", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--disable-quic", "--enable-logging=stderr",
                     f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            # Chromium refuses to start as root with its sandbox.
            options.add_argument("--no-sandbox")
        t = time.monotonic()
        try:
            self.driver = webdriver.Remote(
                command_executor=ChromiumRemoteConnection(url, vendor_prefix="goog", browser_name="chrome",
                                                          keep_alive=True, ignore_proxy=True),
                options=options)
            self.start_seconds = time.monotonic() - t
            t = time.monotonic()
            self.version = self.cdp("Browser.getVersion").get("product", "?")
            self.first_command_seconds = time.monotonic() - t
            self.driver.set_page_load_timeout(START_SECONDS)
        except Exception:
            self.close()
            raise

    @staticmethod
    def ready(url):
        try:
            with urllib.request.urlopen(f"{url}/status", timeout=10) as r:
                return b'"ready":true' in r.read().replace(b" ", b"")
        except OSError:
            return False

    def cdp(self, command, params=None):
        return self.driver.execute("executeCdpCommand", {"cmd": command, "params": params or {}})["value"]

    def grant_midi(self, origin):
        """Web MIDI with System Exclusive for that origin only."""
        self.cdp("Browser.grantPermissions", {"origin": origin, "permissions": ["midi", "midiSysex"]})

    def open(self, url):
        """The page, loaded; the seconds it took."""
        t = time.monotonic()
        self.driver.get(url)
        return time.monotonic() - t

    def call(self, expression, *args, seconds=120):
        """The value of a JavaScript expression that may be a promise; its
        arguments are args[0], ...; an exception comes back as {error: ...}."""
        self.driver.set_script_timeout(seconds)
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1], args = Array.from(arguments).slice(0, -1);"
            f" Promise.resolve().then(() => ({expression}))"
            " .then(done, e => done({ error: String(e && e.name || e), message: String(e && e.message) }));",
            *args)

    def close(self):
        try:
            if self.driver:
                self.driver.quit()
        except Exception as e:
            self.log.trace(f"chromium: quit failed: {e}")
        finally:
            self.driver = None
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait()
            shutil.rmtree(self.profile, True)


class BrowserRig:
    """What the run's browser scenarios share: loopback and udevd. Made by
    the first of them, closed with the run."""

    def __init__(self, procs, directory):
        self.procs = procs
        self.udev = None
        loopback_up()
        self.udev = Udev(procs, directory)

    def chromium(self, directory, owned):
        """A Chromium of the scenario's own, closed as the scenario ends
        (before its server and its pedal go). None outlives its scenario:
        Chromium 156 tears its MIDI manager down once the last page with
        MIDI access has gone, and that teardown can abort the browser
        ("snd_seq_delete_port: Assertion `seq' failed", seen when one
        browser served several scenarios, taking the next scenario's
        session with it)."""
        chromium = Chromium(self.procs, directory)
        owned.callback(chromium.close)
        self.procs.log.say(f"Chromium started: {chromium.version}, {chromium.start_seconds:.1f} s through"
                           f" chromedriver, its first DevTools command answered {chromium.first_command_seconds:.1f} s"
                           " later")
        return chromium

    def close(self):
        if self.udev:
            self.udev.close()


def browser_rig(env, directory):
    if env.browser is None:
        env.browser = BrowserRig(env.procs, directory)
    return env.browser


def scenario_chromium(s):
    """The scenario's own Chromium (its messages and chromedriver's in the
    scenario's folder), the run's udevd shared."""
    return browser_rig(s.env, s.env.out).chromium(s.dir, s.owned)


class Server:
    """scripts/serve-web on a free port, serving a folder."""

    def __init__(self, procs, folder, log_path, isolated=True):
        text = lambda: read(log_path)
        before = text()
        self.process = procs.start([sys.executable, SERVE_WEB, folder, "--port", "0",
                                    *([] if isolated else ["--no-isolation"])], log_path)
        m = wait_until(lambda: re.search(r"at (http://127\.0\.0\.1:\d+)/", text()[len(before):]), 60)
        if not m:
            stop_process(self.process)
            raise Failed(f"serve-web did not name its address within 60 s: {text()[len(before):][-300:]}")
        self.origin = m.group(1)
        self.port = int(self.origin.rsplit(":", 1)[1])

    def close(self):
        stop_process(self.process)
