"""A stand-in for an owner's computer, where Chromium's MIDI writes reach
the sound card faster than the card drains them. Chromium on Linux hands a
System Exclusive message to the kernel's sequencer as events of at most 256
bytes, each put at once into the card's output buffer (4,096 bytes, the
kernel's default), which drops what finds no room. On the guest's slow
processor the card's drain runs in the middle of such a burst, and a
4,700-byte code packet mostly arrives whole; with Chromium's MIDI sending
thread at real-time priority the burst runs uninterrupted, as a fast
computer writes it, and the end of every such packet is lost. There a page
that sends 4,096 image bytes a packet must end in a true error box, and the
page as it ships, with packets of 2,048 bytes, must complete with the
pedal holding the images."""

import os
import shutil
import subprocess
import time
from pathlib import Path

from ..processes import Failed, wait_until
from ..rig import clear_kernel_log, kernel_log_findings
from ..trace import MIDI_THREAD, browser_processes, midi_threads
from .updates import completed
from .web_page import BOX_STATE, WRITE_SECONDS, Page

# The page's own answer for an output over ALSA, replaced in the served copy
# that sends whole packets.
ALSA_LIMIT = "? 4096 : 0;"
NO_LIMIT = "? 0 : 0;"


def whole_packet_page(s):
    """A copy of the shipped page whose output claims no limit: it sends
    the desktop's 4,700-byte code packets."""
    folder = f"{s.dir}/whole-packets"
    shutil.rmtree(folder, True)
    shutil.copytree(s.env.web_page, folder)
    midi = os.path.join(folder, "midi.js")
    text = open(midi).read()
    if text.count(ALSA_LIMIT) != 1:
        raise Failed(f"the page's midi.js has no single \"{ALSA_LIMIT}\" to turn off")
    open(midi, "w").write(text.replace(ALSA_LIMIT, NO_LIMIT))
    return folder


def sending_threads(pids):
    """Chromium's MIDI service threads never seen waiting in poll() over a
    few looks: its sending thread (the other waits in poll() for the
    sequencer's input, and is seen there when it is not at work). Chromium
    starts the sending thread with the first message it sends."""
    seen, polling = {}, set()
    for _ in range(5):
        for tid, waits_in in midi_threads(pids):
            seen[tid] = waits_in
            if "poll" in waits_in:
                polling.add(tid)
        time.sleep(0.02)
    return [(tid, waits_in) for tid, waits_in in seen.items() if tid not in polling]


def fast_writer(s, pids, at_execute):
    """Chromium's MIDI sending thread at real-time priority (SCHED_FIFO 99),
    its effect read back from the kernel, as soon as it is there: the
    first messages of a run are short, and the erases take seconds before
    the first code packet."""
    threads = wait_until(lambda: sending_threads(pids), 60, 0.02)
    if not threads:
        raise Failed(f"no MIDI sending thread of Chromium's (\"{MIDI_THREAD}\" not in poll) within 60 s")
    already = []
    for tid, _ in threads:
        policy = lambda: subprocess.run(["chrt", "-p", str(tid)], capture_output=True, text=True, timeout=30).stdout
        if "SCHED_FIFO" in policy():
            already.append(tid)
            continue
        subprocess.run(["chrt", "-f", "-p", "99", str(tid)], check=True, capture_output=True, timeout=30)
        if "SCHED_FIFO" not in policy():
            raise Failed(f"Chromium's thread {tid} is not at real-time priority: {policy()!r}")
    when = ("already so since the run before" if len(already) == len(threads) else
            f"from code packet {s.pedal.count_now() - at_execute} of the run on")
    s.say(f"Chromium's MIDI sending thread {', '.join(f'{tid} (waiting in {w})' for tid, w in threads)} at"
          f" real-time priority (SCHED_FIFO 99), {when}")


def run_to_box(s, page):
    """A run under the stand-in, to its box: its title and text."""
    pids = browser_processes()
    if not pids:
        raise Failed("no browser process of Chromium's in the guest")
    page.choose_ports()
    at_execute = s.pedal.count_now()
    page.execute()
    fast_writer(s, pids, at_execute)
    page.wait_write_end()
    box = wait_until(lambda: page.js(BOX_STATE), WRITE_SECONDS, 0.25)
    if box is None:
        raise Failed(f"no box within {WRITE_SECONDS} s ({page.shot('no-box.png')})")
    title, text, _ = box
    s.say(f"box \"{title}\" \"{text}\" {time.monotonic() - page.t_start:.1f} s after the click on \"Execute\"")
    page.dismiss_box(text)
    return title, text


def scenario_web_fast_writer(s):
    boxes = s.facts.boxes
    whole = Page(s, folder=whole_packet_page(s))
    whole.open()
    title, text = run_to_box(s, whole)
    step = boxes.step("code_packet")
    outcome = {step.time_out: "no_answer", boxes.transfer_error: "transfer_error"}.get(text)
    record = whole.offered_record(s.facts.record.ending_of(outcome, text) if outcome else None)
    overruns = sum(1 for l in kernel_log_findings() if "overrun" in l)
    taken = s.pedal.count_now()
    s.say(f"whole packets: {record.code_packets}; {record.lines[-1]}; the kernel's log: {overruns} overruns;"
          f" code packets the pedal took whole: {taken}")
    if text == boxes.completed:
        s.checks.fail("the page with whole packets completed where the stand-in cuts every one of them")
    elif title != boxes.error_title or text not in (step.time_out, boxes.transfer_error):
        s.checks.fail(f"the page with whole packets ended in \"{title}\" \"{text}\", not the write's error box")
    elif not overruns:
        s.checks.fail("the page with whole packets failed without an overrun in the kernel's log")
    clear_kernel_log()
    first_run_bytes = s.capture_so_far()

    shipped = Page(s, browser=whole.browser)
    shipped.open()
    # Chromium's MIDI service may have ended with the first page, its
    # threads with it: the stand-in again, for whichever thread sends now.
    title, text = run_to_box(s, shipped)
    if text != boxes.completed:
        s.checks.fail(f"the shipped page ended in \"{title}\" \"{text}\" under the stand-in")
    record = shipped.offered_record(completed(s), at_least_resends=0)
    s.say(f"the shipped page: {record.code_packets}; {record.lines[-1]}")
    if not (record.code_packets or "").startswith(f"{s.facts.record.code_packets}2048 image bytes"):
        s.checks.fail(f"the shipped page sent other packets: {record.code_packets}")
    s.pedal.stop()
    s.check_flash()
    # The first run's packets cut on the way were left out by the pedal;
    # the second run's, each whole, follow them in its capture.
    s.checks.capture_with_resends(Path(f"{s.dir}/capture.syx").read_bytes()[first_run_bytes:],
                                  f"{s.dir}/expected-capture.syx", record.resends or 0)
    s.checks.kernel_log()
