"""The one reader of the updater's records: what the scenarios check of a
run (its origin, its port, its steps, its resends, its ending) is read here."""

import tempfile
import unittest
from pathlib import Path

from ..record import Record
from .fixtures import FACTS

INTERRUPTED = """Toskel Effector System Updater 1.0, update record
Firmware: Pelvaro System v3.00
System: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-28-amd64, 64-bit
Started: 2026-12-17T20:13:43.549+01:00 from the command line
Input: Virtual Pedal USB MIDI 1
Output: Virtual Pedal USB MIDI 1
MIDI: ALSA library 1.2.8; input through the sequencer, port 24:0; output through the card's raw MIDI device hw:2,0,0 (/dev/snd/midiC2D0)
Image BOOT: 200000 bytes, MD5 b63cdb4808f682375b0fa157659239d4
Held awake: logind inhibitor (sleep, idle, shutdown)
Step 20:13:43.585+01:00 identity request: started
Step 20:13:43.613+01:00 identity request: ok, model code 0x2A
Identity reply: F0 7E 10 06 02 7D 2A 00 01 00 03 00 00 00 F7
Step 20:13:43.700+01:00 erase BOOT region at 0x000000: started
Step 20:13:44.100+01:00 erase BOOT region at 0x000000: ok
Step 20:13:44.921+01:00 write FS image at 0x0F0000 (2500000 bytes): started
Resend 20:13:45.001+01:00 code packet at 0x0F2000 (4096 bytes), send 2
Step 20:13:46.627+01:00 write FS image at 0x0F0000 (2500000 bytes): stopped by the exit request at the packet at 0x138000, 72 packets acknowledged
Resends: 1
Longest round trip: 108.652 ms
Ending: interrupted"""


HELD_PAGE = """Toskel Effector System Updater 1.0, update record
Started: 2027-01-04T12:31:32.344+00:00 from the web page
Step 12:31:40.196+00:00 write FS image at 0x0F0000 (2500000 bytes): started
Send failed 12:31:46.340+00:00 code packet at 0x0F6000 (4096 bytes), send 1: the page's main thread did not take the message within 5008 ms (the browser held it); the message was not sent
Resend 12:31:46.816+00:00 code packet at 0x0F6000 (4096 bytes), send 2
Resend 12:32:10.938+00:00 code packet at 0x203000 (4096 bytes), send 2
Step 12:32:35.980+00:00 write FS image at 0x0F0000 (2500000 bytes): ok, 611 packets acknowledged
Resends: 2
Failed sends: 1
Longest round trip: 826.511 ms
Ending: completed: Firmware update completed!"""


def record(text):
    return Record(text.splitlines(), FACTS.record)


class Reading(unittest.TestCase):
    def test_a_record_read(self):
        r = record(INTERRUPTED)
        self.assertTrue(r.started_from("command line"))
        self.assertFalse(r.started_from("window"))
        self.assertFalse(r.started_from("web page"))
        self.assertEqual((r.input, r.output), ("Virtual Pedal USB MIDI 1", "Virtual Pedal USB MIDI 1"))
        self.assertEqual(r.ending, "interrupted")
        self.assertEqual((r.resends, len(r.resend_lines)), (1, 1))
        ended = r.ended_steps()
        self.assertEqual([s.text for s in ended], ["identity request: ok, model code 0x2A",
                                                   "erase BOOT region at 0x000000: ok",
                                                   "write FS image at 0x0F0000 (2500000 bytes): stopped by the exit"
                                                   " request at the packet at 0x138000, 72 packets acknowledged"])
        self.assertEqual([s.ok for s in ended], [True, True, False])
        self.assertEqual(len(r.steps), 6)
        self.assertEqual(r.tail(), "Resends: 1; Longest round trip: 108.652 ms; Ending: interrupted")

    def test_the_sends_that_never_left(self):
        held, interrupted = record(HELD_PAGE), record(INTERRUPTED)
        self.assertEqual((held.resends, len(held.resend_lines)), (2, 2))
        self.assertEqual((held.failed_sends, len(held.send_failed_lines)), (1, 1))
        self.assertEqual((interrupted.failed_sends, interrupted.send_failed_lines), (0, []))

    def test_what_a_helper_reads_of_the_machine_and_the_pedal(self):
        r = record(INTERRUPTED)
        self.assertEqual(r.firmware, "Pelvaro System v3.00")
        self.assertTrue(r.system.startswith("Debian GNU/Linux 12 (bookworm)"))
        self.assertEqual(r.kernel, "6.1.0-28-amd64")
        self.assertIn("raw MIDI device hw:2,0,0", r.midi)
        self.assertEqual(r.identity_reply, bytes([0xF0, 0x7E, 0x10, 0x06, 0x02, 0x7D, 0x2A, 0x00, 0x01, 0x00, 0x03,
                                                  0x00, 0x00, 0x00, 0xF7]))
        self.assertEqual(r.model_code, 0x2A)

    def test_a_refused_model_a_cut_reply_and_a_record_without_these_lines(self):
        refused = record("System: Windows 10 (64-bit)\n"
                         "Step 10:02:11.300-03:30 identity request: model code 0x33 not accepted\n"
                         "Identity reply: F0 7E 10 06 02 7D 33 " + "01 " * 56 + "01 (first 64 of 70 bytes)\n"
                         "Ending: refused: Illegal device connected.")
        self.assertEqual(refused.model_code, 0x33)
        self.assertEqual(len(refused.identity_reply), 64)
        self.assertIsNone(refused.kernel)
        self.assertIsNone(refused.midi)
        bare = record("Ending: interrupted")
        self.assertEqual((bare.firmware, bare.system, bare.midi, bare.identity_reply, bare.model_code),
                         (None, None, None, None, None))

    def test_what_a_cut_or_foreign_record_lacks(self):
        # (the record's text, its ending, its resends, its input)
        cases = [
            ("Input: A\nEnding: completed: Firmware update completed!", "completed: Firmware update completed!",
             None, "A"),
            # A record cut before its end has no ending, whatever it said earlier.
            ("Ending: completed\nResends: 0", None, 0, None),
            ("", None, None, None),
            # A line that only mentions a marker is not one.
            ("Note: Input: X, Resends: 4", None, None, None),
        ]
        for text, ending, resends, port in cases:
            with self.subTest(text=text):
                r = record(text)
                self.assertEqual((r.ending, r.resends, r.input), (ending, resends, port))


REFUSED = """Toskel Effector System Updater 1.0, update record
Firmware: Pelvaro System v3.00
System: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-28-amd64, 64-bit
Started: 2026-12-18T10:02:11.204+00:00 from the window
Input: Virtual Pedal USB MIDI 1
Output: Virtual Pedal USB MIDI 1
Open MIDI Out "Virtual Pedal USB MIDI 1": in use by another program (Device or resource busy)
Resends: 0
Longest round trip: none measured
Ending: transfer error: Can't open MIDI Out device."""


class RefusedPort(unittest.TestCase):
    def test_the_port_that_did_not_open_and_why(self):
        r = record(REFUSED)
        self.assertEqual(r.refused_port, ("output", "Virtual Pedal USB MIDI 1",
                                          "in use by another program (Device or resource busy)"))
        self.assertEqual(r.ending, "transfer error: Can't open MIDI Out device.")
        self.assertEqual(r.steps, [])
        self.assertIsNone(record(INTERRUPTED).refused_port)


class Newest(unittest.TestCase):
    def test_the_newest_record_of_a_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertIsNone(Record.newest(f"{folder}/missing", FACTS.record))
            self.assertIsNone(Record.newest(folder, FACTS.record))
            for name, ending in (("update-2026-12-17_20-13-43-549.txt", "first"),
                                 ("update-2026-12-17_20-13-43-549_2.txt", "same millisecond"),
                                 ("update-2026-12-17_09-00-00-000.txt", "earlier"),
                                 ("notes.txt", "not a record")):
                Path(folder, name).write_text(f"Ending: {ending}\n")
            self.assertEqual(Record.newest(folder, FACTS.record).ending, "same millisecond")


if __name__ == "__main__":
    unittest.main()
