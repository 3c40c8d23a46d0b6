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
SEQ_MIDI_INPUT_BUFFER = "/sys/module/snd_seq_midi/parameters/input_buffer_size"
# The bridge's buffer on the gadget's device side (usb_pedal), for the rig's
# side when it is connected through the sequencer.
RIG_DEVICE_INPUT_BUFFER = 1 << 16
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

    def connect(self):
        if not self.bridged:
            # The device side's raw MIDI input is the rig's, not the
            # updater's path: with the kernel's 4,096 bytes there, a guest
            # busy with Chromium on its one processor now and then dropped
            # a 512-byte USB request of a code packet before the sequencer
            # read it. The sequencer reads the size when it opens a port's
            # input, at the first connection; it is set back at once, so the
            # host card's input (the page's) keeps the default, which is
            # said beside the device side's.
            default = read(SEQ_MIDI_INPUT_BUFFER)
            if default:
                write(SEQ_MIDI_INPUT_BUFFER, str(RIG_DEVICE_INPUT_BUFFER))
            try:
                pedal, port = usb_pedal.connect_device_side()
            finally:
                if default:
                    write(SEQ_MIDI_INPUT_BUFFER, default)
            def input_buffer(card):
                found = re.search(r"Input 0.*?Buffer size : (\d+)", " ".join(read(f"/proc/asound/card{card}/midi0").split()))
                return f"{found.group(1)} bytes" if found else "not open yet"

            self.procs.log.say(f"pedal {pedal} <-> the gadget's device side {port}, through the kernel's sequencer;"
                               f" raw MIDI input buffer of the device side {input_buffer(usb_pedal.device_card())},"
                               f" of the host card {input_buffer(usb_pedal.host_card())}")
            return
        opened = self.bridge_log().count("bridge: device side card")
        self.bridge = self.procs.start([sys.executable, "-m", "guest.usb_pedal", "bridge"], f"{self.dir}/bridge.log",
                                       cwd=SCRIPTS)
        if not wait_until(lambda: self.bridge_log().count("bridge: device side card") > opened, 30):
            stop_process(self.bridge)
            raise Failed("the bridge to the USB device's side did not start: " + self.bridge_log())

    def counters(self):
        return usb_pedal.raw_midi_counters(usb_pedal.host_card())

    def unplug(self):
        usb_pedal.unplug()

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
