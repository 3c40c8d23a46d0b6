"""The window's close button: idle, and in the middle of the write."""

import time
from pathlib import Path

from ..pedal import split_sysex
from ..processes import Failed, sample_threads
from .updates import say_window_load

CLOSE_ROUNDS = 5

# The pace the pedal answers at in close-mid-write: class-compliant
# full-speed USB-MIDI, one 64-byte bulk packet of 16 four-byte events (3 SysEx
# bytes each) per 1 ms frame, and one frame of latency. The scenario hands
# these to the pedal, and the close's bound below is made from them.
USB_MIDI_BYTES_PER_SECOND = 48000
USB_MIDI_LATENCY_MS = 1
USB_MIDI_LINK = ("--link-rate", str(USB_MIDI_BYTES_PER_SECOND), "--latency-ms", str(USB_MIDI_LATENCY_MS))

# What a person notices: a window that takes a tenth of a second longer to go
# than it does with nothing running still closes "at once".
NOTICEABLE_S = 0.1


def close_idle(s, n):
    """The close button with no update running: the time the process takes to
    end, the yardstick for a close in the middle of the write."""
    app = s.start_updater(f"updater-idle-{n}")
    time.sleep(1)
    t = app.click_close_button()
    if not app.wait_gone(30):
        s.display.no_effect(s.dir, "click on the close button of the idle updater", 30, app.state())
    return time.monotonic() - t


def close_mid_write(s, name="updater", window_load=False):
    """The close button in the middle of the write; returns (seconds to the
    end of the process, code packets before the click, after it), the
    packets counted from this updater's start. `window_load` says what the
    window costs before the click, which takes two seconds of the write: only
    where the pedal's link paces the write to a minute or more."""
    total = s.facts.code_packets
    start = s.pedal.count_now()
    app = s.start_updater(name)
    # The pointer goes from "Execute" straight to the close button, so that
    # the click itself is all that is left to do once the write is under way:
    # at full speed a whole write takes about six seconds in the guest, an
    # xdotool command up to one, the wait for the identity request up to two.
    s.start_run(rest_at=(app.window, *app.close_button()))
    s.wait_for_write(25, 120, since=start)
    if window_load:
        say_window_load(s)
    before = s.pedal.count_now() - start
    if before >= total:
        # A click then would meet the completion box, which takes the window's
        # input first: it would measure nothing of a close mid-write.
        raise Failed(f"the write was over (code packet {before} of {total}) before the close button could be"
                     " clicked: no close mid-write measured")
    # The pedal's count as the click reaches the X server: what leaves after
    # it is the updater's. Asked for by a signal that costs the pedal nothing,
    # and read once the updater is gone: a capture, or the driver reading the
    # pedal's log (over the folder shared with the host), would take the
    # guest's one processor from the updater while it stops, which the idle
    # close does not have to share.
    told = s.pedal.counts_told()
    t = s.app.click_close_button(pointer_there=True)
    s.pedal.ask_count()
    if s.env.close_trace:
        sample_threads(s.app.process, t, f"{s.dir}/close-threads-{name}.txt", 30)
    if not s.app.wait_gone(30):
        s.display.no_effect(s.dir, "click on the close button mid-write", 30, s.app.state())
    took = time.monotonic() - t
    before = s.pedal.counted(told) - start
    s.say(f"the close button clicked at code packet {before} of {total}")
    if s.app.process.returncode != 0:
        s.checks.fail(f"exit status {s.app.process.returncode} after closing")
    if s.app.find_box(s.facts.boxes.error_title):
        s.checks.fail("a box appeared")
    time.sleep(0.3)
    after = s.pedal.count_now() - start - before
    s.checks.updater_clean(s.app)
    return took, before, after


def scenario_close_mid_write(s):
    # A close takes a few tenths of a second, and one alone swings with
    # whatever else the guest's one processor (or the host under it) is doing
    # just then; so rounds of an idle close and a close mid-write side by
    # side, so that both meet the same load, and their medians compared.
    # Every close mid-write must leave at most 2 code packets.
    idles, mids = [], []
    for n in range(1, CLOSE_ROUNDS + 1):
        idles.append(close_idle(s, n))
        took, before, after = close_mid_write(s, f"updater-{n}", window_load=True)
        mids.append(took)
        s.say(f"round {n}: idle close {idles[-1]:.2f} s; close mid-write at code packet {before}: {took:.2f} s,"
              f" {after} code packets left after the click")
        if after > 2:
            s.checks.fail(f"{after} code packets left after the click in round {n}, more than 2")
    s.pedal.stop()
    idle, took = sorted(idles)[CLOSE_ROUNDS // 2], sorted(mids)[CLOSE_ROUNDS // 2]
    # A close mid-write stops the worker, closes both ports and writes the
    # record of the run it stopped, none of which the idle close does; and a
    # code packet already handed to the sequencer when the click lands still
    # has to cross the link to the pedal, up to one whole packet's time,
    # depending on where in that packet the click falls. Beyond that, a
    # person would notice.
    packet = max((len(m) for m in split_sysex(Path(f"{s.dir}/capture.syx").read_bytes())), default=0)
    packet_s = packet / USB_MIDI_BYTES_PER_SECOND + USB_MIDI_LATENCY_MS / 1000
    bound = idle + packet_s + NOTICEABLE_S
    s.say(f"close with no update running: median {idle:.2f} s after the click; close mid-write: median {took:.2f} s;"
          f" bound {bound:.2f} s = idle {idle:.2f} s + one code packet of {packet} bytes on the link"
          f" ({USB_MIDI_BYTES_PER_SECOND} bytes/s: {packet_s:.3f} s) + {NOTICEABLE_S:.2f} s")
    if packet < s.facts.code_packet_min_bytes:
        s.checks.fail(f"the pedal captured no code packet (largest message {packet} bytes)")
    if took > bound:
        s.checks.fail(f"closing mid-write took {took:.2f} s (median), more than the bound of {bound:.2f} s")
    s.checks.pedal_clean(s.pedal)


def scenario_close_and_restart(s):
    took, before, after = close_mid_write(s)
    s.say(f"closed at code packet {before}: the process ended {took:.2f} s after the click, {after} code packets"
          " after it")
    first_run_bytes = s.capture_so_far()
    s.start_updater("updater-again")
    s.start_run()
    s.finish("", "5-completed-after-restart.png")
    s.say(f"update after the restart: {s.t_box - s.t_start:.2f} s from the click on Execute to the completion box")
    s.check_run_after(first_run_bytes)
    # Over the USB device the close stops the code packet being written and
    # drops what the device had not taken, so that no send outlives the stop:
    # the pedal may see that one message cut, and the update after the
    # restart (checked above) shows that it copes.
    s.checks.pedal_clean(s.pedal, cut_allowed=1 if s.usb else 0)
    s.checks.updater_clean(s.app)
    if s.usb:
        s.checks.kernel_log()
