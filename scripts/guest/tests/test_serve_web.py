"""scripts/serve-web as a browser meets it: without the two isolation headers
the engine's threads never start, and a .wasm of the wrong type is refused
by streaming compilation, so each response is checked for both."""

import re
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
from pathlib import Path

SERVE_WEB = Path(__file__).resolve().parents[2] / "serve-web"
ISOLATION = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
FILES = {
    "index.html": (b"<!doctype html><title>page</title>", "text/html; charset=utf-8"),
    "engine.wasm": (b"\x00asm\x01\x00\x00\x00", "application/wasm"),
    "engine.js": (b"var engine;", "text/javascript"),
    "sub/page.mjs": (b"export const a = 1;", "text/javascript"),
    "firmware.bin": (bytes(range(256)), "application/octet-stream"),
}


def start(folder, *options):
    """serve-web on a free port, and its address once it says it."""
    process = subprocess.Popen([sys.executable, str(SERVE_WEB), folder, "--port", "0", *options],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = []
    reader = threading.Thread(target=lambda: line.append(process.stdout.readline()), daemon=True)
    reader.start()
    reader.join(20)
    m = re.search(r"at (http://127\.0\.0\.1:\d+/)", line[0] if line else "")
    if not m:
        process.kill()
        process.wait()
        raise AssertionError(f"serve-web did not name its address within 20 s: {line}")
    return process, m.group(1)


def fetch(url):
    """(status, headers, body), error responses included."""
    try:
        with urllib.request.urlopen(url, timeout=20) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class ServeWeb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for name, (body, _) in FILES.items():
            Path(cls.folder.name, name).parent.mkdir(parents=True, exist_ok=True)
            Path(cls.folder.name, name).write_bytes(body)
        cls.servers = {}
        for kind, options in (("isolated", ()), ("plain", ("--no-isolation",))):
            process, url = start(cls.folder.name, *options)
            cls.servers[kind] = (process, url)

    @classmethod
    def tearDownClass(cls):
        for process, _ in cls.servers.values():
            process.terminate()
            process.wait(10)
        cls.folder.cleanup()

    def test_files_with_their_types_and_the_isolation_headers(self):
        _, url = self.servers["isolated"]
        for name, (body, mime) in FILES.items():
            with self.subTest(name):
                status, headers, got = fetch(url + name)
                self.assertEqual((status, got), (200, body))
                self.assertEqual(headers["Content-Type"], mime)
                for header, value in ISOLATION.items():
                    self.assertEqual(headers[header], value)

    def test_a_missing_file_is_isolated_too(self):
        _, url = self.servers["isolated"]
        status, headers, _ = fetch(url + "no-such.wasm")
        self.assertEqual(status, 404)
        self.assertEqual({h: headers[h] for h in ISOLATION}, ISOLATION)

    def test_no_isolation_leaves_the_headers_out_and_keeps_the_types(self):
        _, url = self.servers["plain"]
        status, headers, got = fetch(url + "engine.wasm")
        self.assertEqual((status, got, headers["Content-Type"]), (200, FILES["engine.wasm"][0], "application/wasm"))
        self.assertEqual([h for h in ISOLATION if h in headers], [])

    def test_nothing_outside_the_folder(self):
        _, url = self.servers["isolated"]
        status, _, body = fetch(url + "../../../../../etc/passwd")
        self.assertNotIn(b"root:", body)
        self.assertEqual(status, 404)


if __name__ == "__main__":
    unittest.main()
