"""The record each update leaves (update/RunRecord.h), read back: the one
reader of its lines, keyed on the markers the build wrote from the
product's own (facts.RecordFormat)."""

from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Step:
    """One "Step" line: the step and what became of it, without its time."""

    text: str
    started: bool
    ok: bool


class Record:
    def __init__(self, lines, fmt):
        self.lines = lines
        self.fmt = fmt
        self.steps = []
        self.resend_lines = []
        # Sends that never left (the page's main thread held past the send's
        # bound, or a port gone): the resend after one is the first copy of
        # its packet to reach the pedal.
        self.send_failed_lines = []
        for line in lines:
            if line.startswith(fmt.step):
                _, _, text = line[len(fmt.step) :].partition(" ")
                self.steps.append(Step(text, text.endswith(fmt.step_started), fmt.step_ok in text))
            elif line.startswith(fmt.resend):
                self.resend_lines.append(line)
            elif line.startswith(fmt.send_failed):
                self.send_failed_lines.append(line)

    @classmethod
    def newest(cls, folder, fmt):
        """The newest record in a folder (their names sort as the runs
        began), or None."""
        folder = Path(folder)
        names = sorted(p.name for p in folder.iterdir() if p.name.startswith(fmt.file_prefix)) \
            if folder.is_dir() else []
        return cls((folder / names[-1]).read_text(errors="replace").splitlines(), fmt) if names else None

    def _value(self, marker):
        return next((l[len(marker) :] for l in self.lines if l.startswith(marker)), None)

    def started_from(self, origin):
        """Whether the run was started so: "window", "command line" or "web
        page"."""
        suffix = {"window": self.fmt.from_window, "command line": self.fmt.from_command_line,
                  "web page": self.fmt.from_page}[origin]
        return any(l.startswith(self.fmt.started) and l.endswith(suffix) for l in self.lines)

    @property
    def input(self):
        return self._value(self.fmt.input)

    @property
    def output(self):
        return self._value(self.fmt.output)

    @property
    def firmware(self):
        """The firmware release the updater installs, as the record names it."""
        return self._value(self.fmt.firmware)

    @property
    def system(self):
        """The System line's words: on Linux the distribution, the kernel's
        release and the word size."""
        return self._value(self.fmt.system)

    @property
    def kernel(self):
        """The kernel's release the System line names (Linux); None without."""
        system = self.system or ""
        _, found, rest = system.partition(self.fmt.kernel)
        return rest.split(",")[0] if found else None

    @property
    def midi(self):
        """The way the run's messages took, as the MIDI line says; None where
        the record has none."""
        return self._value(self.fmt.midi)

    @property
    def identity_reply(self):
        """The pedal's identity reply as the record gives it, as bytes; None
        when the record has none."""
        value = self._value(self.fmt.identity_reply)
        return bytes.fromhex(value.split(" (")[0]) if value is not None else None

    @property
    def model_code(self):
        """The model code the identity step names, accepted or not; None when
        it names none."""
        for step in self.ended_steps():
            _, found, rest = step.text.partition(self.fmt.model_code)
            if found:
                return int(rest.split()[0], 16)
        return None

    @property
    def held_awake(self):
        """What the record says kept the machine awake during the run ("no: ..."
        when nothing did); None when it says nothing of it."""
        return self._value(self.fmt.held_awake)

    @property
    def refused_port(self):
        """The port the run could not open, as ("input" or "output", its
        name, the MIDI system's reason); None when no port was refused."""
        for kind, marker in (("input", self.fmt.open_input), ("output", self.fmt.open_output)):
            value = self._value(marker)
            if value is not None and value.startswith('"'):
                name, _, reason = value[1:].partition('": ')
                return kind, name, reason
        return None

    @property
    def resends(self):
        """The count of resends the record gives, None without one."""
        value = self._value(self.fmt.resends)
        return int(value.split()[0]) if value else None

    @property
    def failed_sends(self):
        """The count of failed sends the record gives; 0 without one (the
        line is written only when there were some)."""
        value = self._value(self.fmt.failed_sends)
        return int(value.split()[0]) if value else 0

    @property
    def ending(self):
        """The ending, as "<outcome>" or "<outcome>: <text>"; None when the
        last line is not one."""
        last = self.lines[-1] if self.lines else ""
        return last[len(self.fmt.ending) :] if last.startswith(self.fmt.ending) else None

    def ended_steps(self):
        return [s for s in self.steps if not s.started]

    @property
    def code_packets(self):
        """Its Code packets line: the packets' size and why; None without one."""
        return next((l for l in self.lines if l.startswith(self.fmt.code_packets)), None)

    def tail(self):
        """Its last three lines, the resends, the round trip and the ending."""
        return "; ".join(self.lines[-3:])
