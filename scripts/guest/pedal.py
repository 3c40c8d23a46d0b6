"""The virtual pedal on its own sequencer port or on a raw MIDI device: its log, its counts and the
System Exclusive messages it captured."""

import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from .processes import Failed, stop_process, wait_until


def sysex_chunks(data):
    """The capture cut after every F7 (End of Exclusive), the rest after the
    last one included: joined again they are the capture, byte for byte.
    Cut by bytes.split, not byte by byte: a whole capture is 3.8 MB, which a
    Python loop takes seconds to walk in the emulated guest, longer than a
    whole write lasts there."""
    parts = data.split(b"\xf7")
    return [p + b"\xf7" for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])


def split_sysex(data):
    """The complete messages of a capture: from the last F0 before each F7.
    A message cut by a new F0, and one cut off at the end, are left out."""
    messages = []
    for chunk in sysex_chunks(data):
        start = chunk.rfind(b"\xf0")
        if start != -1 and chunk.endswith(b"\xf7"):
            messages.append(chunk[start:])
    return messages


class Pedal:
    """toskel-virtual-pedal on its own sequencer port, or on a raw MIDI device
    given in its options (--raw-midi). Its flash and capture
    are written to the guest's memory (fast) and copied beside the logs."""

    def __init__(self, procs, build, directory, options, code_packet_min_bytes):
        self.log = procs.log
        self.dir = directory
        self.code_packet_min_bytes = code_packet_min_bytes
        self.work = tempfile.mkdtemp(prefix="pedal.")
        self.flash = f"{self.work}/flash.bin"
        self.capture = f"{self.work}/capture.syx"
        self.log_path = f"{directory}/pedal.log"
        self.status = None
        self.capture_bytes = 0
        Path(self.log_path).write_text("")
        self.process = procs.start([f"{build}/toskel-virtual-pedal", "--flash", self.flash, "--capture",
                                    self.capture, *options], self.log_path)
        try:
            if not wait_until(lambda: "ready: ALSA" in self.text(), 30):
                raise Failed(f"the virtual pedal did not start: {self.text()}")
        except BaseException:
            stop_process(self.process, 5)
            raise

    def text(self):
        """Its log so far."""
        try:
            return Path(self.log_path).read_text(errors="replace")
        except OSError:
            return ""

    def packets_so_far(self):
        """The pedal's coarse counter (every 25 packets)."""
        found = re.findall(r"code packets received: (\d+)", self.text())
        return int(found[-1]) if found else 0

    def wait_packets(self, count, seconds, since=0, unless=None):
        """Whether the write reaches `count` code packets after the first
        `since` within the bound; gives up early when unless() becomes true
        (the updater gone)."""
        return bool(wait_until(lambda: self.packets_so_far() >= since + count or (unless and unless()), seconds))

    def received(self):
        """Every message received so far, from a capture written on request."""
        before = self.text().count("(on request)")
        t = time.monotonic()
        self.process.send_signal(signal.SIGUSR1)
        if not wait_until(lambda: self.text().count("(on request)") > before, 30, 0.05):
            self.log.trace("pedal: no capture within 30 s of the request")
            return None
        self.log.trace(f"pedal: capture written {time.monotonic() - t:.2f} s after the request")
        data = Path(self.capture).read_bytes()
        self.capture_bytes = len(data)
        return split_sysex(data)

    def counts_told(self):
        """How many counts the pedal has told so far: what counted() needs to
        find the answer to the next ask_count()."""
        return self.text().count("code packets so far:")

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
        if not wait_until(lambda: self.text().count("code packets so far:") > asked, 30, 0.02):
            raise Failed("the pedal did not tell its count within 30 s")
        return int(re.findall(r"code packets so far: (\d+)", self.text())[asked])

    def code_packets(self, messages):
        return sum(1 for m in messages if len(m) >= self.code_packet_min_bytes)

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
            if Path(f"{self.work}/{name}").exists():
                shutil.copyfile(f"{self.work}/{name}", f"{self.dir}/{name}")
        for line in self.text().splitlines():
            if line.startswith("received "):
                self.log.say(f"pedal: {line}")

    def summary(self):
        found = re.findall(r"^received .*$", self.text(), re.M)
        return found[-1] if found else ""

    def messages_received(self):
        """How many messages its summary says it received; None before it has one."""
        found = re.search(r"^received (\d+) messages", self.summary(), re.M)
        return int(found.group(1)) if found else None
