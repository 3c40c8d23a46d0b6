"""The product's facts read from the build's file, and where the driver
clicks and looks on the panel they describe."""

import copy
import json
import os
import tempfile
import unittest
from pathlib import Path

from ..facts import Facts, FactsError
from .fixtures import FACTS, FACTS_JSON


class Panel(unittest.TestCase):
    def test_points_on_the_product_panel(self):
        # The points the driver was proven with in the guest on this layout:
        # a point moved by a pixel can land on a control's edge or outline,
        # whose look does not change when it is disabled.
        panel = FACTS.panel
        cases = [
            ("execute", panel.execute_button.centre, (390, 182)),
            ("exit", panel.exit_button.centre, (450, 182)),
            ("input list", panel.input_list.centre, (298, 27)),
            ("output list", panel.output_list.centre, (298, 57)),
            ("bar row", panel.bar_row(), (32, 136, 446)),
        ] + [(f"sample {k}", panel.samples()[k], v) for k, v in
             {"exec": (368, 173), "exit": (428, 173), "rescan": (359, 78), "in": (470, 27), "out": (470, 57)}.items()]
        for name, got, expected in cases:
            with self.subTest(name):
                self.assertEqual(got, expected)

    def test_points_follow_a_moved_control(self):
        moved = copy.deepcopy(FACTS_JSON)
        moved["panel"]["execute_button"] = [200, 100, 60, 30]
        panel = Facts.from_json(moved).panel
        self.assertEqual(panel.execute_button.centre, (230, 115))
        self.assertEqual(panel.samples()["exec"], (203, 103))


class BoxTexts(unittest.TestCase):
    def test_by_step_and_image_and_as_stderr_writes_them(self):
        boxes = FACTS.boxes
        self.assertEqual(boxes.step("identity").refused, "Illegal device connected.")
        self.assertEqual(boxes.step("version_up").not_in_version_up_mode, "Please set the Version-up mode.")
        self.assertEqual(boxes.step("processed").time_out, "Time out error(5)")
        self.assertEqual(boxes.image("BOOT").missing, "Boot file doesn't exist.")
        self.assertEqual(boxes.error_line(boxes.open_output), "ERROR: Can't open MIDI Out device.")


# The build folder the README's commands use, or the one named.
BUILD = Path(os.environ.get("UPDATER_BUILD_DIR", Path(__file__).resolve().parents[3] / "build"))


class TheBuildsOwn(unittest.TestCase):
    @unittest.skipUnless((BUILD / "product-facts.json").exists(), f"no product-facts.json in {BUILD}")
    def test_the_facts_the_build_wrote_are_of_the_shape_read_here(self):
        facts = Facts.load(BUILD)
        self.assertEqual(facts.record, FACTS.record)
        self.assertEqual(facts.boxes.steps, FACTS.boxes.steps)
        self.assertEqual(facts.boxes.images, FACTS.boxes.images)
        self.assertEqual(facts.boxes.error_title, FACTS.boxes.error_title)
        self.assertIn(facts.boxes.completed, facts.boxes.all)
        # Each text once.
        self.assertEqual(len(set(facts.boxes.all)), len(facts.boxes.all))


class Loading(unittest.TestCase):
    def test_read_from_the_build_folder(self):
        with tempfile.TemporaryDirectory() as build:
            Path(build, "product-facts.json").write_text(json.dumps(FACTS_JSON))
            facts = Facts.load(build)
        self.assertEqual(facts, FACTS)
        self.assertEqual([r.image for r in facts.flash], ["BOOT.BIN", "MAIN.BIN", "FS.BIN"])
        self.assertEqual(facts.code_packet_min_bytes, 1024)

    def test_a_build_without_them_or_of_another_shape(self):
        lacking = copy.deepcopy(FACTS_JSON)
        del lacking["record"]["ending"]
        unknown = copy.deepcopy(FACTS_JSON)
        unknown["panel"]["volume_knob"] = [0, 0, 1, 1]
        cases = [("no file", None, "no product facts"), ("not JSON", "{", "no product facts"),
                 ("a marker missing", json.dumps(lacking), "not of the shape"),
                 ("a control unknown", json.dumps(unknown), "not of the shape")]
        for name, text, said in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                if text is not None:
                    Path(build, "product-facts.json").write_text(text)
                with self.assertRaises(FactsError) as raised:
                    Facts.load(build)
                self.assertIn(said, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
