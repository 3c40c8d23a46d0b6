"""The virtual pedal as a real USB-MIDI device, inside the qemu guest.

A configfs gadget with one MIDI function (product "Virtual Pedal USB", the
open test ID 0x1209:0x0001) is bound to dummy_hcd's device controller; the
kernel's USB-MIDI class driver (snd-usb-audio) then enumerates it on the host
controller exactly as it would the real pedal, and the updater lists its port
"Virtual Pedal USB MIDI 1". The gadget's device side is a raw MIDI device of
its own; the bridge carries bytes between it and the sequencer port of
toskel-virtual-pedal.

    python3 -m guest.usb_pedal plug [--speed full|high]   make the gadget if
                                        needed, plug it in
    python3 -m guest.usb_pedal unplug   unbind it from the controller
    python3 -m guest.usb_pedal bridge   carry bytes until killed, across plugs
    python3 -m guest.usb_pedal status   speed, cards and raw MIDI counters
    python3 -m guest.usb_pedal remove   unplug and delete the gadget

run from scripts/. Needs root (configfs, module parameters), as in the guest
of scripts/alsa-vm.

The bridge: the device side's raw MIDI input is read straight from its device
file with a 64 KiB buffer (the kernel's default is 4,096 bytes, which a
4,700-byte code packet arriving at high speed overruns before a sequencer
bridge gets to read it), and written to a virtual raw MIDI device (snd-virmidi)
whose sequencer port is connected to the pedal's both ways. The pedal's
answers come back the same way. That buffer belongs to the test rig's device
side, not to the path of the updater's own messages, whose kernel settings
stay at their defaults.
"""

import argparse
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
from pathlib import Path

from .processes import read, wait_until, write

CONFIGFS = "/sys/kernel/config"
GADGET = CONFIGFS + "/usb_gadget/toskel_pedal"
FUNCTION = "midi.pedal"
PRODUCT = "Virtual Pedal USB"
VENDOR_ID = "0x1209"
PRODUCT_ID = "0x0001"
PEDAL_PORT = "Virtual Pedal (simulation)"
DEVICE_INPUT_BUFFER = 1 << 16
# The host's port that pull_cable() took the power from, while it has none.
CABLE_PULLED = "/run/toskel-pedal-cable-pulled"

# struct snd_rawmidi_params on 64-bit Linux: int stream, size_t buffer_size,
# size_t avail_min, unsigned int flags, unsigned int mode, 12 reserved bytes,
# padded to 8 (48 bytes).
RAWMIDI_PARAMS = "iQQII12x4x"
RAWMIDI_STREAM_INPUT = 1
RAWMIDI_IOCTL_PARAMS = (3 << 30) | (struct.calcsize(RAWMIDI_PARAMS) << 16) | (ord("W") << 8) | 0x10


class UsbPedalError(RuntimeError):
    """The rig could not do what was asked (no controller, no card, no port).
    A caller such as the scenario driver ends one scenario with it; the
    command line prints it and exits 1."""


def cards(text=None):
    """(number, driver, name) of every sound card, from /proc/asound/cards."""
    found = []
    for line in (read("/proc/asound/cards") if text is None else text).splitlines():
        m = re.match(r"\s*(\d+) \[[^\]]*\]: (.*?) - (.*)$", line)
        if m:
            found.append((int(m.group(1)), m.group(2).strip(), m.group(3).strip()))
    return found


def card_number(predicate):
    return next((n for n, driver, name in cards() if predicate(driver, name)), None)


def host_card():
    """The card snd-usb-audio made of the pedal: what a desktop sees."""
    return card_number(lambda driver, name: driver == "USB-Audio" and PRODUCT in name)


def device_card():
    """The gadget's own side: the raw MIDI device the pedal's bridge serves."""
    return card_number(lambda driver, name: "f_midi" in driver or "f_midi" in name or "Gadget" in driver)


def virmidi_card():
    return card_number(lambda driver, name: driver == "VirMIDI")


def sequencer_ports(text=None):
    """{port name: "client:port"} of every sequencer port."""
    ports = {}
    client = None
    for line in (read("/proc/asound/seq/clients") if text is None else text).splitlines():
        m = re.match(r"Client\s+(\d+) :", line)
        if m:
            client = m.group(1)
            continue
        m = re.match(r"\s+Port\s+(\d+) : \"(.*)\"", line)
        if m and client is not None:
            ports.setdefault(m.group(2), f"{client}:{m.group(1)}")
    return ports


def client_names(text=None):
    """{client number: its name} of every sequencer client."""
    text = read("/proc/asound/seq/clients") if text is None else text
    return dict(re.findall(r"^Client\s+(\d+) : \"(.*)\"", text, re.M))


def connections_from(port, text=None):
    """Where a sequencer port's events go: the "client:port" of each of its
    subscribers, in the kernel's order."""
    client = number = None
    for line in (read("/proc/asound/seq/clients") if text is None else text).splitlines():
        m = re.match(r"Client\s+(\d+) :", line)
        if m:
            client, number = m.group(1), None
            continue
        m = re.match(r"\s+Port\s+(\d+) :", line)
        if m:
            number = m.group(1)
            continue
        m = re.match(r"\s+Connecting To: (.*)", line)
        if m and f"{client}:{number}" == port:
            return re.findall(r"(\d+:\d+)(?:\[[^\]]*\])?", m.group(1))
    return []


def card_sequencer_port(card, text=None):
    """The first sequencer port of a card's kernel clients, which the kernel
    numbers 16 + 4 x card (four for each card), or None."""
    if card is None:
        return None
    ports = sorted((tuple(map(int, a.split(":"))), a) for a in sequencer_ports(text).values())
    return next((a for (client, _), a in ports if 16 + 4 * card <= client < 20 + 4 * card), None)


def udc():
    names = sorted(os.listdir("/sys/class/udc")) if os.path.isdir("/sys/class/udc") else []
    return names[0] if names else None


def usb_device():
    """The pedal's folder under /sys/bus/usb/devices on the host side, if plugged in."""
    base = "/sys/bus/usb/devices"
    for d in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        if read(f"{base}/{d}/idVendor") == VENDOR_ID[2:] and read(f"{base}/{d}/idProduct") == PRODUCT_ID[2:]:
            return f"{base}/{d}"
    return None


def modprobe(*args):
    subprocess.run(["modprobe", *args], check=True)


def ensure_gadget():
    if not os.path.isdir(CONFIGFS + "/usb_gadget"):
        modprobe("libcomposite")
        if not os.path.ismount(CONFIGFS):
            subprocess.run(["mount", "-t", "configfs", "none", CONFIGFS], check=True)
    if os.path.isdir(GADGET):
        return
    os.makedirs(GADGET)
    write(f"{GADGET}/idVendor", VENDOR_ID)
    write(f"{GADGET}/idProduct", PRODUCT_ID)
    write(f"{GADGET}/bcdDevice", "0x0100")
    write(f"{GADGET}/bcdUSB", "0x0200")
    os.makedirs(f"{GADGET}/strings/0x409")
    write(f"{GADGET}/strings/0x409/manufacturer", "Toskel")
    write(f"{GADGET}/strings/0x409/product", PRODUCT)
    write(f"{GADGET}/strings/0x409/serialnumber", "0001")
    os.makedirs(f"{GADGET}/configs/c.1/strings/0x409")
    write(f"{GADGET}/configs/c.1/strings/0x409/configuration", "MIDI")
    write(f"{GADGET}/configs/c.1/MaxPower", "100")
    os.makedirs(f"{GADGET}/functions/{FUNCTION}")
    for name, value in (("in_ports", "1"), ("out_ports", "1"), ("buflen", "512"), ("qlen", "32")):
        write(f"{GADGET}/functions/{FUNCTION}/{name}", value)
    os.symlink(f"{GADGET}/functions/{FUNCTION}", f"{GADGET}/configs/c.1/{FUNCTION}")


def is_plugged():
    return os.path.isdir(GADGET) and read(f"{GADGET}/UDC") != ""


def high_speed_loaded():
    return read("/sys/module/dummy_hcd/parameters/is_high_speed", "Y") == "Y"


def set_speed(speed):
    """dummy_hcd offers high speed or full speed, chosen when it is loaded."""
    want_high = speed == "high"
    if os.path.isdir("/sys/module/dummy_hcd") and high_speed_loaded() == want_high:
        return
    unplug()
    subprocess.run(["modprobe", "-r", "dummy_hcd"], check=False)
    modprobe("dummy_hcd", f"is_high_speed={'Y' if want_high else 'N'}")
    if not wait_until(udc, 10):
        raise UsbPedalError("dummy_hcd gave no device controller")


def plug(speed=None, seconds=60):
    """Plugs the pedal in; returns once the host has its card and its port."""
    if speed:
        set_speed(speed)
    elif not os.path.isdir("/sys/module/dummy_hcd"):
        modprobe("dummy_hcd")
    ensure_gadget()
    controller = wait_until(udc, 10)
    if not controller:
        raise UsbPedalError("no USB device controller (is dummy_hcd loaded?)")
    if not is_plugged():
        write(f"{GADGET}/UDC", controller)
    else:
        restore_cable()
    port = f"{PRODUCT} MIDI 1"
    if not wait_until(lambda: host_card() is not None and device_card() is not None and port in sequencer_ports(), seconds):
        raise UsbPedalError(f"no host card and port \"{port}\" {seconds} s after plugging in")
    return describe()


def unplug(seconds=30):
    if is_plugged():
        write(f"{GADGET}/UDC", "\n")
    # With the gadget gone, a port left without power would keep the next
    # one from being found.
    restore_cable()
    wait_until(lambda: host_card() is None, seconds)


def remove():
    unplug()
    if not os.path.isdir(GADGET):
        return
    os.unlink(f"{GADGET}/configs/c.1/{FUNCTION}")
    os.rmdir(f"{GADGET}/configs/c.1/strings/0x409")
    os.rmdir(f"{GADGET}/configs/c.1")
    os.rmdir(f"{GADGET}/functions/{FUNCTION}")
    os.rmdir(f"{GADGET}/strings/0x409")
    os.rmdir(GADGET)


def describe():
    device = usb_device()
    speed = read(f"{device}/speed") if device else "?"
    return (f"\"{PRODUCT}\" plugged in at {speed} Mbit/s ({'high' if speed == '480' else 'full'} speed),"
            f" host card {host_card()}, device side card {device_card()}")


def raw_midi_counters(card):
    """The kernel's byte and overrun counters of a card's raw MIDI device."""
    text = read(f"/proc/asound/card{card}/midi0") if card is not None else ""
    return " ".join(text.split())


# --- the bridge ---------------------------------------------------------------


def connect_pedal(virmidi_port, seconds=30):
    pedal = wait_until(lambda: sequencer_ports().get(PEDAL_PORT), seconds)
    if not pedal:
        raise UsbPedalError(f"no sequencer port \"{PEDAL_PORT}\" (start toskel-virtual-pedal first)")
    for sender, receiver in ((pedal, virmidi_port), (virmidi_port, pedal)):
        subprocess.run(["aconnect", sender, receiver], check=False, stderr=subprocess.DEVNULL)
    return pedal


SEQ_MIDI_DRIVER = "/sys/bus/snd_seq/drivers/snd_seq_midi"


def hide_device_side(card, seconds=30):
    """Hides the gadget's device side (`card`) from every program but the one
    that opens its raw MIDI device file: snd-seq-midi lets go of the card, so
    it has no sequencer port, and the card's control device file goes, so
    that nothing counts its raw MIDI device either. Chromium lists a card's
    ports only while the raw MIDI devices it counts through the cards'
    control devices match the cards' sequencer clients, so both must go. What
    was done, said."""
    name = f"seq-midi-{card}-0"
    if not wait_until(lambda: os.path.exists(f"/sys/bus/snd_seq/devices/{name}"), seconds):
        raise UsbPedalError(f"no sequencer device {name} of card {card} {seconds} s after plugging in")
    if os.path.exists(f"{SEQ_MIDI_DRIVER}/{name}"):
        write(f"{SEQ_MIDI_DRIVER}/unbind", name)
    if not wait_until(lambda: card_sequencer_port(card) is None, seconds):
        raise UsbPedalError(f"card {card} still has a sequencer port {seconds} s after {name} was unbound")
    control = f"/dev/snd/controlC{card}"
    if os.path.exists(control):
        os.unlink(control)
    return f"{name} unbound from snd-seq-midi, {control} removed"


def virtual_raw_midi(loaded):
    """snd-virmidi loaded (the bridge's way to the pedal's sequencer port) or
    not (an owner's computer has no such card); what changed, said."""
    if (virmidi_card() is not None) == loaded:
        return "unchanged"
    if loaded:
        modprobe("snd-virmidi")
        if not wait_until(virmidi_card, 30):
            raise UsbPedalError("snd-virmidi loaded, but no virtual raw MIDI card")
        return "snd-virmidi loaded"
    modprobe("-r", "snd-virmidi")
    return "snd-virmidi unloaded"


def host_port():
    """The host's USB port the pedal is plugged into: the port's folder in
    sysfs, or None when it is not plugged in."""
    device = usb_device()
    return os.path.realpath(f"{device}/port") if device and os.path.exists(f"{device}/port") else None


def pull_cable():
    """Unplugs the pedal at the host's port: the port's power off (its
    `disable`), the gadget and its device side left as they are. The host
    finds the device gone, as when the cable is pulled; plug() powers the
    port again."""
    port = host_port()
    if port is None:
        raise UsbPedalError("the pedal is not plugged in")
    Path(CABLE_PULLED).write_text(port)
    write(f"{port}/disable", "1")


def restore_cable():
    """The port of pull_cable() powered again, if there is one."""
    if os.path.exists(CABLE_PULLED):
        write(f"{Path(CABLE_PULLED).read_text()}/disable", "0")
        os.unlink(CABLE_PULLED)


def open_device_side():
    card = device_card()
    if card is None:
        return None
    try:
        fd = os.open(f"/dev/snd/midiC{card}D0", os.O_RDWR)
    except OSError:
        return None
    params = bytearray(struct.pack(RAWMIDI_PARAMS, RAWMIDI_STREAM_INPUT, DEVICE_INPUT_BUFFER, 1, 0, 0))
    fcntl.ioctl(fd, RAWMIDI_IOCTL_PARAMS, params)
    return fd


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data) :]


def bridge():
    card = wait_until(virmidi_card, 30)
    if card is None:
        raise UsbPedalError("no virtual raw MIDI card (snd-virmidi)")
    # The first virtual raw MIDI device and its sequencer port ("VirMIDI N-0").
    virmidi = os.open(f"/dev/snd/midiC{card}D0", os.O_RDWR)
    virmidi_port = wait_until(lambda: sequencer_ports().get(f"VirMIDI {card}-0"), 10)
    if not virmidi_port:
        raise UsbPedalError(f"no sequencer port \"VirMIDI {card}-0\"")
    pedal = connect_pedal(virmidi_port)
    print(f"bridge: pedal {pedal} <-> VirMIDI {virmidi_port} <-> the gadget's device side", flush=True)
    totals = [0, 0]
    while True:
        device = wait_until(open_device_side, 3600, 0.05)
        print(f"bridge: device side card {device_card()} open, input buffer {DEVICE_INPUT_BUFFER} bytes", flush=True)
        try:
            while True:
                ready, _, _ = select.select([device, virmidi], [], [])
                if device in ready:
                    data = os.read(device, 1 << 16)
                    if not data:
                        raise OSError("the device side closed")
                    write_all(virmidi, data)
                    totals[0] += len(data)
                if virmidi in ready:
                    data = os.read(virmidi, 1 << 16)
                    write_all(device, data)
                    totals[1] += len(data)
        except OSError as e:
            print(f"bridge: device side gone ({e.strerror or e}); {totals[0]} bytes to the pedal,"
                  f" {totals[1]} back so far", flush=True)
            os.close(device)


def main():
    try:
        command()
    except (UsbPedalError, OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"usb_pedal: {e}")


def command():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plug")
    p.add_argument("--speed", choices=("full", "high"))
    sub.add_parser("unplug")
    sub.add_parser("bridge")
    sub.add_parser("status")
    sub.add_parser("remove")
    args = parser.parse_args()
    if args.command == "plug":
        print(plug(args.speed))
    elif args.command == "unplug":
        unplug()
    elif args.command == "bridge":
        bridge()
    elif args.command == "remove":
        remove()
    else:
        print(describe() if is_plugged() else "unplugged")
        for name, card in (("host", host_card()), ("device side", device_card())):
            print(f"{name}: {raw_midi_counters(card)}")


if __name__ == "__main__":
    main()
