"""The DevTools connection's WebSocket frames against the examples of the
WebSocket protocol's own text (RFC 6455, 5.7), and a message that DevTools
sends in pieces with a ping between them."""

import io
import json
import socket
import unittest

from ..devtools import DevTools, frame, read_frame

# RFC 6455, 5.7: "Hello" as a client sends it, masked with 37 fa 21 3d, and
# as a server sends it, whole and in two pieces.
MASKED_HELLO = bytes.fromhex("818537fa213d7f9f4d5158")
HELLO = bytes.fromhex("810548656c6c6f")
HELLO_IN_PIECES = bytes.fromhex("010348656c") + bytes.fromhex("80026c6f")


def reader(data):
    stream = io.BytesIO(data)

    def read(n):
        chunk = stream.read(n)
        assert len(chunk) == n, "read past the frame"
        return chunk

    return read


class Frames(unittest.TestCase):
    def test_a_client_frame_is_the_protocols_masked_example(self):
        self.assertEqual(frame(0x1, b"Hello", mask=bytes.fromhex("37fa213d")), MASKED_HELLO)

    def test_frames_are_read_as_the_protocols_examples_say(self):
        self.assertEqual(read_frame(reader(HELLO)), (True, 0x1, b"Hello"))
        self.assertEqual(read_frame(reader(MASKED_HELLO)), (True, 0x1, b"Hello"))
        read = reader(HELLO_IN_PIECES)
        self.assertEqual([read_frame(read), read_frame(read)], [(False, 0x1, b"Hel"), (True, 0x0, b"lo")])

    def test_the_lengths_past_one_byte_and_two(self):
        # RFC 6455, 5.7: a 256-byte frame's length in two bytes (7E 01 00), a
        # 64 KiB one's in eight (7F 00 .. 01 00 00).
        for n, length in ((125, "fd"), (256, "fe0100"), (65536, "ff0000000000010000")):
            data = frame(0x2, bytes(n), mask=bytes(4))
            self.assertEqual(data[1 : 1 + len(length) // 2].hex(), length)
            self.assertEqual(read_frame(reader(data)), (True, 0x2, bytes(n)))


class Messages(unittest.TestCase):
    def test_a_message_in_pieces_with_a_ping_between_them(self):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        devtools = DevTools.__new__(DevTools)
        devtools.sock, devtools.buffer, devtools.next_id, devtools.events = ours, b"", 0, []
        text = json.dumps({"method": "Page.javascriptDialogOpening", "params": {"type": "beforeunload"}}).encode()
        theirs.sendall(bytes([0x01, 10]) + text[:10] + bytes([0x89, 2]) + b"hi"
                       + bytes([0x80, 126]) + (len(text) - 10).to_bytes(2, "big") + text[10:])
        self.assertEqual(devtools.event("Page.javascriptDialogOpening", 5), {"type": "beforeunload"})
        theirs.settimeout(5)
        pong = theirs.recv(64)
        self.assertEqual(read_frame(reader(pong)), (True, 0xA, b"hi"))
        self.assertIsNone(devtools.event("Page.javascriptDialogClosed", 0.2))


if __name__ == "__main__":
    unittest.main()
