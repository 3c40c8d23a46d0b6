"""The updater's command line over the USB device, with no display: --list,
a port that another program holds, a completed update, a refused model,
SIGINT in the middle of the write."""

import os
import signal
import subprocess
import time
from pathlib import Path

from .. import commandline, usb_pedal
from ..commandline import CommandLine
from ..processes import Failed, thread_states
from .updates import check_helper_lines, check_update, completed


def check_cli(s, cli, status, err_lines, ending, resends=0, steps=None):
    """The exit status, every line of stderr, and the record: its ports, its
    steps, its resends and its ending."""
    got = cli.wait(600)
    if got != status:
        s.checks.fail(f"exit status {got}, expected {status}")
    err = cli.err().splitlines()
    if err != err_lines:
        s.checks.fail(f"stderr {err}, expected {err_lines}")
    record = cli.record()
    s.say(f"record: {len(record.lines)} lines; {record.tail()}")
    if record.input != s.port or record.output != s.port:
        s.checks.fail(f"the record does not name the port \"{s.port}\"")
    if not record.started_from("command line"):
        s.checks.fail("the record does not say that the command line started the run")
    if record.ending != ending:
        s.checks.fail(f"the record ends with \"{record.lines[-1]}\", expected \"{s.facts.record.ending}{ending}\"")
    if len(record.resend_lines) != resends or record.resends != resends:
        s.checks.fail(f"the record has {len(record.resend_lines)} resend lines, expected {resends}")
    # Whatever held the machine awake, or why nothing did, is said.
    if record.held_awake is None:
        s.checks.fail("the record does not say what held the machine awake")
    else:
        s.say(f"record: {s.facts.record.held_awake}{record.held_awake}")
    check_helper_lines(s, record)
    if steps is not None:
        ended = record.ended_steps()
        good = [step for step in ended if step.ok]
        if (len(good), len(ended)) != steps:
            s.checks.fail(f"the record has {len(good)} steps ended ok of {len(ended)}, expected {steps}:"
                          f" {[step.text for step in ended]}")
    return record


def check_progress(s, cli):
    """Plain lines (stdout is a file): from 0 % to 100 %, the counter at the
    total twice."""
    lines = cli.out().splitlines()
    last = lines[-1].split() if lines else []
    if len(lines) < 3 or not lines[1].startswith("  0% 0/") or len(last) != 2 or last[0] != "100%" \
            or last[1].split("/")[0] != last[1].split("/")[-1]:
        s.checks.fail(f"stdout does not go from 0 % to 100 %: {lines[:2]} ... {lines[-1:]}")
    else:
        s.say(f"progress: {len(lines) - 1} lines, {lines[1].strip()} ... {lines[-1].strip()}")


def scenario_cli_update(s):
    """A whole update from the command line, two acknowledgements dropped."""
    cli = commandline.update(s)
    check_cli(s, cli, 0, [s.facts.boxes.completed], completed(s), resends=2, steps=(9, 9))
    check_progress(s, cli)
    s.say(f"update from the command line: {cli.took:.2f} s")
    check_update(s)
    s.checks.kernel_log()


def scenario_cli_illegal_model(s):
    cli = commandline.update(s)
    refused = s.facts.boxes.step("identity").refused
    check_cli(s, cli, 5, [s.facts.boxes.error_line(refused)], s.facts.record.ending_of("refused", refused),
              steps=(0, 1))
    s.pedal.stop()
    s.checks.identity_request_alone(s.pedal)
    s.checks.capture(Path(f"{s.dir}/capture.syx").read_bytes(), f"{s.dir}/expected-capture.syx")


def scenario_cli_interrupt(s):
    """SIGINT in the middle of the write: the run ends as a close of the
    window ends it, and says so; a second update then completes."""
    total = s.facts.code_packets
    cli = commandline.update(s, "interrupted")
    s.wait_for_write(100, 300, process=cli.process)
    if s.pedal.packets_so_far() >= total - 100 or cli.process.poll() is not None:
        raise Failed("the write was nearly over before SIGINT could be sent")
    t = time.monotonic()
    cli.process.send_signal(signal.SIGINT)
    # The pedal's count as the signal leaves, as the window's close takes it
    # as the click reaches the X server: what comes after it is the updater's.
    before = s.pedal.count_now()
    try:
        cli.process.wait(30)
    except subprocess.TimeoutExpired:
        raise Failed(f"the command line did not end within 30 s of SIGINT; its threads: {thread_states(cli.process.pid)}")
    took = time.monotonic() - t
    after = s.pedal.count_now() - before
    s.say(f"SIGINT at code packet {before} of {total}: the process ended {took:.2f} s after it, {after} code"
          f" packets after it")
    # The bound is the window's: a worker that has not stopped 2 s after the
    # request says so on stderr, which is checked line by line below. The
    # process's own end (JUCE's MIDI input thread, the record written) is a
    # figure.
    if after > 2:
        s.checks.fail(f"{after} code packets left after SIGINT, more than 2")
    check_cli(s, cli, 130, ["Stopping the update (exit requested)...",
                            "Interrupted: the update was stopped before it completed; the pedal needs a whole update"
                            " again."], s.facts.record.ending_of("interrupted"))
    if "after processed" in s.pedal.text():
        s.checks.fail("the pedal was told \"processed\" after SIGINT")
    first_run_bytes = s.capture_so_far()

    again = commandline.update(s, "update-again")
    check_cli(s, again, 0, [s.facts.boxes.completed], completed(s), steps=(9, 9))
    s.say(f"update after SIGINT: {again.took:.2f} s")
    s.check_run_after(first_run_bytes)
    # As after the window's close: the packet being written may be cut.
    s.checks.pedal_clean(s.pedal, cut_allowed=1)
    s.checks.kernel_log()


def scenario_cli_list(s):
    """--list shows the ports the window's lists show, in their order; a name
    that matches no port is bad usage, and nothing reaches the pedal."""
    listing = CommandLine(s, "list", ["--list"])
    if listing.wait(60) != 0:
        s.checks.fail("--list did not exit 0")
    inputs, outputs = s.device_lists()
    expected = (["MIDI inputs:"] + [f"  {i + 1}  {n}" for i, n in enumerate(inputs)]
                + ["MIDI outputs:"] + [f"  {i + 1}  {n}" for i, n in enumerate(outputs)])
    got = listing.out().splitlines()
    if got != expected:
        s.checks.fail(f"--list printed {got}, the window's lists are {expected}")
    elif s.port not in inputs or s.port not in outputs:
        s.checks.fail(f"\"{s.port}\" is not listed: {got}")
    else:
        s.say(f"--list: {' | '.join(l.strip() for l in got)}")

    unknown = CommandLine(s, "unknown-port", ["--update", "--input", "No Such Pedal", "--output", s.port])
    if unknown.wait(60) != 2:
        s.checks.fail("a port that matches nothing did not give exit status 2")
    err = unknown.err().splitlines()
    if not err or err[0] != "toskel-updater: no input port is named \"No Such Pedal\"" \
            or f"  {inputs.index(s.port) + 1}  {s.port}" not in err:
        s.checks.fail(f"stderr does not name the error and list the ports: {err}")
    else:
        s.say(f"unknown port: {err[0]}")

    check_busy_output(s)
    s.pedal.stop()
    if s.pedal.messages_received() != 0:
        s.checks.fail(f"the pedal received something: {s.pedal.summary()}")


def check_busy_output(s):
    """The pedal's raw MIDI output held open by another process, as a DAW or
    the pedal's editor holds it: the update ends with the window's box, the
    port named as in use by another program on stderr and in the record, and
    nothing reaches the pedal."""
    card = usb_pedal.host_card()
    if card is None:
        raise Failed("the pedal has no card on the host side")
    device = f"/dev/snd/midiC{card}D0"
    holder = os.open(device, os.O_WRONLY | os.O_NONBLOCK)
    try:
        busy = commandline.update(s, "busy-output")
        expected_err = [s.facts.boxes.error_line(s.facts.boxes.open_output),
                        f"toskel-updater: output \"{s.port}\": in use by another program (Device or resource busy)"]
        status = busy.wait(120)
    finally:
        os.close(holder)
    if status != 6:
        s.checks.fail(f"an update to a busy output ended with exit status {status}, expected 6")
    err = busy.err().splitlines()
    if err != expected_err:
        s.checks.fail(f"stderr {err}, expected {expected_err}")
    else:
        s.say(f"busy output ({device} held open): {err[1]}")
    record = busy.record()
    if record.refused_port != ("output", s.port, "in use by another program (Device or resource busy)") \
            or record.ending != s.facts.record.ending_of("transfer_error", s.facts.boxes.open_output):
        s.checks.fail(f"the record does not name the busy output: {record.lines}")
    else:
        s.say(f"record: {record.lines[-4]}; {record.lines[-1]}")
