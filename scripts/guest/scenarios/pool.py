"""The kernel's input pool of a sequencer port against long messages."""

import re
import time
from pathlib import Path

from ..session import SEQ_PORT


def scenario_pool(s):
    """4,700-byte messages back to back to a reader that lags, with the
    kernel's default input pool (200 cells) and with the pedal's."""
    for cells in (200, 2000):
        pedal = s.new_pedal(["--input-pool", str(cells), "--read-delay-ms", "300"])
        s.env.procs.run([s.env.probe, "burst", SEQ_PORT, "4", "4700"], seconds=60)
        time.sleep(1.5)
        pedal.stop()
        m = re.search(r"received (\d+) messages.*largest (\d+) bytes.*input pool (\d+) cells", pedal.summary())
        got = m.group(1) if m else "?"
        s.say(f"input pool of {m.group(3) if m else '?'} cells, reader 300 ms late: {got} of 4 messages of 4,700 bytes"
              f" arrived, largest {m.group(2) if m else '?'} bytes")
        Path(f"{s.dir}/pedal.log").replace(f"{s.dir}/pedal-{cells}.log")
        if cells == 2000 and got != "4":
            s.checks.fail("our input pool lost messages")
