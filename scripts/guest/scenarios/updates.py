"""Whole updates through the window: completed, refused, and the pedal
unplugged in the middle of the write."""

import os
import time
from pathlib import Path

from .. import usb_pedal, x_client
from ..display import DISPLAY

def completed(s):
    """The Ending line's words of a completed update."""
    return s.facts.record.ending_of("completed", s.facts.boxes.completed)


def check_update(s):
    """What every completed update must show."""
    if "after processed" not in s.pedal.text():
        s.checks.fail("the pedal was never told \"processed\"")
    s.pedal.stop()
    count = s.pedal.messages_received()
    if count is not None and s.app:
        # The pace of the whole exchange, the figure to set one build or
        # platform against another in the same guest (the window's runs: the
        # command line's time their own).
        per_message = (s.t_box - s.t_start) * 1000 / count
        s.env.per_message[s.name] = per_message
        s.say(f"{count} messages received by the pedal: {per_message:.2f} ms"
              " per message from the click on Execute to the completion box")
    s.check_flash()
    capture = Path(f"{s.dir}/capture.syx").read_bytes()
    record = window_record(s, completed(s)) if s.app else None
    if s.windows and record:
        # Under Wine in the emulated guest an acknowledgement now and then
        # reaches the updater after the packet's wait of about 1 s, when the
        # host is busy: the resend that follows is the product doing its job.
        resends = record.resends if record.resends is not None else -1
        s.checks.capture_with_resends(capture, f"{s.dir}/expected-capture.syx", resends)
    else:
        s.checks.capture(capture, f"{s.dir}/expected-capture.syx")
    s.checks.pedal_clean(s.pedal)
    if s.app:
        s.checks.updater_clean(s.app)


def window_record(s, ending):
    """The record the window's run left: started from the window, over the
    pedal's port, with its ending."""
    record = s.newest_record()
    if record is None:
        return s.checks.fail(f"the window's run left no record in {s.records}")
    if not record.started_from("window") or record.input != s.port or record.ending != ending:
        return s.checks.fail(f"the window's record does not say the run, its port and \"{ending}\": {record.lines}")
    s.say(f"the window's record: {record.tail()}")
    check_helper_lines(s, record)
    return record


def check_helper_lines(s, record):
    """The lines a helper reads first: the firmware the updater installs, the
    pedal's identity reply whole with the model its step names, and on Linux
    the kernel this guest runs and the way the messages took (a USB pedal's
    card through its raw MIDI device, any other port through the
    sequencer)."""
    problems = []
    if record.firmware != s.facts.firmware:
        problems.append(f"the firmware is {record.firmware!r}, not {s.facts.firmware!r}")
    reply = record.identity_reply
    if reply is None or reply[:2] != b"\xf0\x7e" or reply[-1] != 0xF7 or len(reply) < 7 \
            or record.model_code != reply[6]:
        problems.append(f"the identity reply {reply!r} and the model code {record.model_code!r} do not agree")
    if not s.windows:
        if record.kernel != os.uname().release:
            problems.append(f"the System line names the kernel {record.kernel!r}, not {os.uname().release!r}")
        card = usb_pedal.host_card() if s.usb else None
        route = f"raw MIDI device hw:{card}," if card is not None else "output through the sequencer"
        if route not in (record.midi or ""):
            problems.append(f"the MIDI line {record.midi!r} does not say \"{route}\"")
    if problems:
        s.checks.fail("the record's lines for a helper: " + "; ".join(problems))
    else:
        s.say(f"record: {s.facts.record.identity_reply}{reply.hex(' ').upper()}; {s.facts.record.midi}{record.midi}")


def whole_update(s):
    s.start_updater()
    s.start_run()
    s.shot_while_moving()
    say_window_load(s)
    s.finish("", "3-completed.png")
    t_end = time.monotonic()
    s.env.update_seconds[s.name] = s.t_box - s.t_start
    s.say(f"update: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box,"
          f" {t_end - s.t_start:.2f} s to the end of the process")


def say_window_load(s, seconds=2.0):
    """What the window costs while the pedal is written: the paints that reach
    it and its message thread's share of a core (a figure, not a check). Not
    under Wine: the count saw no paint there while the bar moved (Wine does
    not draw the window the way the count watches for), so it would tell
    nothing true."""
    if s.windows:
        return
    if s.pedal.packets_so_far() >= s.facts.code_packets - 100:
        return s.say("the write was nearly over: no paints measured")
    try:
        paints, share, idle = x_client.window_load(DISPLAY, s.app.window, s.app.process.pid, seconds)
    except (OSError, RuntimeError) as e:
        return s.say(f"no paints measured: {e}")
    # The guest's idle share says how long a click may wait for the message
    # thread to get the processor: over the USB device the emulated transfer
    # itself keeps the guest's one processor busy, which a real USB
    # controller would not.
    s.say(f"while writing: {paints:.1f} paints a second reach the window; its message thread uses {share:.1%} of a"
          f" core; the guest's processor is idle {idle:.1%} of the time")


def scenario_update(s):
    whole_update(s)
    if s.usb:
        s.say(f"host side raw MIDI: {s.usb.counters()}")
    check_update(s)
    if s.usb:
        s.checks.kernel_log()


def check_refused_model(s):
    """After a model that is not accepted: the pedal was asked its identity
    and nothing more (nothing erased), as the in-process run asked it."""
    s.pedal.stop()
    if s.checks.identity_request_alone(s.pedal):
        s.say("the pedal received the identity request and nothing else: nothing erased")
    s.checks.capture(Path(f"{s.dir}/capture.syx").read_bytes(), f"{s.dir}/expected-capture.syx")
    s.checks.pedal_clean(s.pedal)


def scenario_illegal_model(s):
    s.start_updater()
    s.start_run()
    s.finish(s.facts.boxes.error_title, "3-illegal-device.png")
    check_refused_model(s)


def scenario_unplug(s):
    """Unplugged mid-write: the box for the silence, no hang, "Exit" quits;
    plugged in again and the updater started again: the update completes."""
    s.start_updater()
    s.start_run()
    s.unplug_mid_write()
    s.finish(s.facts.boxes.error_title, "3-unplugged-box.png")
    s.checks.updater_clean(s.app)
    s.checks.kernel_log()
    # The message cut by the unplug stays with the first pedal's log.
    s.set_aside_unplugged_pedal()
    s.start_devices()
    s.start_updater("updater-again")
    s.start_run()
    s.finish("", "5-completed-after-replug.png")
    s.say(f"update after replugging: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box")
    check_update(s)
    s.checks.kernel_log()
