"""web/page/isolation.js and its worker in headless Chromium, no MIDI needed:
the fixture page beside this file, with the two files copied in, served by
scripts/serve-web, mostly without the isolation headers.

Each case has a server of its own on a free port, so a case's origin starts
with no service worker and an empty sessionStorage. A page's loads are
counted twice: the server's log of the page's requests, which a reload loop
would fill whatever the page believes, and the page's own note of whether
each load was isolated.

Run by tests/web/run-isolation-test, or `/usr/bin/python3 THIS -v` with
Debian's chromium, chromium-driver and python3-selenium.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
SERVE_WEB = ROOT / "scripts" / "serve-web"
PAGE = ROOT / "web" / "page"
# A name that is not loopback to the browser, mapped to loopback: a page
# there is no secure context and gets no service workers, as a page served
# over plain http from another computer.
PLAIN_HOST = "isolation.test"
# Long enough for any reload a page would start; a loop would reload within
# milliseconds.
QUIET_SECONDS = 1.5
OUTCOME_SECONDS = 30


class Server:
    """scripts/serve-web over a folder of its own, logging to a file."""

    def __init__(self, case, *, worker=True, isolated=False):
        self.folder = Path(tempfile.mkdtemp(prefix=f"isolation-{case}."))
        for name in ("index.html", "fixture.js", "thread.js"):
            shutil.copy(HERE / name, self.folder)
        shutil.copy(PAGE / "isolation.js", self.folder)
        if worker:
            shutil.copy(PAGE / "isolation-worker.js", self.folder)
        # The smallest module there is: its magic and version.
        (self.folder / "empty.wasm").write_bytes(b"\0asm\x01\0\0\0")
        self.log = self.folder.with_suffix(".log")
        self.log_file = open(self.log, "w")
        self.process = subprocess.Popen(
            [sys.executable, str(SERVE_WEB), str(self.folder), "--port", "0",
             *(() if isolated else ("--no-isolation",))],
            stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        line = []
        reader = threading.Thread(target=lambda: line.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(20)
        m = re.search(r"at http://127\.0\.0\.1:(\d+)/", line[0] if line else "")
        if not m:
            self.close()
            raise AssertionError(f"serve-web named no address within 20 s: {line}")
        self.port = int(m.group(1))

    def page_requests(self):
        return len(re.findall(r'"GET /index\.html ', self.log.read_text()))

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        self.log_file.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        self.log.unlink(missing_ok=True)


class Isolation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        chromium = os.environ.get("TOSKEL_CHROMIUM") or shutil.which("chromium")
        chromedriver = os.environ.get("TOSKEL_CHROMEDRIVER") or shutil.which("chromedriver")
        if not chromium or not chromedriver:
            raise unittest.SkipTest("no chromium or chromedriver (tests/web/run-isolation-test installs them)")
        cls.profile = tempfile.mkdtemp(prefix="isolation-profile.")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-quic",
                     f"--user-data-dir={cls.profile}", f"--host-resolver-rules=MAP {PLAIN_HOST} 127.0.0.1"):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            # Chromium refuses to start as root with its sandbox.
            options.add_argument("--no-sandbox")
        started = time.monotonic()
        cls.driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        cls.driver.set_script_timeout(OUTCOME_SECONDS)
        print(f"\nchromium started in {time.monotonic() - started:.1f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, server, host="127.0.0.1"):
        """The page's outcome (window.fixture) once it has one and has stayed
        on it a while, and how many times the server was asked for it."""
        from selenium.common.exceptions import WebDriverException

        self.driver.get(f"http://{host}:{server.port}/index.html")
        deadline = time.monotonic() + OUTCOME_SECONDS
        outcome = None
        while outcome is None:
            # A page that reloads more than twice will not stop.
            if server.page_requests() > 2 or time.monotonic() > deadline:
                self.fail(f"no outcome after {server.page_requests()} loads of the page")
            try:
                outcome = self.driver.execute_script("return window.fixture || null")
            except WebDriverException:
                pass  # the page is between its loads
            time.sleep(0.1)
        time.sleep(QUIET_SECONDS)
        still = self.driver.execute_script("return window.fixture || null")
        self.assertEqual(still, outcome, "the page loaded again after its outcome")
        return outcome, server.page_requests()

    def case(self, name, **server_options):
        server = Server(name, **server_options)
        self.addCleanup(server.close)
        return server

    def assertPlainlyNotIsolated(self, outcome):
        self.assertFalse(outcome["isolated"])
        self.assertIn("This page is not cross-origin isolated", outcome["text"])
        self.assertIn("Cross-Origin-Embedder-Policy: require-corp", outcome["text"])

    def test_headerless_host_isolated_after_one_reload(self):
        outcome, requests = self.open(self.case("worker"))
        self.assertEqual((outcome["loads"], requests), ([False, True], 2))
        self.assertTrue(outcome["isolated"] and outcome["controlled"], outcome)
        # What the engine needs: threads that share memory, and its .wasm
        # streamed with its type, through the worker's responses.
        self.assertEqual((outcome["sharedArrayBuffer"], outcome.get("fromThread"), outcome.get("wasmStreamed")),
                         (True, 42, True), outcome)

    def test_host_with_headers_needs_no_worker(self):
        outcome, requests = self.open(self.case("headers", isolated=True))
        self.assertEqual((outcome["loads"], requests, outcome["isolated"]), ([True], 1, True))
        self.assertFalse(outcome["registered"], "a worker was registered on a host that sends the headers")

    def test_worker_missing_no_reload(self):
        outcome, requests = self.open(self.case("missing", worker=False))
        self.assertEqual((outcome["loads"], requests), ([False], 1))
        self.assertPlainlyNotIsolated(outcome)
        self.assertIn("isolation worker could not start", outcome["text"])

    def test_no_service_workers_no_reload(self):
        outcome, requests = self.open(self.case("plain"), host=PLAIN_HOST)
        self.assertEqual((outcome["loads"], requests), ([False], 1))
        self.assertPlainlyNotIsolated(outcome)
        self.assertIn("no service workers", outcome["text"])

    def test_worker_bypassed_reloads_only_once(self):
        # The worker registers and takes over, but the browser sends the
        # page's requests past it, so no load is ever isolated: the one
        # reload must be the last.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": True})
        self.addCleanup(self.driver.execute_cdp_cmd, "Network.setBypassServiceWorker", {"bypass": False})
        outcome, requests = self.open(self.case("bypassed"))
        self.assertEqual((outcome["loads"], requests), ([False, False], 2))
        self.assertPlainlyNotIsolated(outcome)
        self.assertIn("reloaded once", outcome["text"])


if __name__ == "__main__":
    unittest.main()
