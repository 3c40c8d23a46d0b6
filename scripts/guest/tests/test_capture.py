"""The pedal's capture cut into messages, and the checks made on it: a slip
here passes an update that sent the wrong bytes, or fails a good one."""

import contextlib
import io
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from .. import checks as checks_module
from ..checks import Checks
from ..log import Log
from ..pedal import Pedal, split_sysex, sysex_chunks
from .fixtures import FACTS

IDENTITY = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
PACKET = bytes([0xF0]) + bytes(4698) + bytes([0xF7])


def pedal_with_log(folder, text):
    """A pedal whose log says text, without its process."""
    pedal = Pedal.__new__(Pedal)
    pedal.log_path = f"{folder}/pedal.log"
    pedal.code_packet_min_bytes = FACTS.code_packet_min_bytes
    Path(pedal.log_path).write_text(text)
    return pedal


class Capture(unittest.TestCase):
    def test_split_and_count_code_packets(self):
        # A message cut by a new F0, and one cut off at the end, are left out.
        stream = PACKET[:50] + IDENTITY + PACKET + bytes([0x01, 0x02]) + PACKET[:100]
        messages = split_sysex(stream)
        self.assertEqual(messages, [IDENTITY, PACKET])
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(pedal_with_log(folder, "").code_packets(messages), 1)

    def test_chunks_keep_every_byte(self):
        # Resends are set aside chunk by chunk: a chunk that lost or gained a
        # byte would hide a cut message or invent a difference.
        cases = [b"", IDENTITY, IDENTITY + PACKET, PACKET[:100], bytes([0xF7, 0xF7]), IDENTITY + b"\x01\x02",
                 b"\x01" + PACKET + PACKET[:10]]
        for data in cases:
            with self.subTest(data=data[:12]):
                chunks = sysex_chunks(data)
                self.assertEqual(b"".join(chunks), data)
                self.assertTrue(all(c.endswith(b"\xf7") for c in chunks[:-1]))

    def test_resends_set_aside_only_when_the_record_counts_them(self):
        a, b = bytes([0xF0, 0x10, 0x01, 0xF7]), bytes([0xF0, 0x10, 0x02, 0xF7])
        expected = IDENTITY + a + a + b  # one resend due (a dropped acknowledgement)
        cases = [
            ("equal", expected, 1, True),
            ("one more resend, counted", IDENTITY + a + a + b + b, 2, True),
            ("one more resend, not counted", IDENTITY + a + a + b + b, 1, False),
            ("a packet missing", IDENTITY + a + a, 1, False),
            ("packets in another order", IDENTITY + b + a + a, 1, False),
            ("fewer resends than due", IDENTITY + a + b, 0, False),
            ("a resend cut short", IDENTITY + a + a + b + b[:2], 2, False),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = f"{folder}/expected.syx"
            Path(path).write_bytes(expected)
            for name, capture, resends, passes in cases:
                with self.subTest(name), contextlib.redirect_stdout(io.StringIO()):
                    checks = Checks(Log())
                    checks.capture_with_resends(capture, path, resends)
                    self.assertEqual(not checks.failures, passes)


class KernelLog(unittest.TestCase):
    def test_an_overrun_fails_unless_the_capture_is_not_compared(self):
        overrun = "[  99.1] ALSA: seq_midi: MIDI output buffer overrun"
        # (kernel lines, overruns uncompared, passes)
        cases = [
            ([], False, True),
            ([overrun], False, False),
            ([overrun, overrun], True, True),
            ([overrun, "[  99.2] usbmidi: input overrun"], True, False),
        ]
        for lines, uncompared, passes in cases:
            with self.subTest(lines=lines, uncompared=uncompared), contextlib.redirect_stdout(io.StringIO()), \
                    mock.patch.object(checks_module, "kernel_log_findings", return_value=lines):
                checks = Checks(Log())
                checks.kernel_log(overruns_uncompared=uncompared)
                self.assertEqual(not checks.failures, passes)


class IdentityRequestAlone(unittest.TestCase):
    def test_one_message_and_no_more(self):
        # (the pedal's log, passes, what the failure says it received)
        summary = ("received {} messages (0 code packets, 0 resends), largest 6 bytes; sequencer: 5 events,"
                   " 0 overruns, 0 cut messages, 0 failed sends, input pool 2000 cells\n")
        cases = [
            ("ready: ALSA\n" + summary.format(1), True, None),
            ("ready: ALSA\n" + summary.format(0), False, "received 0 messages"),
            ("ready: ALSA\n" + summary.format(3), False, "received 3 messages"),
            ("ready: ALSA\n", False, "received ? messages"),
            # Only the last summary counts: a pedal started again says its own.
            (summary.format(1) + summary.format(2), False, "received 2 messages"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for text, passes, said in cases:
                with self.subTest(text=text), contextlib.redirect_stdout(io.StringIO()):
                    checks = Checks(Log())
                    self.assertEqual(checks.identity_request_alone(pedal_with_log(folder, text)), passes)
                    self.assertEqual(not checks.failures, passes)
                    if said:
                        self.assertIn(said, checks.failures[0])


if __name__ == "__main__":
    unittest.main()
