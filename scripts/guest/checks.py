"""What an update must show: the pedal's flash, its capture against the
in-process run's, the sequencer and the kernel losing nothing."""

import re
from pathlib import Path

from .pedal import sysex_chunks
from .rig import kernel_log_findings

# snd-seq-midi's words when its buffer towards a card cannot take the next
# piece of an event: that piece is lost, the rest of the event goes on.
SEQUENCER_OVERRUN = "seq_midi: MIDI output buffer overrun"
CUT_PREFIX = 32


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


def is_cut_copy(short, whole):
    """Whether short is whole with bytes left out past its beginning: fewer
    bytes, the same first CUT_PREFIX (a packet's header and more: the kernel
    cuts where its buffer fills, thousands of bytes in, and a short command
    before a packet is not taken for a cut copy of it), and each of the
    rest, in order, one of whole's."""
    if len(short) >= len(whole) or len(short) < CUT_PREFIX or short[:CUT_PREFIX] != whole[:CUT_PREFIX]:
        return False
    rest = iter(whole)
    return all(byte in rest for byte in short)


def without_cut_copies(messages):
    """The messages with every one that is a cut copy of the message after
    it left out (sent again whole, as the updater does when the pedal did
    not take a packet), and the number left out."""
    kept = [m for i, m in enumerate(messages) if not (i + 1 < len(messages) and is_cut_copy(m, messages[i + 1]))]
    return kept, len(messages) - len(kept)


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

    def capture_with_resends(self, capture, expected_path, resends, cuts_possible=False, unseen_cuts=0):
        """The capture against the in-process run's where the load may have
        made the updater resend: a code packet whose acknowledgement comes
        after its wait of 1000 polls is sent again, as it must be. Each resend
        is the packet before it once more; set aside, the rest must equal the
        in-process run's, and the resends must be those the record counts.
        With cuts_possible, a packet the kernel cut on its way (bytes lost,
        the rest delivered) followed by the same packet whole is one such
        resend too, and so is each of the unseen_cuts packets whose end was
        lost, which the pedal counted as cut and left out of its capture.
        The number of cut packets, seen and unseen, set aside."""
        expected = Path(expected_path).read_bytes() if Path(expected_path).exists() else None
        if expected is None or (capture == expected and not cuts_possible):
            self.capture(capture, expected_path)
            return 0
        messages = pieces(capture)
        cuts = 0
        if cuts_possible:
            messages, cuts = without_cut_copies(messages)
        got, got_repeats = without_repeats(messages)
        want, want_repeats = without_repeats(pieces(expected))
        if got != want or got_repeats + cuts + unseen_cuts != resends or got_repeats < want_repeats:
            self.log.say(f"{got_repeats} messages repeat the one before, {cuts} are cut copies of the next, the"
                         f" pedal left {unseen_cuts} cut ones out, the in-process run's {want_repeats} repeat;"
                         f" the record counts {resends} resends")
            if capture == expected:
                self.fail(f"the record counts {resends} resends where the capture and the pedal show"
                          f" {got_repeats + unseen_cuts}")
            else:
                self.capture(capture, expected_path)
            return 0
        if capture == expected and not unseen_cuts:
            self.capture(capture, expected_path)
            return 0
        aside = []
        if got_repeats > want_repeats:
            aside.append(f"the {got_repeats - want_repeats} resends of packets the pedal took whole (their"
                         " acknowledgement late or lost)")
        if cuts or unseen_cuts:
            aside.append(f"the {cuts + unseen_cuts} packets cut on the way ({cuts} in the capture short of bytes,"
                         f" {unseen_cuts} left out by the pedal), each sent again whole")
        self.log.say(f"capture equals the in-process run's, byte for byte, once {' and '.join(aside)} are set aside"
                     f" ({len(capture)} against {len(expected)} bytes; the record counts {resends} resends, the"
                     f" in-process run made {want_repeats})")
        return cuts + unseen_cuts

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

    def kernel_log(self, cut_packets=0, overruns_uncompared=False):
        """The kernel lost no MIDI bytes; or, with cut_packets set aside by
        the capture's check, it says that it cut them: the sequencer's
        buffer towards the card overran (the only loss the check sets
        aside). overruns_uncompared: a run whose capture is not compared
        (it ends at an unplug) may have had such overruns too."""
        found = kernel_log_findings()
        lost = [l for l in found if "overrun" in l or "cut" in l]
        said = [l for l in lost if SEQUENCER_OVERRUN in l]
        if overruns_uncompared and said and len(said) == len(lost):
            self.log.say(f"kernel log: \"{SEQUENCER_OVERRUN}\" {len(said)} times in a run whose capture is not"
                         " compared; no other loss")
        elif cut_packets and said and len(said) == len(lost):
            self.log.say(f"kernel log: \"{SEQUENCER_OVERRUN}\" {len(said)} times, the {cut_packets} packets it"
                         " cut sent again whole; no other loss")
        elif cut_packets:
            self.fail(f"{cut_packets} packets reached the pedal cut, and the kernel does not say its sequencer's"
                      f" buffer overran: {lost[:3]}")
        elif lost:
            self.fail(f"the kernel lost MIDI bytes: {lost[0]} ({len(lost)} lines)")
        else:
            self.log.say(f"kernel log: no overrun, no cut message ({len(found)} other MIDI lines)")
