"""The Windows zip's updater and the Windows build's MIDI probe, under Wine."""

import getpass
import os
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

from .processes import Failed


def quiet_wine_output(text):
    """A Windows console program's lines, without Wine's own about a missing
    32-bit Wine and without the carriage returns of Windows' line ends."""
    return [l for l in text.replace("\r", "").splitlines() if l and "wine32" not in l and "multiarch" not in l]


class WindowsBuild:
    """The updater of the Windows zip and the Windows build's MIDI probe,
    under Wine. Unpacked on first use into this machine's /tmp (the guest's
    memory): Wine started from the folder shared with the host overflows its
    stack in its loader. Every Wine program runs on the scenarios' display: a
    Wine session that a windowed program began without one makes no windows
    for later programs. Wine's own settings (its prefix, its quiet) go into
    the environment of the programs it runs (procs), never into the driver's."""

    EXE = "ToskelEffectorSystemUpdater.exe"

    def __init__(self, zip_path, build_dir, wine_prefix=None):
        self.zip = zip_path
        self.build = build_dir
        # The prefix to start from: WINEPREFIX when the driver was given one,
        # else the Windows build's.
        self.shared_prefix = wine_prefix
        self.dir = None
        self.prefix = None
        self.procs = None

    def prepare(self, procs, records_folder_name):
        if self.dir:
            return
        if not self.zip or not self.build:
            raise Failed("a windows- scenario needs --windows-zip and --windows-build")
        self.log = procs.log
        work = tempfile.mkdtemp(prefix="windows-updater.")
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(work)
        found = [root for root, _, files in os.walk(work) if self.EXE in files]
        if not found:
            raise Failed(f"no {self.EXE} in {self.zip}")
        self.dir = found[0]
        shutil.copy(f"{self.build}/toskel-midi-probe.exe", self.dir)
        shared = self.shared_prefix or f"{os.path.abspath(self.build)}/wine-prefix"
        if not Path(f"{shared}/system.reg").exists():
            raise Failed(f"no Wine prefix at {shared} (scripts/test-windows makes it)")
        # The build's prefix through one of this run's own: its registry
        # and its users' folders copied, the rest of its drive shared. What
        # Wine writes into the registry here (the displays and adapters it
        # finds) stays out of the build's prefix, which the host's Windows
        # tests use, and out of the next run; the updater's records (under
        # the user's AppData) stay out of another guest's run beside this one.
        prefix = tempfile.mkdtemp(prefix="wine-prefix.")
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            if Path(f"{shared}/{name}").exists():
                shutil.copy(f"{shared}/{name}", prefix)
        os.makedirs(f"{prefix}/drive_c")
        for name in os.listdir(f"{shared}/drive_c"):
            if name == "users":
                shutil.copytree(f"{shared}/drive_c/users", f"{prefix}/drive_c/users", symlinks=True)
            else:
                os.symlink(f"{shared}/drive_c/{name}", f"{prefix}/drive_c/{name}")
        os.makedirs(f"{prefix}/dosdevices")
        os.symlink("../drive_c", f"{prefix}/dosdevices/c:")
        os.symlink("/", f"{prefix}/dosdevices/z:")
        self.prefix = prefix
        self.procs = procs.with_env(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # The Windows build keeps its records under %LOCALAPPDATA%, which
        # Wine sets from its own profile whatever the environment says.
        local = f"{prefix}/drive_c/users/{getpass.getuser()}/AppData/Local"
        self.records = f"{local}/{records_folder_name}"
        # Wine hands its windows to a window manager and, on an X server with
        # none, waits 2 s for it each time it hides one: unmanaged windows, as
        # the Windows window test has them (the same setting, made once).
        if '"Managed"="N"' not in Path(f"{prefix}/user.reg").read_text(errors="replace"):
            self.procs.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                            "/f"], 300)
            self.wait_wine()
        self.log.say(f"Windows updater unpacked from {os.path.basename(self.zip)} into {self.dir}")

    def wait_wine(self, seconds=120):
        """Waits for the Wine session to end (it outlives its last program by
        a few seconds); ends it when it will not."""
        self.log.trace("wineserver -w")
        try:
            subprocess.run(["wineserver", "-w"], capture_output=True, timeout=seconds, env=self.procs.env)
        except subprocess.TimeoutExpired:
            self.log.say(f"the Wine session did not end within {seconds} s: ended")
            self.procs.run(["wineserver", "-k"], 30)

    def updater(self):
        return ["wine", f"{self.dir}/{self.EXE}"]

    def device_lists(self):
        """The lists as Windows' MIDI API gives them to the updater: the
        Windows probe's, under Wine."""
        probe = f"{self.dir}/toskel-midi-probe.exe"
        return tuple(quiet_wine_output(self.procs.run(["wine", probe, "list", kind], seconds=300))
                     for kind in ("input", "output"))
