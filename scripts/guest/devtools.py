"""A DevTools connection of the scenario's own to one page of the run's
Chromium, beside chromedriver's: Python 3's standard library only (a
WebSocket client of its own, enough for DevTools' text messages).

chromedriver accepts every "Leave site?" question (a beforeunload dialog) as
soon as it handles its next command, as WebDriver prescribes, so that while
the question stays open no WebDriver command may be sent: this connection
sees it open (Page.javascriptDialogOpening), answers it
(Page.handleJavaScriptDialog) and sees it close, as a person's "Cancel"."""

import base64
import json
import os
import socket
import struct
import time
import urllib.parse
import urllib.request

from .processes import Failed

TEXT, CLOSE, PING, PONG = 0x1, 0x8, 0x9, 0xA


def frame(opcode, payload, mask=None):
    """One final client frame: masked, as a client's must be."""
    mask = os.urandom(4) if mask is None else mask
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 1 << 16:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def read_frame(read):
    """One frame from read(n) (exactly n bytes): (final, opcode, payload),
    unmasked when the sender masked it."""
    first, second = read(2)
    n = second & 0x7F
    if n == 126:
        n = struct.unpack("!H", read(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read(8))[0]
    mask = read(4) if second & 0x80 else None
    payload = read(n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bool(first & 0x80), first & 0x0F, payload


class DevTools:
    """A WebSocket to a page target; each answer and event as DevTools sends
    it, the events kept in order until taken."""

    def __init__(self, ws_url, seconds=60):
        url = urllib.parse.urlsplit(ws_url)
        self.sock = socket.create_connection((url.hostname, url.port), timeout=seconds)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {url.path} HTTP/1.1\r\nHost: {url.netloc}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.received()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise Failed(f"DevTools refused the connection: {head.decode(errors='replace').splitlines()[0]}")
        self.next_id = 0
        self.events = []

    @classmethod
    def page(cls, debugger_address, url):
        """The connection to the page at that address (its target found in
        the browser's list)."""
        with urllib.request.urlopen(f"http://{debugger_address}/json/list", timeout=60) as r:
            targets = json.load(r)
        pages = [t for t in targets if t.get("type") == "page" and t.get("url", "").startswith(url)]
        if not pages:
            raise Failed(f"no page at {url} among DevTools' targets: {[t.get('url') for t in targets]}")
        return cls(pages[0]["webSocketDebuggerUrl"])

    def received(self):
        data = self.sock.recv(65536)
        if not data:
            raise Failed("DevTools closed the connection")
        return data

    def read(self, n):
        while len(self.buffer) < n:
            self.buffer += self.received()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def message(self, deadline):
        """The next whole text message, parsed; a ping answered on the way."""
        parts = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            self.sock.settimeout(left)
            final, opcode, payload = read_frame(self.read)
            if opcode == PING:
                self.sock.sendall(frame(PONG, payload))
            elif opcode == CLOSE:
                raise Failed("DevTools closed the connection")
            elif opcode != PONG:
                parts.append(payload)
                if final:
                    return json.loads(b"".join(parts))

    def send(self, method, params=None, seconds=60):
        """A command's result; DevTools' error as a Failed."""
        self.next_id += 1
        ident = self.next_id
        self.sock.sendall(frame(TEXT, json.dumps({"id": ident, "method": method, "params": params or {}}).encode()))
        deadline = time.monotonic() + seconds
        while True:
            try:
                m = self.message(deadline)
            except (TimeoutError, socket.timeout):
                raise Failed(f"DevTools did not answer {method} within {seconds} s")
            if m.get("id") == ident:
                if "error" in m:
                    raise Failed(f"DevTools' {method}: {m['error'].get('message')}")
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def event(self, method, seconds):
        """The first event of that name, taken with those before it; None
        when none comes within the bound."""
        deadline = time.monotonic() + seconds
        while True:
            for i, m in enumerate(self.events):
                if m["method"] == method:
                    del self.events[: i + 1]
                    return m.get("params", {})
            try:
                m = self.message(deadline)
            except (TimeoutError, socket.timeout):
                return None
            if "method" in m:
                self.events.append(m)

    def close(self):
        try:
            self.sock.sendall(frame(CLOSE, b""))
        except OSError:
            pass
        self.sock.close()
