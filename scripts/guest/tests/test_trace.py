import unittest

from guest import trace

MAIN = (1, 10)


def x(name, ts, dur, tid=10, **data):
    return {"ph": "X", "pid": 1, "tid": tid, "name": name, "ts": ts, "dur": dur, "args": {"data": data}}


# Two tasks on the page's main thread, a third on another thread; the
# first task's function inside an event inside it, the second a frame.
EVENTS = [
    {"ph": "M", "pid": 1, "tid": 10, "name": "thread_name", "args": {"name": "CrRendererMain"}},
    {"ph": "M", "pid": 1, "tid": 11, "name": "thread_name", "args": {"name": "Compositor"}},
    x("ThreadControllerImpl::RunTask", 0, 4000),
    x("EventDispatch", 100, 3000, type="midimessage"),
    x("FunctionCall", 200, 2500, functionName="deliver", url="http://h/midi.js"),
    x("ThreadControllerImpl::RunTask", 6000, 2000),
    x("Paint", 6500, 1000),
    x("ThreadControllerImpl::RunTask", 0, 10000, tid=11),
]


class TraceSummary(unittest.TestCase):
    def test_tasks_are_named_by_the_first_telling_event_inside_them(self):
        found = trace.tasks(trace.spans(EVENTS, MAIN))
        self.assertEqual([(a, b, what) for a, b, what in found],
                         [(0, 4000, "event midimessage"), (6000, 8000, "rendering")])

    def test_busy_counts_overlapping_time_once(self):
        self.assertEqual(trace.busy([(0, 4000), (1000, 5000), (6000, 8000), (7000, 7500)], 0, 10000), 7000)
        self.assertEqual(trace.busy([(-500, 500), (9000, 12000)], 0, 10000), 1500)

    def test_summary_is_the_main_threads_own(self):
        result = trace.summary(EVENTS)
        self.assertAlmostEqual(result["busy_share"], 0.6)
        self.assertEqual(result["tasks"], 2)
        self.assertEqual([g[0] for g in result["groups"]], ["event midimessage", "rendering"])


if __name__ == "__main__":
    unittest.main()
