"""The X protocol spoken directly, for what xdotool cannot tell.

    python3 -m guest.x_client paints DISPLAY WINDOW SECONDS     (from scripts/)

prints "paints N in S s (R per second)": each paint that a client puts into
the window (a blit of the area it repainted) is one damage report of the
X server's DAMAGE extension, a group of raw rectangles. click() presses and
releases the pointer's first button through the XTEST extension and returns
once the server has handled both, so that a time measured from there is the
updater's alone (an xdotool process takes up to a second to start and to end
in a busy guest). Needs nothing but Python's standard library, and a server
that takes local clients without a cookie (the guest's Xvfb).
"""

import os
import select
import socket
import struct
import sys
import time


class XConnection:
    def __init__(self, display):
        number = int(display.lstrip(":").split(".")[0])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"/tmp/.X11-unix/X{number}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self.read(8)
        body = self.read(struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise RuntimeError(f"the X server refused the connection: {body[:head[1]]!r}")
        self.id_base, self.id_mask = struct.unpack_from("<II", body, 4)
        self.next_id = 1
        self.events = []

    def close(self):
        self.sock.close()

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return data

    def new_id(self):
        xid = self.id_base | (self.next_id & self.id_mask)
        self.next_id += 1
        return xid

    def packet(self):
        """The next reply, error or event (32 bytes, more for a long reply)."""
        data = self.read(32)
        if data[0] == 1:
            data += self.read(struct.unpack_from("<I", data, 4)[0] * 4)
        return data

    def reply(self):
        while True:
            data = self.packet()
            if data[0] == 0:
                raise RuntimeError(f"X error {data[1]} for request {data[10]}.{struct.unpack_from('<H', data, 8)[0]}")
            if data[0] == 1:
                return data
            self.events.append(data)

    def query_extension(self, name):
        name = name.encode()
        pad = b"\0" * (-len(name) % 4)
        self.sock.sendall(struct.pack("<BxHHxx", 98, 2 + (len(name) + len(pad)) // 4, len(name)) + name + pad)
        data = self.reply()
        if not data[8]:
            raise RuntimeError(f"the X server has no {name.decode()} extension")
        return data[9], data[10]  # major opcode, first event

    def round_trip(self):
        """GetInputFocus: once its reply is here, the server has handled every
        request sent before it."""
        self.sock.sendall(struct.pack("<BxHxxxx", 43, 1))
        self.reply()


def click(display):
    """The first button pressed and released where the pointer is; returns
    the monotonic time at which the server had handled both."""
    x = XConnection(display)
    try:
        opcode, _ = x.query_extension("XTEST")
        for event_type in (4, 5):  # ButtonPress, ButtonRelease
            # FakeInput: type, detail (button 1), time 0 (now), root None,
            # x, y (unused for a button), device 0.
            x.sock.sendall(struct.pack("<BBHBBxxIIxxxxxxxxhhxxxxxxxB", opcode, 2, 9, event_type, 1, 0, 0, 0, 0, 0))
        x.round_trip()
        return time.monotonic()
    finally:
        x.close()


def count_paints(display, window, seconds):
    """The damage reports of one window over the next seconds."""
    x = XConnection(display)
    try:
        opcode, first_event = x.query_extension("DAMAGE")
        x.sock.sendall(struct.pack("<BBHII", opcode, 0, 3, 1, 1))  # DamageQueryVersion 1.1
        x.reply()
        raw_rectangles = 0
        # DamageCreate; the round trip after it reports a bad window at once.
        x.sock.sendall(struct.pack("<BBHIIB3x", opcode, 1, 4, x.new_id(), int(str(window), 0), raw_rectangles))
        x.round_trip()

        paints = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not select.select([x.sock], [], [], 0.2)[0]:
                continue
            event = x.packet()
            # The last rectangle of one report has the "more" bit clear.
            if event[0] & 0x7F == first_event and not event[1] & 0x80:
                paints += 1
        return paints
    finally:
        x.close()


def thread_cpu_seconds(pid, tid):
    """User and system CPU time of one thread so far."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def processor_ticks():
    """The machine's idle ticks (idle and waiting for I/O) and all its ticks
    so far, over every processor."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:8]]
    return fields[3] + fields[4], sum(fields)


def window_load(display, window, pid, seconds):
    """Over the same seconds: the paints a second that reach the window, the
    share of a core that the process's message thread (its first) used, and
    the share of the time the machine's processors were idle."""
    t0, cpu0, (idle0, all0) = time.monotonic(), thread_cpu_seconds(pid, pid), processor_ticks()
    paints = count_paints(display, window, seconds)
    cpu, wall = thread_cpu_seconds(pid, pid) - cpu0, time.monotonic() - t0
    idle1, all1 = processor_ticks()
    return paints / wall, cpu / wall, (idle1 - idle0) / max(1, all1 - all0)


def main(argv):
    if len(argv) != 5 or argv[1] != "paints":
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    display, window, seconds = argv[2], argv[3], float(argv[4])
    paints = count_paints(display, window, seconds)
    print(f"paints {paints} in {seconds:g} s ({paints / seconds:.1f} per second)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
