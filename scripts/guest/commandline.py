"""The updater's command line, with no window."""

import subprocess
import time
from pathlib import Path

from .processes import Failed, stop_process, thread_states


class CommandLine:
    """One toskel-updater command, with no display in its environment: its
    exit status, its standard output and standard error, and the records it
    leaves in the scenario's own state folder."""

    def __init__(self, s, name, arguments):
        self.s = s
        self.name = name
        self.out_path = f"{s.dir}/{name}.out"
        self.err_path = f"{s.dir}/{name}.err"
        env = {k: v for k, v in s.procs.env.items() if k != "DISPLAY"}
        command = [*s.env.updater, *arguments]
        s.log.trace(f"start command line: {command}")
        self.t_start = time.monotonic()
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        s.owned.callback(lambda: stop_process(self.process, 5))

    def wait(self, seconds):
        """The exit status within the bound, else a failure of the scenario."""
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failed(f"{self.name} did not end within {seconds} s; its threads: {thread_states(self.process.pid)}")
        self.took = time.monotonic() - self.t_start
        self.s.say(f"{self.name}: exit status {status} after {self.took:.2f} s")
        return status

    def out(self):
        return Path(self.out_path).read_text(errors="replace")

    def err(self):
        return Path(self.err_path).read_text(errors="replace")

    def record(self):
        """The newest record; the scenario fails without one."""
        record = self.s.newest_record()
        if record is None:
            raise Failed(f"{self.name} left no record in {self.s.records}")
        return record


def update(s, name="update"):
    """An update of the scenario's pedal port from the command line."""
    return CommandLine(s, name, ["--update", "--input", s.port, "--output", s.port])
