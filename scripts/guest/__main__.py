"""Drives the shipped updater through its window, as a person would, against
the virtual pedal: on its own sequencer port, or behind a USB-MIDI device
(usb_pedal). Runs where /dev/snd/seq exists: inside the qemu guest of
scripts/alsa-vm, or on a desktop with ALSA (the USB scenarios need root and
the guest's modules). Starts its own X server (Xvfb). The cli- scenarios
run the updater's command line instead (--list, --update), with no display
in its environment and XDG_STATE_HOME in a state folder of the scenario's own
on this machine's disk (copied into the scenario's folder at its end), and
read back the record each run leaves there; run alone, they start no X
server. From scripts/:

    python3 -m guest run BUILD_DIR OUT_DIR [--updater CMD]
                         [--windows-zip ZIP --windows-build DIR] [--web-page DIR] SCENARIO...
    python3 -m guest expect BUILD_DIR OUT_DIR SCENARIO...
        the in-process captures to compare with (simulate_update with the same
        pedal options); run on the machine that starts the guest
    python3 -m guest list
        the scenarios, those of the suite first

The product's facts it needs (the window's title, the panel's controls, the
flash map, the packets of an update, the record's format) come from
BUILD_DIR/product-facts.json, which the build writes from the product's own
constants.

--updater is the updater's launch command (a shell-like line; default
BUILD_DIR/toskel-updater), so that another build of it goes through the same
scenarios. The windows-... scenarios drive the Windows updater of the zip
(--windows-zip) under Wine instead: unpacked into this machine's own /tmp,
its device lists taken from the Windows build's MIDI probe and its Wine
prefix that build's (--windows-build; WINEPREFIX overrides it). The pedal,
the clicks and the checks are the same. The web-... scenarios drive the
updater's web page (--web-page: the built page's folder) in headless
Chromium, through WebDriver.

Every click and key is sent once and checked by its effect (a list open, a
list closed, the pedal asked for its identity, a box gone, the process gone)
within a bound: none is a failure of the scenario, with a picture of the
screen. It is sent again only when xdotool itself failed, so that the event
never reached the updater, and each such repeat is said. Each scenario's
summary line gives the clicks and keys it sent for its actions.
OUT_DIR/<scenario>/ receives the screenshots, the pedal's flash and capture
and the logs; OUT_DIR/trace.log every step with its time. Exit status 0 when
every scenario passed.

TOSKEL_CLOSE_TRACE (set): after the close button and after "Exit", every
thread of the updater is sampled every 20 ms into close-threads.txt and
exit-threads.txt of the scenario's folder. TOSKEL_RIG_SEQ_MIDI_BUFFER: the
kernel's buffer towards a card's port, for trying the USB rig with a build
that sends through it (never set in the suite).
"""

import argparse
import os
import sys
from pathlib import Path

from .facts import FactsError
from .log import Log
from .processes import Failed
from .runner import Env, expect, run_scenarios
from .scenarios import BY_NAME, SCENARIOS
from .wine import WindowsBuild


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m guest", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for command in ("run", "expect"):
        p = sub.add_parser(command)
        p.add_argument("build")
        p.add_argument("out")
        if command == "run":
            p.add_argument("--updater", help="the updater's launch command (default BUILD/toskel-updater)")
            p.add_argument("--windows-zip", help="the Windows zip, for the windows- scenarios")
            p.add_argument("--windows-build", help="the Windows build folder (MIDI probe, Wine prefix)")
            p.add_argument("--web-page", help="the built web page's folder, for the web- scenarios")
        p.add_argument("scenarios", nargs="+", choices=sorted(BY_NAME))
    p = sub.add_parser("list")
    p.add_argument("--suite", choices=("all", "early", "windows", "timed", "web"),
                   help="only the suite's names: all of them; those that need neither the Windows build nor an"
                        " otherwise idle host (early); those that need the Windows build (windows); those timed"
                        " by the wall clock, which need an otherwise idle host (timed); or the web page's in"
                        " Chromium (web)")
    args = parser.parse_args(argv)
    if args.command == "list":
        for s in SCENARIOS:
            if args.suite:
                if s.in_suite and args.suite in ("all", s.suite_part):
                    print(s.name)
            elif not s.in_suite:
                print(f"{s.name} (not in the suite)")
            else:
                print(f"{s.name} (timed)" if s.timed else s.name)
        return 0
    Path(args.out).mkdir(parents=True, exist_ok=True)
    if args.command == "expect":
        expect(args.build, args.out, args.scenarios)
        return 0
    log = Log(f"{args.out}/trace.log")
    try:
        env = Env(args.build, args.out, log, args.updater,
                  WindowsBuild(args.windows_zip, args.windows_build, os.environ.get("WINEPREFIX")),
                  rig_seq_midi_buffer=os.environ.get("TOSKEL_RIG_SEQ_MIDI_BUFFER"),
                  close_trace=bool(os.environ.get("TOSKEL_CLOSE_TRACE")), web_page=args.web_page)
        failed = run_scenarios(env, args.scenarios)
    except (Failed, FactsError) as e:
        print(f"guest: {e}", file=sys.stderr)
        return 1
    finally:
        log.close()
    if failed:
        print(f"failed: {' '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
