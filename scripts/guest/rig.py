"""The pedal behind the USB-MIDI device (usb_pedal), the kernel's buffer
towards a card's port, and what the kernel logs about MIDI."""

import re
import subprocess
import sys
from pathlib import Path

from . import usb_pedal
from .processes import Failed, read, stop_process, wait_until, write

# The folder above this package: where `python3 -m guest.usb_pedal` finds it.
SCRIPTS = Path(__file__).resolve().parent.parent
SEQ_MIDI_OUTPUT_BUFFER = "/sys/module/snd_seq_midi/parameters/output_buffer_size"
# The port the kernel's USB-MIDI driver makes of the pedal: what the
# updater lists.
USB_PORT = f"{usb_pedal.PRODUCT} MIDI 1"


class UsbPedal:
    """The pedal behind the USB-MIDI gadget, with the bridge between them."""

    def __init__(self, procs, directory, speed, bridged=True):
        self.procs = procs
        self.dir = directory
        self.bridged = bridged
        self.bridge = None
        try:
            procs.log.say(usb_pedal.plug(speed))
        except BaseException:
            usb_pedal.unplug()
            raise

    def bridge_log(self):
        try:
            return Path(f"{self.dir}/bridge.log").read_text(errors="replace")
        except OSError:
            return ""

    def pedal_options(self):
        """What the pedal is started with behind this device: unbridged, the
        gadget's device side's raw MIDI device, which it holds itself."""
        return [] if self.bridged else ["--raw-midi", f"/dev/snd/midiC{usb_pedal.device_card()}D0"]

    def connect(self):
        if not self.bridged:
            # Chromium subscribes to every sequencer port it can read: the
            # device side's, where every code packet arrives a second time,
            # or a bridge's. An owner's computer has none of them. So the
            # device side is hidden and the pedal holds its raw MIDI device
            # file itself (AlsaRawMidiPort, with its own input buffer); the
            # bridge's virtual raw MIDI card goes too. Chromium sees the
            # pedal's USB-MIDI card alone, beside the sequencer's own Midi
            # Through. The host card, the updater's path, is untouched.
            card = usb_pedal.device_card()
            self.procs.log.say(f"the gadget's device side (card {card}) hidden: {usb_pedal.hide_device_side(card)};"
                               f" virtual raw MIDI: {usb_pedal.virtual_raw_midi(False)}")
            return
        usb_pedal.virtual_raw_midi(True)
        opened = self.bridge_log().count("bridge: device side card")
        self.bridge = self.procs.start([sys.executable, "-m", "guest.usb_pedal", "bridge"], f"{self.dir}/bridge.log",
                                       cwd=SCRIPTS)
        if not wait_until(lambda: self.bridge_log().count("bridge: device side card") > opened, 30):
            stop_process(self.bridge)
            raise Failed("the bridge to the USB device's side did not start: " + self.bridge_log())

    def counters(self):
        return usb_pedal.raw_midi_counters(usb_pedal.host_card())

    def unplug(self):
        """The cable pulled. Unbridged, at the host's port, the gadget left
        bound and its device side hidden as it is: bound again, the device
        side would be a new card, which Chromium, running, would count before
        it could be hidden, and it would then list no port again."""
        if self.bridged:
            usb_pedal.unplug()
        else:
            usb_pedal.pull_cable()
        wait_until(lambda: usb_pedal.host_card() is None, 30)

    def close(self):
        try:
            stop_process(self.bridge)
        finally:
            usb_pedal.unplug()


def set_card_output_buffer(log, wanted=None):
    """The kernel's buffer between the sequencer and a card's port, said with
    every USB scenario. wanted (TOSKEL_RIG_SEQ_MIDI_BUFFER) changes it, for
    trying the rig with a build whose sending still goes through that buffer;
    the suite keeps the kernel's default."""
    if wanted:
        write(SEQ_MIDI_OUTPUT_BUFFER, wanted)
    size = read(SEQ_MIDI_OUTPUT_BUFFER, "?")
    log.say(f"snd-seq-midi output buffer: {size} bytes" + (" (changed for the rig)" if wanted else " (the kernel's default)"))


def clear_kernel_log():
    subprocess.run(["dmesg", "-C"], capture_output=True)


def kernel_log_findings():
    """The kernel's words on lost MIDI bytes since the scenario began."""
    text = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    return [l for l in text.splitlines() if re.search(r"overrun|MIDI|midi|cut|error", l) and "usb 1-1" not in l]
