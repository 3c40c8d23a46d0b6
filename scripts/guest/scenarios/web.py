"""The page in headless Chromium over Web MIDI and the USB-MIDI pedal: what
the updater's web page will stand on, tried with a probe page of its own
(tests/web/midi-probe), not the updater."""

import time
from pathlib import Path

from .. import rig
from ..browser import Server, scenario_chromium
from ..processes import Failed, wait_until

PROBE_PAGE = Path(__file__).resolve().parents[3] / "tests" / "web" / "midi-probe"
# The universal identity request the updater sends (sysex/SysExMessages.cpp,
# exd_id, between F0 and F7).
IDENTITY_REQUEST = [0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7]
# As long as the updater's code packets: more than the kernel's 4,096-byte
# buffers towards a card, so that a cut anywhere shows.
LONG_SYSEX_BYTES = 4700


def long_sysex():
    """F0, a manufacturer byte of the non-commercial ID the pedal ignores
    past its model check (7D 7F), a counting pattern, F7: a lost or repeated
    256-byte event shifts the pattern."""
    body = [0x7D, 0x7F] + [(i * 7 + i // 128) & 0x7F for i in range(LONG_SYSEX_BYTES - 4)]
    return [0xF0, *body, 0xF7]


def names(ports):
    return [p["name"] for p in ports]


def scenario_web_midi_probe(s):
    """Isolation, the ports, an identity round trip and a 4,700-byte message
    to the pedal behind USB; then the same page without isolation, and
    without the MIDI permission, with nothing reaching the pedal."""
    browser = scenario_chromium(s)
    isolated = Server(s.env.procs, PROBE_PAGE, f"{s.dir}/serve-web.log")
    s.owned.callback(isolated.close)
    plain = Server(s.env.procs, PROBE_PAGE, f"{s.dir}/serve-web-plain.log", isolated=False)
    s.owned.callback(plain.close)
    # The permission for the isolated server's origin as 127.0.0.1 only; the
    # same server as localhost is another origin, left without it.
    browser.grant_midi(isolated.origin)
    before = s.pedal.received()
    if before is None:
        raise Failed("the pedal does not write its capture on request")

    # Without the headers.
    browser.open(f"{plain.origin}/index.html")
    text = browser.call("document.getElementById('isolation').textContent")
    if browser.call("window.crossOriginIsolated") is not False or "not cross-origin isolated" not in text:
        s.checks.fail(f"the page served without the headers is isolated, or does not say it is not: {text!r}")
    else:
        s.say(f"without the headers: crossOriginIsolated false; the page says \"{text}\"")

    # Without the permission.
    browser.open(f"http://localhost:{isolated.port}/index.html")
    refused = browser.call("probe.ports()", seconds=180)
    if refused.get("error") != "NotAllowedError":
        s.checks.fail(f"without the MIDI permission requestMIDIAccess gave {refused}, not NotAllowedError")
    else:
        s.say(f"without the MIDI permission: {refused['error']} after {refused['at']:.0f} ms (\"{refused['message']}\")")

    # The real thing.
    t = time.monotonic()
    browser.open(f"{isolated.origin}/index.html")
    if browser.call("window.crossOriginIsolated") is not True:
        raise Failed("the page served with the headers is not cross-origin isolated")
    ports = browser.call("probe.ports()", seconds=180)
    listed = time.monotonic() - t
    if "error" in ports:
        raise Failed(f"no MIDI access with the permission granted: {ports}")
    s.say(f"isolated, MIDI access with System Exclusive {'on' if ports['sysexEnabled'] else 'OFF'}; ports listed"
          f" {ports['at'] / 1000:.1f} s after the navigation began ({listed:.1f} s from the call to open the page)")
    s.say(f"inputs: {' | '.join(names(ports['inputs']))}")
    s.say(f"outputs: {' | '.join(names(ports['outputs']))}")
    if not ports["sysexEnabled"]:
        s.checks.fail("System Exclusive is off")
    port = rig.USB_PORT
    if port not in names(ports["inputs"]) or port not in names(ports["outputs"]):
        raise Failed(f"\"{port}\" is not among the page's MIDI ports")

    # The negative pages sent nothing.
    after_refusals = s.pedal.received()
    if after_refusals is None or after_refusals != before:
        s.checks.fail(f"the pedal received {len(after_refusals or []) - len(before)} messages from the pages without"
                      " isolation or permission")
    else:
        s.say("the pedal received nothing from the pages without isolation or without permission")

    reply = browser.call("probe.identity(args[0], args[1], args[2], args[3])", port, port, IDENTITY_REQUEST, 30000,
                         seconds=60)
    if "error" in reply:
        raise Failed(f"identity: {reply['error']} (other messages: {reply.get('others')})")
    r = bytes(reply["reply"])
    # F0 7E dd 06 02, manufacturer, family (2), member (2), version (4), F7.
    if len(r) != 15 or r[-1] != 0xF7:
        s.checks.fail(f"the identity reply {r.hex(' ')} is not a whole universal identity reply")
    s.say(f"identity round trip: {reply['ms']:.0f} ms, reply {r.hex(' ').upper()}")

    message = long_sysex()
    sent = browser.call("probe.send(args[0], args[1])", port, message, seconds=60)
    if sent.get("sent") != len(message):
        raise Failed(f"the page did not send the long message: {sent}")
    want = bytes(message)
    got = wait_until(lambda: next((m for m in (s.pedal.received() or [])[len(before) + 1:] if len(m) >= 1000), None),
                     60, 1)
    if got is None:
        raise Failed("the pedal received no long message within 60 s of the send")
    if got != want:
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        s.checks.fail(f"the pedal received {len(got)} bytes, not the {len(want)} sent; they differ from byte {at}")
    else:
        s.say(f"the pedal's capture holds the {len(want)}-byte message whole, byte for byte")
    messages = s.pedal.received() or []
    if len(messages) != len(before) + 2:
        s.checks.fail(f"the pedal received {len(messages) - len(before)} messages, not the identity request and the"
                      " long one")
    s.pedal.stop()
    s.checks.pedal_clean(s.pedal)
    s.say(f"host side raw MIDI: {s.usb.counters()}")
    s.checks.kernel_log()
