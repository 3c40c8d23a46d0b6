"""Helper programs with bounds, bounded waits, and where an updater's threads
wait."""

import shlex
import subprocess
import time
from pathlib import Path


class Failed(Exception):
    """A scenario's step that did not do what it must; ends the scenario."""


def wait_until(predicate, seconds, interval=0.1):
    """The predicate's first value other than None or False within the bound
    (card 0 is a card, 0 packets a count), else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value is not None and value is not False:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def read(path, default=""):
    """A small file's text, stripped; default when it cannot be read."""
    try:
        return Path(path).read_text().strip()
    except OSError:
        return default


def write(path, text):
    Path(path).write_text(text)


def stop_process(process, seconds=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Processes:
    """Starts helper programs with one environment (env), traced. The
    driver's own environment is never changed: a program that needs more
    (a display, a state folder, Wine's prefix) gets a copy with it."""

    def __init__(self, log, env):
        self.log = log
        self.env = dict(env)

    def with_env(self, **extra):
        return Processes(self.log, {**self.env, **extra})

    def run(self, args, seconds=20, **kwargs):
        """A helper program's output; empty when it fails or outlasts its
        bound (an X client can hang on a display that is busy under
        emulation)."""
        self.log.trace("run: " + " ".join(shlex.quote(str(a)) for a in args))
        try:
            done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=seconds,
                                  env=self.env, **kwargs)
        except subprocess.TimeoutExpired:
            self.log.trace(f"run: timed out after {seconds} s")
            return ""
        if done.returncode != 0:
            self.log.trace(f"run: exit {done.returncode}: {done.stderr.strip()[:200]}")
        return done.stdout

    def start(self, args, log_path, **kwargs):
        """A process whose output goes to log_path (appended to)."""
        with open(log_path, "a") as log:
            return subprocess.Popen([str(a) for a in args], stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                    **kwargs)


# The kernel waits of a thread that sleeps as it should: any other is shown
# with where in the kernel it waits.
USUAL_WAITS = ("0", "futex_wait_queue", "do_sys_poll", "hrtimer_nanosleep", "do_select")


def thread_states(pid):
    """Each thread's name, state, kernel wait channel and CPU ticks, and for
    an unusual kernel wait where in the kernel it waits; None once the
    process is gone."""
    try:
        tasks = sorted((p.name for p in Path(f"/proc/{pid}/task").iterdir()), key=int)
    except OSError:
        return None
    row = []
    for tid in tasks:
        try:
            comm = read(f"/proc/{pid}/task/{tid}/comm")
            stat = read(f"/proc/{pid}/task/{tid}/stat")
            state = stat[stat.rindex(")") + 2] if ")" in stat else "?"
            fields = stat[stat.rindex(")") + 2 :].split()
            cpu = int(fields[11]) + int(fields[12]) if len(fields) > 12 else 0
            wchan = read(f"/proc/{pid}/task/{tid}/wchan")
        except (OSError, ValueError):
            continue
        row.append(f"{comm}:{state}:{wchan}:{cpu}")
        if wchan not in USUAL_WAITS:
            frames = read(f"/proc/{pid}/task/{tid}/stack").split("\n")
            row.append("[" + " < ".join(f.split()[-1] for f in frames if f.strip()) + "]")
    return " ".join(row)


def sample_threads(process, t0, path, seconds):
    """Every 20 ms until the process ends, the states of its threads: where
    the time after the close button goes, without stopping the process as a
    debugger would."""
    with open(path, "w") as out:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            row = thread_states(process.pid)
            if row is None:
                break
            out.write(f"{time.monotonic() - t0:7.3f} {row}\n")
            time.sleep(0.02)
        out.write(f"{time.monotonic() - t0:7.3f} gone\n")
