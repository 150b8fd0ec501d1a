#!/usr/bin/python3
"""End-to-end checks of notification delivery against a hostile service.

Runs the program in the harness's session as delivery_e2e does, signs in, closes the main window and turns
the stand-in hostile through its stream controls, one attack after another: a flood of 1,000 batches a second
for 60 s; 1 MB/s of carriage return and line feed pairs; random bytes; a data line of invalid JSON; a batch of
3.9 MiB; a service that accepts connections and never answers; a connection reset in the middle of a frame
every second for 2 minutes, with the stand-in resending after each reset what the program may not have got.
Between the attacks the stream ends cleanly, as a service that restarts. The program's memory is sampled from
/proc all along; the tray's tooltip says what happened; the Notify calls of the test notification server
are counted by notification id against what the stand-in wrote. Last, an ordinary batch must still arrive.

    hostile_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test hostile_e2e (label e2e).
"""

import collections
import json
import os
import re
import sys
import threading
import time

import delivery_e2e
import harness
import product_e2e
from delivery_e2e import Service, tooltip_becomes
from harness import CONNECTED, MAIN_TITLE

RUN_SECONDS = 600

FLOOD_RATE, FLOOD_SECONDS = 1000, 60
# Frames of about 16 KB: the buffers between the stand-in and the program (some MB, which a reset does not
# empty) then hold a few hundred batches when the flood ends, not tens of thousands.
FLOOD_PADDING = 16000
NOISE_RATE, NOISE_SECONDS = 1024 * 1024, 6
RESET_RATE, RESET_SECONDS = 20, 120
SILENCE_SECONDS = 40  # the program's own limit on a reply that does not come
BIG_BATCH_BYTES = int(3.9 * 1024 * 1024)
# Generous: the program's own buffers are a few MiB; a leak of what floods it would pass this by far.
MEMORY_GROWTH_LIMIT_KIB = 300 * 1024

STATUS = {
    "too-large": "Varno · Notification stream frame is too large",
    "encoding": "Varno · Invalid notification encoding",
    "payload": "Varno · Invalid notification payload",
    "interrupted": "Varno · Connection interrupted — reconnecting",
    "offline": "Varno · Offline — reconnecting",
}

ARGS = None


class MemorySampler(threading.Thread):
    """Samples a process's resident and proportional set sizes (KiB) twice a second until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []  # (monotonic time, RSS, PSS)
        self.stopping = threading.Event()

    def sample(self):
        values = {}
        for name in ("status", "smaps_rollup"):
            with open("/proc/%d/%s" % (self.pid, name)) as source:
                for line in source:
                    key, _, rest = line.partition(":")
                    if key in ("VmRSS", "Pss"):
                        values[key] = int(rest.split()[0])
        self.samples.append((time.monotonic(), values["VmRSS"], values["Pss"]))

    def run(self):
        while not self.stopping.wait(0.5):
            try:
                self.sample()
            except OSError:
                return

    def peak(self):
        """The largest RSS and PSS so far."""
        return max((rss for _, rss, _ in self.samples), default=0), max((pss for _, _, pss in self.samples), default=0)


def flood_toast(number):
    """(summary, body) of the one notification flood batch `number` must give."""
    size = number % 3 + 1
    if size == 1:
        return "Update f%d-0" % number, "Flood batch %d" % number
    return "%d new Varno updates" % size, "Latest: Update f%d-%d. Open Varno to view your updates." % (number, size - 1)


def flood_batch_of(notification):
    """The flood batch a Notify call shows, or None for another notification."""
    found = re.fullmatch(r"Update f(\d+)-0", notification["summary"]) or \
        re.match(r"Latest: Update f(\d+)-\d+\.", notification["body"])
    return int(found.group(1)) if found else None


def count_flood(server, first, end):
    """How often each flood batch from `first` to `end` was shown, checked against its expected texts;
    (counts by batch, wrong ones)."""
    counts = collections.Counter()
    wrong = []
    for shown in server.notifications.items():
        number = flood_batch_of(shown)
        if number is None or not first <= number < end:
            continue
        counts[number] += 1
        if (shown["summary"], shown["body"]) != flood_toast(number):
            wrong.append((shown["summary"], shown["body"]))
    return counts, wrong


def watch_tooltips(item, seconds):
    """The tooltip's texts seen over `seconds`, in the order they first showed."""
    seen = []
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        text = item.tooltip()
        if text not in seen:
            seen.append(text)
        time.sleep(0.2)
    return seen


def scenario(session):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = sampler = None
    try:
        session.step("starting the stand-in, the bus peers and the program")
        service = Service(session.start_stand_in(ARGS.service, ARGS.port))
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)
        program = session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()

        session.step("signing in and closing the window")
        delivery_e2e.sign_in(session, main)
        tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(0)["opened"]
        sampler = MemorySampler(program.pid)
        sampler.start()
        time.sleep(2)
        evidence["baseline"] = sampler.samples[-1][1:]

        session.step("a flood of %d batches a second" % FLOOD_RATE)
        shown_before = len(server.notifications.items())
        service.control("flood?rate=%d&seconds=%d&padding=%d" % (FLOOD_RATE, FLOOD_SECONDS, FLOOD_PADDING))
        evidence["flood-tooltips"] = watch_tooltips(item, FLOOD_SECONDS)
        evidence["flood-peak"] = sampler.peak()
        # The service gives up on what it wrote and resets the stream; the program handles what it received.
        service.control("ack")
        state = service.control("cut")
        evidence["flood-cut"] = tooltip_becomes(item, STATUS["interrupted"], seconds=90)
        evidence["flood"] = state
        evidence["flood-counts"], evidence["flood-wrong"] = count_flood(server, 0, state["made"])
        times = [shown["received"] for shown in server.notifications.items()[shown_before:]]
        evidence["notify-rate"] = len(times) / max(1e-3, times[-1] - times[0]) if len(times) > 1 else 0

        def recovered(name):
            """Waits for the next stream after an attack, then ends it cleanly, as a restarting service does,
            which resets the program's retry delay; the stream after that is open when this returns."""
            nonlocal opened
            evidence[name + "-then"] = tooltip_becomes(item, CONNECTED)
            opened = service.wait_until_open(opened)["opened"]
            service.control("close")
            opened = service.wait_until_open(opened)["opened"]

        recovered("flood")

        for kind, status in (("crlf", "too-large"), ("random", "encoding")):
            session.step("a flood of %s bytes" % kind)
            service.control("noise?kind=%s&rate=%d&seconds=%d" % (kind, NOISE_RATE, NOISE_SECONDS))
            evidence[kind] = tooltip_becomes(item, STATUS[status])
            recovered(kind)

        session.step("a data line of invalid JSON")
        service.control("send", b'data: {"audience":"user-ada","notifications":[{"id":"x"\n\n')
        evidence["invalid-json"] = tooltip_becomes(item, STATUS["payload"])
        recovered("invalid-json")

        session.step("a service that never answers")
        service.control("answer?with=silent")
        service.control("cut")
        evidence["silent-cut"] = tooltip_becomes(item, STATUS["interrupted"])
        silent_from = time.monotonic()
        evidence["silent"] = tooltip_becomes(item, STATUS["offline"], seconds=SILENCE_SECONDS + 30)
        evidence["silent-after"] = time.monotonic() - silent_from
        service.control("answer?with=stream")
        recovered("silent")

        session.step("a connection reset every second")
        first = service.control("state")["made"]
        service.control("flood?rate=%d&seconds=%d" % (RESET_RATE, RESET_SECONDS))
        service.control("resets?every=1")
        resets_from = service.control("state")["opened"]
        evidence["reset-tooltips"] = watch_tooltips(item, RESET_SECONDS)
        service.control("resets?every=0")
        evidence["reset-streams"] = service.control("state")["opened"] - resets_from
        end = service.control("state")["made"]
        evidence["reset-batches"] = (first, end)
        # The next stream may come after the longest retry delay, 30 s, and resends the whole phase.
        harness.first_true(lambda: len(count_flood(server, first, end)[0]) == end - first, 90)
        evidence["reset-counts"], evidence["reset-wrong"] = count_flood(server, first, end)
        evidence["after-resets"] = item.tooltip()

        session.step("a batch of 3.9 MiB")
        big = big_batch()
        evidence["big-count"] = len(big["notifications"])
        shown_before = len(server.notifications.items())
        pushed = time.monotonic()
        service.control("push", json.dumps(big, separators=(",", ":")).encode())
        evidence["big"] = [(n["summary"], n["body"]) for n in server.wait_for_notifications(shown_before + 1)[
            shown_before:]]
        evidence["big-after"] = time.monotonic() - pushed
        evidence["big-tooltip"] = item.tooltip()

        session.step("an ordinary batch after the attacks")
        shown_before = len(server.notifications.items())
        service.push([delivery_e2e.notification(1, "/portal/threads/1")], unread=1)
        evidence["ordinary"] = [(n["summary"], n["body"]) for n in server.wait_for_notifications(shown_before + 1)[
            shown_before:]]
        evidence["alive"] = program.poll() is None
        evidence["all-summaries"] = [(n["summary"], n["body"]) for n in server.notifications.items()]
    finally:
        if sampler:
            sampler.stopping.set()
            evidence["memory"] = sampler.samples
        harness.stop_peers(server, watcher)


def big_batch():
    """A batch of short notifications with links of their own, as many as fit 3.9 MiB (some 50,000)."""
    notifications = []
    size = len('{"audience":"user-ada","unreadCount":null,"notifications":[]}')
    while True:
        number = len(notifications)
        one = {"id": "big-%d" % number, "title": "Update big-%d" % number, "href": "/portal/threads/big-%d" % number}
        length = len(json.dumps(one, separators=(",", ":"))) + 1
        if size + length > BIG_BATCH_BYTES:
            break
        notifications.append(one)
        size += length
    return {"audience": "user-ada", "unreadCount": None, "notifications": notifications}


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    product_e2e.ARGS = delivery_e2e.ARGS = ARGS
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)
    report(harness.EndToEnd.evidence)


def report(evidence):
    """What the run measured, on standard error and in measured.txt in the output folder."""
    memory = evidence.get("memory") or [(0, 0, 0)]
    flood = evidence.get("flood", {})
    text = "\n".join([
        "memory KiB: baseline RSS/PSS %s, peak %d/%d, peak during the flood %s" % (
            evidence.get("baseline"), max(m[1] for m in memory), max(m[2] for m in memory), evidence.get("flood-peak")),
        "flood: made %s, written %s, shown %d batches, %.0f Notify calls a second" % (
            flood.get("made"), flood.get("written"), len(evidence.get("flood-counts", {})),
            evidence.get("notify-rate", 0)),
        "big batch: %s notifications shown after %.1f s" % (evidence.get("big-count"), evidence.get("big-after", 0)),
        "resets: %s streams, tooltips %s" % (evidence.get("reset-streams"), evidence.get("reset-tooltips")),
    ])
    print(text, file=sys.stderr)
    with open(os.path.join(ARGS.output, "measured.txt"), "w") as out:
        out.write(text + "\n")


class HostileEndToEnd(harness.EndToEnd):
    def test_the_program_keeps_running_and_an_ordinary_batch_still_arrives(self):
        self.assertTrue(self.evidence["alive"])
        self.assertEqual(self.evidence["ordinary"], [("Update 1", "Body of update 1")])

    def test_its_memory_stays_bounded(self):
        baseline = self.evidence["baseline"][0]
        peak = max(rss for _, rss, _ in self.evidence["memory"])
        self.assertLess(peak - baseline, MEMORY_GROWTH_LIMIT_KIB, "baseline %d KiB, peak %d KiB" % (baseline, peak))

    def test_a_flood_of_batches_shows_what_it_read_once_each(self):
        flood, counts = self.evidence["flood"], self.evidence["flood-counts"]
        self.assertEqual(self.evidence["flood-wrong"], [])
        self.assertEqual([number for number, count in counts.items() if count > 1], [], "shown twice")
        self.assertTrue(counts, "nothing shown")
        # "written" lags what the program can already have read; "sent" does not.
        self.assertLessEqual(max(counts) + 1, flood["sent"], "shown but never sent")
        self.assertEqual(self.evidence["flood-tooltips"], [CONNECTED])
        self.assertEqual(self.evidence["flood-cut"], STATUS["interrupted"])
        self.assertEqual(self.evidence["flood-then"], CONNECTED)

    def test_floods_of_bytes_and_bad_frames_end_the_stream_with_their_texts_and_it_comes_back(self):
        for name, status in (("crlf", "too-large"), ("random", "encoding"), ("invalid-json", "payload")):
            with self.subTest(name):
                self.assertEqual(self.evidence[name], STATUS[status])
                self.assertEqual(self.evidence[name + "-then"], CONNECTED)

    def test_a_batch_of_3_9_mib_shows_as_one_combined_notification(self):
        count = self.evidence["big-count"]
        self.assertEqual(self.evidence["big"], [("%d new Varno updates" % count, "Latest: Update big-%d. Open Varno to "
                                                 "view your updates." % (count - 1))])
        self.assertEqual(self.evidence["big-tooltip"], CONNECTED)

    def test_a_service_that_never_answers_is_given_up_after_40_seconds_and_retried(self):
        self.assertEqual(self.evidence["silent-cut"], STATUS["interrupted"])
        self.assertEqual(self.evidence["silent"], STATUS["offline"])
        self.assertGreater(self.evidence["silent-after"], SILENCE_SECONDS - 1)
        self.assertEqual(self.evidence["silent-then"], CONNECTED)

    def test_resets_lose_nothing_and_show_nothing_twice(self):
        first, end = self.evidence["reset-batches"]
        counts = self.evidence["reset-counts"]
        self.assertEqual(self.evidence["reset-wrong"], [])
        self.assertEqual([n for n in range(first, end) if counts[n] != 1], [], "not shown exactly once")
        self.assertEqual(self.evidence["after-resets"], CONNECTED)
        self.assertEqual(set(self.evidence["reset-tooltips"]), {CONNECTED, STATUS["interrupted"]})
        self.assertGreater(self.evidence["reset-streams"], 1)

    def test_no_notification_is_shown_twice(self):
        seen = collections.Counter(self.evidence["all-summaries"])
        self.assertEqual([shown for shown, count in seen.items() if count > 1], [])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
