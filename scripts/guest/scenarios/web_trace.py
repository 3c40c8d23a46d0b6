"""A whole update from the page with its main thread traced for a stretch
of the write (Chromium's tracing, through a DevTools connection of the
scenario's own): where that thread's time goes while it carries the run's
sends and replies; before it, the bare page's run on the same pedal, which
the page's whole update is set against (tracing included). Figures; the
run must still complete."""

import gzip
import json
import time

from .. import trace
from ..devtools import DevTools
from .updates import completed
from .web_page import WRITE_SECONDS, Page, bare_page_run, check_pedal_written, say_against_bare

# Some tens of packets in, past the erase; a stretch of a few hundred
# messages at the page's pace in the guest.
TRACE_AFTER_PACKETS = 50
TRACE_SECONDS = 8


def shares_text(shares):
    processes, threads = shares
    return (", ".join(f"{name} {100 * share:.0f}%" for name, share in processes) + "; Chromium's busiest threads: "
            + ", ".join(f"{name} {100 * share:.0f}%" for name, share in threads))


def scenario_web_trace(s):
    page = Page(s)
    bare, bare_bytes = bare_page_run(s, page.browser)
    # The pedal's count goes on from the bare page's packets.
    bare_packets = s.pedal.count_now()
    page.open()
    page.choose_ports()
    page.execute()
    s.wait_for_write(TRACE_AFTER_PACKETS, 300, since=bare_packets)
    address = page.driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    devtools = DevTools.page(address, page.server.origin)
    try:
        events, marks = trace.record(devtools, TRACE_SECONDS,
                                     lambda: (s.pedal.count_now(), trace.processor_use()))
        (at_start, used), (at_end, used_after) = marks
        shares = trace.processor_shares(used, used_after)
    finally:
        devtools.close()
    with gzip.open(f"{s.dir}/trace.json.gz", "wt") as f:
        json.dump(events, f)
    s.say(f"the trace: {len(events)} events ({s.dir}/trace.json.gz), code packets {at_start - bare_packets} to"
          f" {at_end - bare_packets} of"
          f" {s.code_packets}")
    for line in trace.describe(trace.summary(events)):
        s.say(line)
    s.say("the main thread's own time by kind: " + "; ".join(f"{name} {ms:.0f} ms ({n})"
                                                              for name, n, ms in trace.self_times(events)))
    cpu, wall = trace.cpu_share(events)
    s.say(f"the main thread's tasks: {cpu:.0f} ms on the processor in {wall:.0f} ms of their wall time")
    s.say("the guest's processor meanwhile (tracing on): " + shares_text(shares))
    before = trace.processor_use()
    time.sleep(TRACE_SECONDS)
    s.say(f"the guest's processor the next {TRACE_SECONDS} s (no tracing): "
          + shares_text(trace.processor_shares(before, trace.processor_use())))
    page.wait_write_end()
    page.wait_box("", [s.facts.boxes.completed], WRITE_SECONDS, "3-completed.png")
    page.dismiss_box(s.facts.boxes.completed)
    say_against_bare(s, page.t_box - page.t_start, bare["messages"], bare)
    page.timing()
    check_pedal_written(s, page.offered_record(completed(s), at_least_resends=0), after_bytes=bare_bytes)
