"""The product's facts as the build wrote them (product-facts.json at the top
of the build folder, from firmware/ProductSettings.h, firmware/ImageTexts.h,
ui/PanelLayout.h, update/StepResults.h and update/RunRecordFormat.h by
tools/ProductFacts.cpp): the window's title, the firmware it installs, the
texts of its boxes, the panel's controls, the flash map, the packets of a
whole update and the record's format. Nothing of these is written here by hand, so that a control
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
class ImageBoxes:
    """The boxes of one image that did not load."""

    image: str
    missing: str
    read_failed: str
    invalid: str


@dataclass(frozen=True)
class StepBoxes:
    """The boxes of one step of a run that did not succeed."""

    step: str
    time_out: str
    refused: str
    not_in_version_up_mode: str


@dataclass(frozen=True)
class Boxes:
    """Every text a box of the updater shows, and the error boxes' title."""

    error_title: str
    completed: str
    images_not_loaded: str
    open_input: str
    open_output: str
    transfer_error: str
    images: tuple
    steps: tuple
    all: tuple

    def step(self, name):
        """The boxes of a step by its name: "identity", "version_up",
        "erase", "code_packet", "processed"."""
        return next(s for s in self.steps if s.step == name)

    def image(self, name):
        """The boxes of an image by its resource name: "BOOT", "FS", "MAIN"."""
        return next(i for i in self.images if i.image == name)

    def error_line(self, text):
        """An error box as the command line writes it on stderr."""
        return f"{self.error_title}: {text}"

    @classmethod
    def from_json(cls, data):
        data = dict(data)
        data["images"] = tuple(ImageBoxes(**i) for i in data["images"])
        data["steps"] = tuple(StepBoxes(**s) for s in data["steps"])
        data["all"] = tuple(data["all"])
        return cls(**data)


@dataclass(frozen=True)
class Outcomes:
    """How a run ended, as the record's Ending line names it."""

    completed: str
    image_failure: str
    no_answer: str
    refused: str
    transfer_error: str
    interrupted: str
    not_ended: str


@dataclass(frozen=True)
class RecordFormat:
    """The markers of a run record's lines and its files' names."""

    file_prefix: str
    file_suffix: str
    linux_folder: str
    windows_folder: str
    title_end: str
    firmware: str
    system: str
    kernel: str
    started: str
    from_window: str
    from_command_line: str
    from_page: str
    input: str
    output: str
    midi: str
    image: str
    open_input: str
    open_output: str
    step: str
    step_started: str
    step_ok: str
    model_code: str
    model_not_accepted: str
    identity_reply: str
    held_awake: str
    held_awake_not: str
    code_packets: str
    resend: str
    send_failed: str
    resends: str
    failed_sends: str
    longest_round_trip: str
    ending: str
    outcomes: Outcomes

    def ending_of(self, outcome, text=None):
        """An Ending line's words after its marker: "<outcome>" or
        "<outcome>: <box text>"."""
        name = getattr(self.outcomes, outcome)
        return f"{name}: {text}" if text else name

    @classmethod
    def from_json(cls, data):
        data = dict(data)
        data["outcomes"] = Outcomes(**data["outcomes"])
        return cls(**data)


@dataclass(frozen=True)
class Facts:
    window_title: str
    firmware: str
    boxes: Boxes
    panel: Panel
    packet_size: int
    code_packets: int
    # The page's in a browser whose output delivers at most 4,096 bytes
    # whole, as the guest's Chromium over ALSA does: shorter packets.
    browser_code_packets: int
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
            return cls(window_title=data["window_title"], firmware=data["firmware"],
                       boxes=Boxes.from_json(data["boxes"]), panel=Panel(**panel), packet_size=data["packet_size"],
                       code_packets=data["code_packets"], browser_code_packets=data["browser_code_packets"],
                       flash=tuple(FlashRegion(r["image"], r["address"], r["size"]) for r in data["flash"]),
                       record=RecordFormat.from_json(data["record"]))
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
