"""The page's main thread held in the middle of the write, as browsers hold
it: Chromium's own "Leave site?" question, which the page asks while a run
is underway, left open for a while and answered "Cancel"; and the page
frozen through DevTools, as Chromium freezes a page it puts aside. The
engine runs on a worker, and the pedal's replies reach it only once the
main thread has run their onmidimessage: a run held so must still end in
"Firmware update completed!" with the pedal holding the images, or in an
error box that says truly where the run stopped, never in the completion
box over a flash that lacks a packet."""

import base64
import time
from pathlib import Path

from ..devtools import DevTools
from ..processes import Failed, wait_until
from .updates import completed
from .web_page import BOX_STATE, CLICK_SECONDS, WRITE_SECONDS, Page, check_pedal_written, say_rig_subscribers

# Some tens of code packets into the write: the erase is over and the write
# well underway, with most of it still ahead (of 819 at full speed).
HOLD_AFTER_PACKETS = 50
QUESTION_SECONDS = 5
FROZEN_SECONDS = 10
# The question opens as soon as Chromium has run the page's beforeunload,
# a task on the main thread among the run's sends and replies.
QUESTION_OPENS_SECONDS = 60
# After the hold, the write at its pace again (a figure): packets counted
# this long after the page was let go.
AFTER_SECONDS = 10


def flash_holds_images(s):
    """Whether the stopped pedal's flash holds every image, erased after it
    (a figure where the run ended in an error box)."""
    try:
        flash = Path(f"{s.dir}/flash.bin").read_bytes()
    except OSError:
        return None
    for region in s.facts.flash:
        image = Path(f"{s.env.resources}/{region.image}").read_bytes()
        start, size = region.address, region.size
        if flash[start : start + len(image)] != image or \
                flash[start + len(image) : start + size] != b"\xff" * (size - len(image)):
            return False
    return True


def say_hold(s, what, at_start, at_end, seconds, after):
    """The code packets that reached the pedal while the page was held, and
    in the same time after it was let go (figures: whether the page's main
    thread was held shows here)."""
    s.say(f"{what}: {at_end - at_start} code packets reached the pedal in the {seconds:.1f} s it lasted (from"
          f" packet {at_start} to {at_end} of {s.code_packets}), {after - at_end} in the {AFTER_SECONDS} s after"
          " it (the pedal's exact count)")


def hold_mid_write(page, hold):
    """hold(page) now, in the middle of the write, the same document after
    it, and the write's pace after it (a figure)."""
    s = page.s
    # A mark the page keeps unless it was left or reloaded.
    mark = f"held-{time.monotonic()}"
    page.js("window.heldMark = arguments[0];", mark)
    what, at_start, at_end, seconds = hold(page)
    if page.js("return window.heldMark;") != mark:
        raise Failed(f"the page was left or reloaded during the hold ({page.shot('after-hold.png')})")
    time.sleep(AFTER_SECONDS)
    say_hold(s, what, at_start, at_end, seconds, s.pedal.count_now())


def run_held(s, hold):
    """A run from the page with hold(page) in the middle of its write (it
    gives what held the page, the pedal's count at its start and end, and
    its seconds), the write's pace after it, and the run's outcome: the
    completion box with the pedal written, or an error box whose text says
    where the run stopped, with a record that ends so."""
    page = Page(s)
    page.open()
    page.choose_ports()
    page.execute()
    s.wait_for_write(HOLD_AFTER_PACKETS, 300)
    hold_mid_write(page, hold)
    page.wait_write_end()
    box = wait_until(lambda: page.js(BOX_STATE), WRITE_SECONDS, 0.25)
    if box is None:
        raise Failed(f"no box within {WRITE_SECONDS} s of the write's end ({page.shot('no-box.png')})")
    page.t_box = time.monotonic()
    time.sleep(0.5)  # let it paint before the picture
    title, text, _ = box
    path = page.shot("3-box.png")
    s.say(f"box \"{title}\" \"{text}\" shown {page.t_box - page.t_start:.2f} s after the click on \"Execute\" ({path})")
    page.dismiss_box(text)
    page.timing()
    say_rig_subscribers(s)
    if title == "" and text == s.facts.boxes.completed:
        value, total = page.progress()
        if value != total:
            s.checks.fail(f"the bar ends at {value} of {total}")
        check_pedal_written(s, page.offered_record(completed(s), at_least_resends=0))
    elif title == s.facts.boxes.error_title:
        check_error_true(s, page, text)
    else:
        s.checks.fail(f"the box \"{title}\" \"{text}\" is neither the completion box nor an error box ({path})")
    s.say(f"host side raw MIDI: {s.usb.counters()}")


def check_error_true(s, page, text):
    """An error box where the run stopped in the write: the code packets'
    time-out while the pedal was never told "processed", the processed
    step's once it had every packet, or the transfer error; the record ends
    with the same words; the pedal's flash said (it lacks what was never
    written)."""
    code, processed = s.facts.boxes.step("code_packet"), s.facts.boxes.step("processed")
    told = "after processed" in s.pedal.text()
    if text == code.time_out and told:
        s.checks.fail(f"the box says \"{text}\" while the pedal was told \"processed\"")
    elif text == processed.time_out and not told and s.pedal.count_now() < s.code_packets:
        s.checks.fail(f"the box says \"{text}\" while the pedal has not had every code packet")
    elif text not in (code.time_out, processed.time_out, s.facts.boxes.transfer_error):
        s.checks.fail(f"the error box says \"{text}\", not where a run stops in the write")
    outcome = "transfer_error" if text == s.facts.boxes.transfer_error else "no_answer"
    page.offered_record(s.facts.record.ending_of(outcome, text))
    s.pedal.stop()
    holds = {True: "holds every image", False: "lacks part of the images", None: "was not written"}[
        flash_holds_images(s)]
    s.say(f"the pedal's flash {holds} after the error box; {s.pedal.summary()}")
    s.checks.kernel_log()


def leave_site_question(page):
    """The page's tab reloaded from within, as a person leaving it would,
    while the run is underway: Chromium asks "Leave site?" (the page's
    beforeunload) and holds the page's main thread until it is answered.
    Seen open through a DevTools connection of the scenario's own (no
    WebDriver command while it is open: chromedriver would accept it), a
    picture tried, left open QUESTION_SECONDS, then "Cancel". Its effect:
    DevTools says the question closed unanswered "leave", and the page is
    the same document."""
    s = page.s
    address = page.driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    devtools = DevTools.page(address, page.server.origin)
    try:
        devtools.send("Page.enable")
        devtools.send("Runtime.evaluate", {"expression": "setTimeout(() => window.location.reload(), 0); 1"})
        asked = devtools.event("Page.javascriptDialogOpening", QUESTION_OPENS_SECONDS)
        t_open = time.monotonic()
        if asked is None:
            page.no_effect("the page's reload", QUESTION_OPENS_SECONDS, ": no \"Leave site?\" question was asked")
        if asked.get("type") != "beforeunload":
            raise Failed(f"the reload brought a {asked.get('type')} dialog, not the \"Leave site?\" question: {asked}")
        at_open = s.pedal.count_now()
        s.say(f"\"Leave site?\" question open (DevTools: a beforeunload dialog of {asked.get('url')}), at code packet"
              f" {at_open}")
        try:
            shot = devtools.send("Page.captureScreenshot", seconds=QUESTION_SECONDS - 1)
            path = f"{s.dir}/2-leave-site.png"
            Path(path).write_bytes(base64.b64decode(shot["data"]))
            s.say(f"the page with the question open: {path}")
        except Failed as e:
            s.say(f"no picture with the question open: {e} (Chromium draws no frame of a page it holds)")
        time.sleep(max(0.0, QUESTION_SECONDS - (time.monotonic() - t_open)))
        at_cancel = s.pedal.count_now()
        held = time.monotonic() - t_open
        devtools.send("Page.handleJavaScriptDialog", {"accept": False})
        closed = devtools.event("Page.javascriptDialogClosed", 30)
        if closed is None or closed.get("result") is not False:
            # The picture goes through WebDriver, whose command accepts a
            # question still open: taken only once the scenario has failed.
            page.no_effect("\"Cancel\" on the \"Leave site?\" question", 30, f" (DevTools: {closed})")
        s.say(f"\"Cancel\" on the question after {held:.1f} s: closed, the page stays")
    finally:
        devtools.close()
    return "while the \"Leave site?\" question was open", at_open, at_cancel, held


def frozen_page(page):
    """The page frozen through DevTools (Page.setWebLifecycleState), as
    Chromium freezes a page it puts aside, for FROZEN_SECONDS, then active
    again. Chromium's freeze leaves the page hidden (it freezes only pages
    out of sight, and a hidden page draws no frame: its box's close event
    waits for one), so its tab is then shown again, as a person comes back
    to it, by a new tab opened and closed. Its effect: the page's own
    freeze and resume events, and the page visible again."""
    s, driver = page.s, page.driver
    page.js("window.lifecycleSeen = [];"
            " for (const kind of ['freeze', 'resume'])"
            "   document.addEventListener(kind, () => lifecycleSeen.push(kind));"
            " document.addEventListener('visibilitychange', () => lifecycleSeen.push(document.visibilityState));")
    at_freeze = s.pedal.count_now()
    page.browser.cdp("Page.setWebLifecycleState", {"state": "frozen"})
    t = time.monotonic()
    time.sleep(FROZEN_SECONDS)
    at_active = s.pedal.count_now()
    held = time.monotonic() - t
    page.browser.cdp("Page.setWebLifecycleState", {"state": "active"})
    page_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.close()
    driver.switch_to.window(page_tab)
    if not wait_until(lambda: page.js("return document.visibilityState;") == "visible", CLICK_SECONDS, 0.5):
        raise Failed(f"the page is not visible again within {CLICK_SECONDS} s of its tab shown"
                     f" ({page.js('return window.lifecycleSeen;')})")
    seen = page.js("return window.lifecycleSeen;")
    if "freeze" not in seen or "resume" not in seen[seen.index("freeze"):]:
        raise Failed(f"the page did not say it was frozen and resumed (its events: {seen})")
    s.say(f"the page frozen for {held:.1f} s from code packet {at_freeze}, then active and its tab shown again"
          f" (its events: {', '.join(seen)})")
    return "while the page was frozen", at_freeze, at_active, held


def scenario_web_leave_site(s):
    run_held(s, leave_site_question)


def scenario_web_frozen(s):
    run_held(s, frozen_page)
