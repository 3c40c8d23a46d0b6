"""Where a page's main thread spends its time, from a Chromium trace taken
through DevTools (Tracing.start, then Tracing.end and the trace read back
as a stream): the thread's busy share of the traced stretch, and its tasks
grouped by what each ran (the first script function, event or rendering
step inside it), with their counts and times. Figures, not checks."""

import base64
import os
import json
import time

from .processes import Failed

# What a task is named by, most telling first: Blink's own steps of a task
# (its timeline events) inside the scheduler's task.
CATEGORIES = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink"]
TASKS = ("ThreadControllerImpl::RunTask", "RunTask")
RENDERING = ("Paint", "PrePaint", "Layout", "UpdateLayoutTree", "Layerize", "Commit", "UpdateLayer",
             "BeginMainThreadFrame", "Animation Frame Fired", "HitTest", "RasterTask")
GC = ("MinorGC", "MajorGC", "V8.GCScavenger", "V8.GCFinalizeMC", "BlinkGC.AtomicPhase")


def record(devtools, seconds, mark=lambda: None):
    """A trace of every process of the page's browser for that long: its
    events (the trace's own JSON), and mark() taken as the tracing starts
    and as it ends (before the trace is read back)."""
    devtools.send("Tracing.start", {"transferMode": "ReturnAsStream",
                                    "traceConfig": {"includedCategories": CATEGORIES,
                                                    "excludedCategories": ["*"]}})
    marks = [mark()]
    time.sleep(seconds)
    marks.append(mark())
    devtools.send("Tracing.end")
    done = devtools.event("Tracing.tracingComplete", 120)
    if done is None or "stream" not in done:
        raise Failed(f"DevTools gave no trace within 120 s of its end: {done}")
    chunks = []
    while True:
        part = devtools.send("IO.read", {"handle": done["stream"], "size": 1 << 20}, seconds=120)
        data = part.get("data", "")
        chunks.append(base64.b64decode(data) if part.get("base64Encoded") else data.encode())
        if part.get("eof"):
            break
    devtools.send("IO.close", {"handle": done["stream"]})
    trace = json.loads(b"".join(chunks) or b"[]")
    return (trace["traceEvents"] if isinstance(trace, dict) else trace), marks


def thread_names(events):
    return {(e["pid"], e["tid"]): e.get("args", {}).get("name", "")
            for e in events if e.get("ph") == "M" and e.get("name") == "thread_name"}


def spans(events, thread):
    """The thread's complete events ("X", and "B"/"E" pairs) as (start, end,
    event), in microseconds, in order of start, enclosing ones first."""
    found, open_ = [], []
    for e in events:
        if (e.get("pid"), e.get("tid")) != thread:
            continue
        ph = e.get("ph")
        if ph == "X" and "dur" in e:
            found.append((e["ts"], e["ts"] + e["dur"], e))
        elif ph == "B":
            open_.append(e)
        elif ph == "E" and open_:
            b = open_.pop()
            found.append((b["ts"], e["ts"], b))
    found.sort(key=lambda s: (s[0], -s[1]))
    return found


def label(event):
    """What an event names of its task: a script's function, an event's
    type, a rendering step or a collection."""
    name, data = event.get("name", ""), event.get("args", {}).get("data", {}) or {}
    if name == "FunctionCall":
        where = (data.get("url") or "").rsplit("/", 1)[-1]
        return f"script {data.get('functionName') or '(anonymous)'} ({where or '?'})"
    if name == "EventDispatch":
        return f"event {data.get('type', '?')}"
    if name == "TimerFire":
        return "timer"
    if name in RENDERING:
        return "rendering"
    if name in GC:
        return "garbage collection"
    if name in ("v8.run", "EvaluateScript", "v8.compile", "CompileScript"):
        return "script load"
    return None


def tasks(thread_spans):
    """The thread's top-level tasks, each (start, end, its label): the
    label of the first event inside it that has one, else its own name."""
    result, i, n = [], 0, len(thread_spans)
    while i < n:
        start, end, e = thread_spans[i]
        if e.get("name") not in TASKS:
            i += 1
            continue
        named, j = None, i + 1
        while j < n and thread_spans[j][0] < end:
            if named is None:
                named = label(thread_spans[j][2])
            j += 1
        src = e.get("args", {}).get("src_func") or e.get("args", {}).get("src", "")
        result.append((start, end, named or f"task {src or e.get('name')}"))
        i = j
    return result


def busy(intervals, start, end):
    """Microseconds of [start, end] covered by the intervals (overlaps once)."""
    total, reach = 0, start
    for a, b in sorted((max(a, start), min(b, end)) for a, b in intervals):
        if b <= reach:
            continue
        total += b - max(a, reach)
        reach = b
    return total


def summary(events, thread_name="CrRendererMain", top=10):
    """The busiest thread of that name: its window, busy share, and its
    tasks grouped by label (count, total and median ms), busiest first."""
    names = thread_names(events)
    stamped = [(e["ts"], e["ts"] + e.get("dur", 0)) for e in events if e.get("ph") in ("X", "B", "E") and "ts" in e]
    if not stamped:
        return None
    start, end = min(a for a, _ in stamped), max(b for _, b in stamped)
    best = None
    for thread, name in names.items():
        if name != thread_name:
            continue
        found = tasks(spans(events, thread))
        share = busy([(a, b) for a, b, _ in found], start, end)
        if best is None or share > best[1]:
            best = (found, share)
    if best is None:
        return None
    found, share = best
    groups = {}
    for a, b, what in found:
        groups.setdefault(what, []).append((b - a) / 1000)
    rows = sorted(((what, len(ms), sum(ms), sorted(ms)[len(ms) // 2]) for what, ms in groups.items()),
                  key=lambda r: -r[2])
    return {"seconds": (end - start) / 1e6, "busy_share": share / (end - start) if end > start else 0.0,
            "tasks": len(found), "groups": rows[:top]}


def self_times(events, thread_name="CrRendererMain", top=12):
    """The thread's events by name with their own time (less the events
    inside them), busiest first: (name, count, ms)."""
    names = thread_names(events)
    totals = {}
    for thread, name in names.items():
        if name != thread_name:
            continue
        stack = []
        for start, end, e in spans(events, thread):
            while stack and stack[-1][1] <= start:
                stack.pop()
            if stack:
                totals[stack[-1][2]][1] -= min(end, stack[-1][1]) - start
            key = label_detail(e)
            entry = totals.setdefault(key, [0, 0])
            entry[0] += 1
            entry[1] += end - start
            stack.append((start, end, key))
    rows = sorted(((key, n, us / 1000) for key, (n, us) in totals.items()), key=lambda r: -r[2])
    return rows[:top]


def cpu_share(events, thread_name="CrRendererMain"):
    """The thread's processor time in its top-level tasks (their "tdur"),
    in ms, and their wall time: on a busy processor a task's wall time also
    holds the time other threads ran."""
    names = thread_names(events)
    best = (0.0, 0.0)
    for thread, name in names.items():
        if name != thread_name:
            continue
        wall = cpu = reach = 0
        for start, end, e in spans(events, thread):
            if e.get("name") in TASKS and start >= reach:
                wall += end - start
                cpu += e.get("tdur", 0)
                reach = end
        best = max(best, (cpu / 1000, wall / 1000))
    return best


def label_detail(event):
    name, data = event.get("name", ""), event.get("args", {}).get("data", {}) or {}
    if name == "FunctionCall":
        return f"FunctionCall {data.get('functionName') or '(anonymous)'}:{data.get('lineNumber', '?')}"
    if name == "EventDispatch":
        return f"EventDispatch {data.get('type', '?')}"
    return name


def describe(result):
    """One line per group, for the scenario's log."""
    if result is None:
        return ["no main thread in the trace"]
    lines = [f"{result['seconds']:.1f} s traced: the main thread busy {100 * result['busy_share']:.0f}% of it,"
             f" in {result['tasks']} tasks"]
    for what, count, total, median in result["groups"]:
        lines.append(f"  {what}: {count} tasks, {total:.0f} ms in all ({100 * total / 1000 / result['seconds']:.1f}%"
                     f" of the stretch), median {median:.2f} ms")
    return lines


def stat_ticks(path):
    """A process's or thread's name and its processor time (user and
    system, in clock ticks) from its stat file."""
    with open(path) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2 :].split()
    return text[text.index("(") + 1 : text.rindex(")")], int(fields[11]) + int(fields[12])


def processor_use():
    """Every process's processor time so far, each thread's of Chromium's
    processes, and the whole processor's (/proc/stat), in clock ticks: taken
    before and after a stretch."""
    procs, threads = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name, ticks = stat_ticks(f"/proc/{entry}/stat")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")
        except OSError:
            continue
        # A process's own name, and for Chromium's and Python's the kind
        # (Chromium's child processes write their whole command line into
        # one argument).
        words = b" ".join(command).split()
        kind = next((w.decode(errors="replace")[len("--type="):] for w in words if w.startswith(b"--type=")), "")
        if name == "python3" and len(words) > 2:
            kind = " ".join(w.decode(errors="replace") for w in words[1:3])
        label = f"{name} {kind}".strip()
        procs[int(entry)] = (label, ticks)
        if name != "chromium":
            continue
        try:
            tids = os.listdir(f"/proc/{entry}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                thread, ticks = stat_ticks(f"/proc/{entry}/task/{tid}/stat")
            except OSError:
                continue
            threads[int(tid)] = (f"{label}: {thread}", ticks)
    with open("/proc/stat") as f:
        cpu = [int(v) for v in f.readline().split()[1:]]
    return procs, threads, cpu


def shares(before, after, total, top):
    kinds = {}
    for key, (name, ticks) in after.items():
        kinds[name] = kinds.get(name, 0) + ticks - before.get(key, (name, 0))[1]
    return [(name, ticks / total) for name, ticks in sorted(kinds.items(), key=lambda r: -r[1])[:top]]


def processor_shares(before, after, top=8):
    """Where the processor went between two processor_use() readings: the
    busiest kinds of process (their share of the stretch, summed over the
    processes of a kind), the kernel's interrupts, and idle; then the
    busiest threads of Chromium's."""
    (p0, t0, c0), (p1, t1, c1) = before, after
    total = sum(c1) - sum(c0)
    if total <= 0:
        return [], []
    # /proc/stat: user nice system idle iowait irq softirq ...
    irq = (c1[5] - c0[5]) + (c1[6] - c0[6])
    return (shares(p0, p1, total, top) + [("interrupts", irq / total), ("idle", (c1[3] - c0[3]) / total)],
            shares(t0, t1, total, 6))


# Chromium's MIDI service threads are named so, cut to 15 characters.
MIDI_THREAD = "MidiService_Tas"


def browser_processes():
    """Chromium's browser processes (those not started with a --type, as its
    child processes are): where its MIDI service runs."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "chromium":
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=" not in f.read():
                    found.append(pid)
        except OSError:
            continue
    return found


def midi_threads(pids):
    """Chromium's MIDI service threads now: (tid, where each waits)."""
    found = []
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                if name != MIDI_THREAD:
                    continue
                with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                    waits_in = f.read().strip()
            except OSError:
                continue
            found.append((int(tid), waits_in))
    return found


def midi_input_ticks():
    """The processor time so far of Chromium's MIDI input thread (its MIDI
    service thread that waits in poll() for the sequencer's events), in
    clock ticks; None when there is none."""
    for tid, waits_in in midi_threads(browser_processes()):
        if "poll" in waits_in:
            try:
                return stat_ticks(f"/proc/{tid}/stat")[1]
            except OSError:
                return None
    return None
