"""What an update must show: the pedal's flash, its capture against the
in-process run's, the sequencer and the kernel losing nothing."""

import re
from pathlib import Path

from .pedal import sysex_chunks
from .rig import kernel_log_findings

# snd-seq-midi's words when its buffer towards a card cannot take the next
# piece of an event: that piece is lost, the rest of the event goes on.
SEQUENCER_OVERRUN = "seq_midi: MIDI output buffer overrun"


def pieces(capture):
    """The capture cut after every F7 and before every F0 that does not begin
    a chunk: a message whose end was lost stands apart from the next one.
    Joined again they are the capture, byte for byte."""
    result = []
    for chunk in sysex_chunks(capture):
        start = 0
        at = chunk.find(b"\xf0", 1)
        while at > 0:
            result.append(chunk[start:at])
            start, at = at, chunk.find(b"\xf0", at + 1)
        result.append(chunk[start:])
    return result


def without_repeats(messages):
    """The messages joined with every message that repeats the one before it
    left out, and the number left out."""
    kept = [m for i, m in enumerate(messages) if i == 0 or m != messages[i - 1]]
    return b"".join(kept), len(messages) - len(kept)


class Checks:
    """The failures of one scenario, each said as it is found."""

    def __init__(self, log):
        self.log = log
        self.failures = []

    def fail(self, text):
        self.failures.append(text)
        self.log.say(f"FAIL: {text}")

    def flash(self, flash_path, resources, regions):
        """Each region of the flash map holds its image, erased after it."""
        try:
            flash = Path(flash_path).read_bytes()
        except OSError:
            return self.fail("no flash file from the pedal")
        ok = True
        for region in regions:
            start, size, name = region.address, region.size, region.image
            image = Path(f"{resources}/{name}").read_bytes()
            if flash[start : start + len(image)] != image:
                ok = False
                self.fail(f"flash at {start:#08x} differs from {name}")
            elif flash[start + len(image) : start + size] != b"\xff" * (size - len(image)):
                ok = False
                self.fail(f"the rest of the region of {name} is not erased")
        if ok:
            self.log.say("flash equals the images in all three regions")

    def capture(self, capture, expected_path):
        if not Path(expected_path).exists():
            return self.fail("no in-process capture to compare with")
        expected = Path(expected_path).read_bytes()
        if capture == expected:
            self.log.say(f"capture equals the in-process run's, byte for byte ({len(capture)} bytes)")
        else:
            at = next((i for i, (a, b) in enumerate(zip(capture, expected)) if a != b), min(len(capture), len(expected)))
            self.fail(f"capture differs from the in-process run's at byte {at} ({len(capture)} against {len(expected)} bytes)")

    def capture_with_resends(self, capture, expected_path, resends):
        """The capture against the in-process run's where the load may have
        made the updater resend: a code packet whose acknowledgement comes
        after its wait of 1000 polls is sent again, as it must be. Each resend
        is the packet before it once more; set aside, the rest must equal the
        in-process run's, and the resends must be those the record counts."""
        expected = Path(expected_path).read_bytes() if Path(expected_path).exists() else None
        if expected is None or capture == expected:
            self.capture(capture, expected_path)
            return
        got, got_repeats = without_repeats(pieces(capture))
        want, want_repeats = without_repeats(pieces(expected))
        if got != want or got_repeats != resends or got_repeats < want_repeats:
            self.log.say(f"{got_repeats} messages repeat the one before, the in-process run's {want_repeats} repeat;"
                         f" the record counts {resends} resends")
            self.capture(capture, expected_path)
            return
        self.log.say(f"capture equals the in-process run's, byte for byte, once the {got_repeats - want_repeats}"
                     " resends of packets the pedal took whole (their acknowledgement late or lost) are set aside"
                     f" ({len(capture)} against {len(expected)} bytes; the record counts {resends} resends, the"
                     f" in-process run made {want_repeats})")

    def identity_request_alone(self, pedal):
        """The pedal, stopped, received one message: the identity request.
        Whether it did."""
        count = pedal.messages_received()
        if count == 1:
            return True
        self.fail(f"the pedal received {'?' if count is None else count} messages, expected the identity request"
                  " alone")
        return False

    def pedal_clean(self, pedal, cut_allowed=0):
        m = re.search(r", 0 overruns, (\d+) cut messages, 0 failed sends", pedal.summary())
        if not m or int(m.group(1)) > cut_allowed:
            self.fail(f"the pedal's port lost or cut messages: {pedal.summary()}")

    def updater_clean(self, app):
        trouble = app.trouble()
        if trouble:
            self.fail(f"the updater reported trouble: {trouble[:3]}")

    def kernel_log(self, overruns_uncompared=False):
        """The kernel lost no MIDI bytes. overruns_uncompared: a run whose
        capture is not compared (it ends at an unplug) may have had the
        sequencer's buffer towards the card overrun."""
        found = kernel_log_findings()
        lost = [l for l in found if "overrun" in l or "cut" in l]
        said = [l for l in lost if SEQUENCER_OVERRUN in l]
        if overruns_uncompared and said and len(said) == len(lost):
            self.log.say(f"kernel log: \"{SEQUENCER_OVERRUN}\" {len(said)} times in a run whose capture is not"
                         " compared; no other loss")
        elif lost:
            self.fail(f"the kernel lost MIDI bytes: {lost[0]} ({len(lost)} lines)")
        else:
            self.log.say(f"kernel log: no overrun, no cut message ({len(found)} other MIDI lines)")
