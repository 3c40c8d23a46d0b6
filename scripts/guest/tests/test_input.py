"""The rule for sending a click again, and the choice of a new window."""

import contextlib
import io
import unittest

from ..display import XInput, new_window
from ..log import Log
from ..processes import Failed


class SendingOnce(unittest.TestCase):
    """A click or key is sent again only when xdotool failed, so that it never
    reached the updater; a hung xdotool may have sent it, so it fails."""

    def send(self, statuses, action="click"):
        """Sends one action with xdotool's exit statuses scripted in order
        (None: it outlasted its bound); what was sent and what was said."""
        calls = []

        def tool(args):
            calls.append(args)
            return statuses[len(calls) - 1], "X Error of failed request"

        xinput = XInput(tool, Log())
        said = io.StringIO()
        error = None
        with contextlib.redirect_stdout(said):
            try:
                if action == "click":
                    xinput.click("click on \"Exit\"", 7, 450, 182)
                else:
                    xinput.key("Return on the box", "Return")
            except Failed as e:
                error = str(e)
        return xinput, calls, said.getvalue(), error

    def test_repeats(self):
        # (xdotool's statuses, action, clicks/keys sent, repeats, fails)
        cases = [
            ([0], "key", 1, 0, False),
            ([1, 0], "key", 2, 1, False),
            ([None], "key", 1, 0, True),
            ([1, None], "key", 2, 1, True),
            ([1, 1, 1], "key", 3, 2, True),
            # A failed pointer move before the click is sent again and is not a click.
            ([0, 0], "click", 1, 0, False),
            ([1, 0, 0], "click", 1, 0, False),
            ([0, 1, 0], "click", 2, 1, False),
        ]
        for statuses, action, sent, repeats, fails in cases:
            with self.subTest(statuses=statuses, action=action):
                xinput, calls, said, error = self.send(statuses, action)
                self.assertEqual(len(calls), len(statuses))
                self.assertEqual((xinput.actions, xinput.sent, xinput.repeats), (1, sent, repeats))
                # Every failure but a last one is followed by a repeat, and each is said.
                self.assertEqual(said.count("sent again"), statuses[:-1].count(1))
                self.assertEqual(error is not None, fails)
        self.assertIn("unknown", self.send([None])[3])

    def test_summary_counts_actions_across_calls(self):
        xinput, _, _, _ = self.send([0, 1, 0])
        self.assertEqual(xinput.summary(), "2 clicks/keys for 1 actions, 1 sent again after xdotool failed")
        xinput.reset()
        self.assertEqual(xinput.summary(), "0 clicks/keys for 0 actions")


class NewWindow(unittest.TestCase):
    def test_a_window_from_before_the_start_is_never_taken(self):
        self.assertEqual(new_window({10, 20}, [10, 20, 30]), 30)
        self.assertEqual(new_window({10, 20}, [20, 41, 10, 42]), 42)
        self.assertIsNone(new_window({10, 20}, [10, 20]))
        self.assertIsNone(new_window(set(), []))


if __name__ == "__main__":
    unittest.main()
