#!/usr/bin/python3
"""Counts the paints that reach one X window, as the X server sees them.

    x_damage.py DISPLAY WINDOW SECONDS

prints "paints N in S s (R per second)". Each paint that a client puts into
the window (a blit of the area it repainted) is one damage report of the
X server's DAMAGE extension: a group of raw rectangles. Speaks the X protocol
itself over the server's local socket, so it needs nothing but Python's
standard library, and a server that takes local clients without a cookie
(the guest's Xvfb).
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


def count_paints(display, window, seconds):
    x = XConnection(display)
    opcode, first_event = x.query_extension("DAMAGE")
    x.sock.sendall(struct.pack("<BBHII", opcode, 0, 3, 1, 1))  # DamageQueryVersion 1.1
    x.reply()
    damage = x.new_id()
    raw_rectangles = 0
    x.sock.sendall(struct.pack("<BBHIIB3x", opcode, 1, 4, damage, int(window, 0), raw_rectangles))  # DamageCreate
    x.sock.sendall(struct.pack("<BxHxxxx", 43, 1))  # GetInputFocus: a round trip that reports an error at once
    x.reply()

    paints = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not select.select([x.sock], [], [], 0.2)[0]:
            continue
        event = x.packet()
        # The last rectangle of one report has the "more" bit clear.
        if event[0] & 0x7F == first_event and not event[1] & 0x80:
            paints += 1
    x.sock.close()
    return paints


def thread_cpu_seconds(pid, tid):
    """User and system CPU time of one thread so far."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window_load(display, window, pid, seconds):
    """Over the same seconds: the paints that reach the window and the share
    of a core that the process's message thread (its first) used."""
    t0, cpu0 = time.monotonic(), thread_cpu_seconds(pid, pid)
    paints = count_paints(display, window, seconds)
    cpu, wall = thread_cpu_seconds(pid, pid) - cpu0, time.monotonic() - t0
    return paints / wall, cpu / wall


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    display, window, seconds = argv[1], argv[2], float(argv[3])
    paints = count_paints(display, window, seconds)
    print(f"paints {paints} in {seconds:g} s ({paints / seconds:.1f} per second)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
