#!/usr/bin/python3
"""The guest tools' own logic that needs no guest: the parsing of what the
guest's kernel prints (what each finds decides which device the scenarios
write to, so a slip here sends an update to the wrong card or none), and the
scenario driver's rules for sending a click again and for taking a window."""

import contextlib
import io
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_scenarios  # noqa: E402
import usb_pedal  # noqa: E402

CARDS = """ 0 [VirMIDI        ]: VirMIDI - VirMIDI
                      Virtual MIDI Card 1
 1 [fmidi          ]: MIDI Gadget - f_midi
                      MIDI Gadget
 2 [USB            ]: USB-Audio - Virtual Pedal USB
                      Toskel Virtual Pedal USB at usb-dummy_hcd.0-1, full speed
"""

CLIENTS = """Client info
  cur  clients : 9
Client   0 : "System" [Kernel Legacy]
  Port   0 : "Timer" (Rwe-)
  Port   1 : "Announce" (R-e-)
Client  16 : "Virtual Raw MIDI 0-0" [Kernel Legacy]
  Port   0 : "VirMIDI 0-0" (RWeX)
Client  24 : "Virtual Pedal USB" [Kernel Legacy]
  Port   0 : "Virtual Pedal USB MIDI 1" (RWeX)
    Connecting To: 128:0
Client 128 : "Virtual Pedal (simulation)" [User Legacy]
  Port   0 : "Virtual Pedal (simulation)" (RWeX)
"""


class ProcText(unittest.TestCase):
    def test_cards_by_driver(self):
        found = usb_pedal.cards(CARDS)
        self.assertEqual(found, [(0, "VirMIDI", "VirMIDI"), (1, "MIDI Gadget", "f_midi"),
                                 (2, "USB-Audio", "Virtual Pedal USB")])

    def test_sequencer_ports_by_name(self):
        ports = usb_pedal.sequencer_ports(CLIENTS)
        self.assertEqual(ports["VirMIDI 0-0"], "16:0")
        self.assertEqual(ports[update_scenarios.USB_PORT], "24:0")
        self.assertEqual(ports[usb_pedal.PEDAL_PORT], "128:0")
        self.assertEqual(ports["Announce"], "0:1")


class Waiting(unittest.TestCase):
    def test_zero_is_an_answer(self):
        # Card 0 is a card: a wait for a card number must not take it for "not yet".
        self.assertEqual(usb_pedal.wait_until(lambda: 0, 0.2, 0.01), 0)
        self.assertEqual(usb_pedal.wait_until(lambda: "", 0.2, 0.01), "")

    def test_bounded(self):
        for nothing in (None, False):
            self.assertIsNone(usb_pedal.wait_until(lambda: nothing, 0.1, 0.01))


class RawMidiParameters(unittest.TestCase):
    def test_size_and_request_of_the_kernel_structure(self):
        # struct snd_rawmidi_params is 48 bytes on 64-bit Linux; a wrong size is
        # a different ioctl request, which the kernel refuses.
        self.assertEqual(struct.calcsize(usb_pedal.RAWMIDI_PARAMS), 48)
        self.assertEqual(usb_pedal.RAWMIDI_IOCTL_PARAMS, 0xC0305710)


class Capture(unittest.TestCase):
    def test_split_and_count_code_packets(self):
        identity = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        packet = bytes([0xF0]) + bytes(4698) + bytes([0xF7])
        # A message cut by a new F0, and one cut off at the end, are left out.
        stream = packet[:50] + identity + packet + bytes([0x01, 0x02]) + packet[:100]
        messages = update_scenarios.split_sysex(stream)
        self.assertEqual(messages, [identity, packet])
        pedal = update_scenarios.Pedal.__new__(update_scenarios.Pedal)
        self.assertEqual(pedal.code_packets(messages), 1)

    def test_resends_set_aside_only_when_the_record_counts_them(self):
        identity = bytes([0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        a, b = bytes([0xF0, 0x10, 0x01, 0xF7]), bytes([0xF0, 0x10, 0x02, 0xF7])
        expected = identity + a + a + b  # one resend due (a dropped acknowledgement)
        cases = [
            ("equal", expected, 1, True),
            ("one more resend, counted", identity + a + a + b + b, 2, True),
            ("one more resend, not counted", identity + a + a + b + b, 1, False),
            ("a packet missing", identity + a + a, 1, False),
            ("packets in another order", identity + b + a + a, 1, False),
            ("fewer resends than due", identity + a + b, 0, False),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = f"{folder}/expected.syx"
            with open(path, "wb") as f:
                f.write(expected)
            for name, capture, resends, passes in cases:
                with self.subTest(name), contextlib.redirect_stdout(io.StringIO()):
                    checks = update_scenarios.Checks()
                    checks.capture_with_resends(capture, path, resends)
                    self.assertEqual(not checks.failures, passes)


class SendingOnce(unittest.TestCase):
    """A click or key is sent again only when xdotool failed, so that it never
    reached the updater; a hung xdotool may have sent it, so it fails."""

    def send(self, statuses, action="click"):
        """Sends one action with xdotool's exit statuses scripted in order
        (None: it outlasted its bound); what was sent and what was said."""
        calls = []

        def tool(args):
            calls.append(args)
            return statuses[len(calls) - 1], "X Error of failed request"

        xinput = update_scenarios.XInput(tool)
        said = io.StringIO()
        error = None
        with contextlib.redirect_stdout(said):
            try:
                if action == "click":
                    xinput.click("click on \"Exit\"", 7, 450, 182)
                else:
                    xinput.key("Return on the box", "Return")
            except update_scenarios.Failed as e:
                error = str(e)
        return xinput, calls, said.getvalue(), error

    def test_repeats(self):
        # (xdotool's statuses, action, clicks/keys sent, repeats, fails)
        cases = [
            ([0], "key", 1, 0, False),
            ([1, 0], "key", 2, 1, False),
            ([None], "key", 1, 0, True),
            ([1, None], "key", 2, 1, True),
            ([1, 1, 1], "key", 3, 2, True),
            # A failed pointer move before the click is sent again and is not a click.
            ([0, 0], "click", 1, 0, False),
            ([1, 0, 0], "click", 1, 0, False),
            ([0, 1, 0], "click", 2, 1, False),
        ]
        for statuses, action, sent, repeats, fails in cases:
            with self.subTest(statuses=statuses, action=action):
                xinput, calls, said, error = self.send(statuses, action)
                self.assertEqual(len(calls), len(statuses))
                self.assertEqual((xinput.actions, xinput.sent, xinput.repeats), (1, sent, repeats))
                # Every failure but a last one is followed by a repeat, and each is said.
                self.assertEqual(said.count("sent again"), statuses[:-1].count(1))
                self.assertEqual(error is not None, fails)
        self.assertIn("unknown", self.send([None])[3])

    def test_summary_counts_actions_across_calls(self):
        xinput, _, _, _ = self.send([0, 1, 0])
        self.assertEqual(xinput.summary(), "2 clicks/keys for 1 actions, 1 sent again after xdotool failed")
        xinput.reset()
        self.assertEqual(xinput.summary(), "0 clicks/keys for 0 actions")


class NewWindow(unittest.TestCase):
    def test_a_window_from_before_the_start_is_never_taken(self):
        self.assertEqual(update_scenarios.new_window({10, 20}, [10, 20, 30]), 30)
        self.assertEqual(update_scenarios.new_window({10, 20}, [20, 41, 10, 42]), 42)
        self.assertIsNone(update_scenarios.new_window({10, 20}, [10, 20]))
        self.assertIsNone(update_scenarios.new_window(set(), []))


if __name__ == "__main__":
    unittest.main()
