"""What a run says and its trace."""

import time


class Log:
    """What a run says on standard output, indented under its scenario's
    heading, and its trace: every step with its time, in OUT_DIR/trace.log
    when the run has one."""

    def __init__(self, trace_path=None):
        self._trace = open(trace_path, "a") if trace_path else None

    def trace(self, text):
        if self._trace:
            self._trace.write(f"{time.monotonic():.3f} {text}\n")
            self._trace.flush()

    def say(self, text):
        print(f"  {text}", flush=True)
        self.trace(f"say: {text}")

    def heading(self, text):
        """A line of the run's own, not indented: a scenario's start and end."""
        print(text, flush=True)

    def close(self):
        if self._trace:
            self._trace.close()
            self._trace = None
