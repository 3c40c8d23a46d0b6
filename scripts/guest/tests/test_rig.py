"""The parsing of what the guest's kernel prints: what each finds decides
which device the scenarios write to, so a slip here sends an update to the
wrong card or none."""

import struct
import unittest

from .. import usb_pedal
from ..processes import wait_until
from ..rig import USB_PORT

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
Client  20 : "f_midi" [Kernel Legacy]
  Port   0 : "f_midi" (RWeX)
    Connecting To: 128:0, 129:0[real:0]
    Connected From: 128:0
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
        self.assertEqual(ports[USB_PORT], "24:0")
        self.assertEqual(ports[usb_pedal.PEDAL_PORT], "128:0")
        self.assertEqual(ports["Announce"], "0:1")

    def test_where_a_ports_events_go(self):
        # The device side's subscribers: the pedal, and any browser that
        # took every port (its "real" queue note is not part of the address).
        cases = (("20:0", ["128:0", "129:0"]), ("24:0", ["128:0"]), ("16:0", []), ("128:0", []), ("99:0", []))
        for port, receivers in cases:
            with self.subTest(port=port):
                self.assertEqual(usb_pedal.connections_from(port, CLIENTS), receivers)
        self.assertEqual(usb_pedal.client_names(CLIENTS)["20"], "f_midi")

    def test_a_cards_port_by_its_client_number(self):
        # The device side is connected by its card's number: a slip connects
        # the pedal to the host side, a loop that answers every message itself.
        for card, port in ((0, "16:0"), (2, "24:0"), (1, "20:0"), (3, None), (None, None)):
            with self.subTest(card=card):
                self.assertEqual(usb_pedal.card_sequencer_port(card, CLIENTS), port)


class Waiting(unittest.TestCase):
    def test_zero_is_an_answer(self):
        # Card 0 is a card: a wait for a card number must not take it for "not yet".
        self.assertEqual(wait_until(lambda: 0, 0.2, 0.01), 0)
        self.assertEqual(wait_until(lambda: "", 0.2, 0.01), "")

    def test_bounded(self):
        for nothing in (None, False):
            self.assertIsNone(wait_until(lambda: nothing, 0.1, 0.01))


class RawMidiParameters(unittest.TestCase):
    def test_size_and_request_of_the_kernel_structure(self):
        # struct snd_rawmidi_params is 48 bytes on 64-bit Linux; a wrong size is
        # a different ioctl request, which the kernel refuses.
        self.assertEqual(struct.calcsize(usb_pedal.RAWMIDI_PARAMS), 48)
        self.assertEqual(usb_pedal.RAWMIDI_IOCTL_PARAMS, 0xC0305710)


if __name__ == "__main__":
    unittest.main()
