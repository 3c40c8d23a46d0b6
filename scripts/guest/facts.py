"""The product's facts as the build wrote them (product-facts.json at the top
of the build folder, from firmware/ProductSettings.h, ui/PanelLayout.h and
update/RunRecordFormat.h by tools/ProductFacts.cpp): the window's title, the
panel's controls, the flash map, the packets of a whole update and the
record's format. Nothing of these is written here by hand, so that a control
moved or a region resized in the product moves the driver with it."""

import json
from dataclasses import dataclass
from pathlib import Path

FILE_NAME = "product-facts.json"


class FactsError(RuntimeError):
    """No facts, or facts of another shape: a build older than this driver."""


@dataclass(frozen=True)
class Bounds:
    x: int
    y: int
    width: int
    height: int

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


@dataclass(frozen=True)
class Panel:
    """The panel's controls, in panel coordinates, and where the driver
    clicks and looks in them."""

    width: int
    height: int
    input_list: Bounds
    output_list: Bounds
    rescan_button: Bounds
    progress_counter: Bounds
    progress_bar: Bounds
    execute_button: Bounds
    exit_button: Bounds

    def samples(self):
        """One pixel of each control whose look tells enabled from disabled:
        a button's face just inside its top left corner, a list's arrow near
        its right end."""
        def face(b):
            return b.x + 3, b.y + 3

        def arrow(b):
            return b.x + b.width - 6, b.centre[1]

        return {"exec": face(self.execute_button), "exit": face(self.exit_button),
                "rescan": face(self.rescan_button), "in": arrow(self.input_list), "out": arrow(self.output_list)}

    def bar_row(self):
        """(x, y, width) of the row inside the bar's lozenge that the fill is
        read from: clear of its rounded ends and its outline."""
        b = self.progress_bar
        return b.x + 2, b.y + 6, b.width - 4


@dataclass(frozen=True)
class FlashRegion:
    image: str
    address: int
    size: int


@dataclass(frozen=True)
class RecordFormat:
    """The markers of a run record's lines and its files' names."""

    file_prefix: str
    file_suffix: str
    linux_folder: str
    windows_folder: str
    started: str
    from_window: str
    from_command_line: str
    input: str
    output: str
    open_input: str
    open_output: str
    step: str
    step_started: str
    step_ok: str
    held_awake: str
    held_awake_not: str
    resend: str
    resends: str
    ending: str


@dataclass(frozen=True)
class Facts:
    window_title: str
    panel: Panel
    packet_size: int
    code_packets: int
    flash: tuple
    record: RecordFormat

    @property
    def code_packet_min_bytes(self):
        """A code packet is a SysEx message of about a packet's size; every
        other message the updater sends is short."""
        return self.packet_size // 4

    @classmethod
    def from_json(cls, data):
        try:
            panel = dict(data["panel"])
            for name, value in panel.items():
                if name not in ("width", "height"):
                    panel[name] = Bounds(*value)
            return cls(window_title=data["window_title"], panel=Panel(**panel), packet_size=data["packet_size"],
                       code_packets=data["code_packets"],
                       flash=tuple(FlashRegion(r["image"], r["address"], r["size"]) for r in data["flash"]),
                       record=RecordFormat(**data["record"]))
        except (KeyError, TypeError) as e:
            raise FactsError(f"the product's facts are not of the shape this driver reads ({type(e).__name__}: {e})")

    @classmethod
    def load(cls, build):
        path = Path(build) / FILE_NAME
        try:
            data = json.loads(path.read_text())
        except (OSError, ValueError) as e:
            raise FactsError(f"no product facts in {path} ({e}); building the updater writes them")
        return cls.from_json(data)
