#!/usr/bin/python3
"""End-to-end checks of notification delivery: from the service's event stream to desktop notifications.

Runs the program, built against the stand-in service on a fixed loopback port, in the harness's session with
a test StatusNotifierWatcher and a test notification server on the private session bus. Signs in on the
stand-in's page, closes the main window and drives the stand-in's notification stream through its test
controls: pushes a batch, then kills the program with SIGKILL while batches arrive quickly and starts it again
with the setup recorded as finished for the account (onboarding.json written by the test); then pushes more
batches and clicks a notification, answers 401, sends a frame that is too large, asks for a reconnect from the
tray menu, clicks a notification whose server answered it late, keeps a stream alive with comments and lets
another fall silent. What the program did is read from the tray's tooltip, the Notify calls, the X windows, the
stand-in's request log, delivered.json and the history as the program reads it (varno-read-history).

    delivery_e2e.py --program PROGRAM --history-reader VARNO_READ_HISTORY --port PORT --service STAND_IN.py
                    --peers DBUS_PEERS --output FOLDER

CTest runs it as the test delivery_e2e (label e2e).
"""

import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.request

import harness
from harness import CONNECTED, IDENTIFIER, MAIN_TITLE, SETUP_TITLE
import product_e2e

RUN_SECONDS = 420  # for the whole scenario, well inside the test's own time-out

AUDIENCE = "user-ada"
SILENCE_SECONDS = 40  # the longest silence the program allows between two pieces of the stream
# A stream that sends a comment every 15 s (the stand-in's default) must outlive the old 40 s limit on the whole
# stream by a margin.
KEPT_ALIVE_SECONDS = 60

# Text that a server reading markup would take for elements and entities.
MARKUP_TITLE = "Tom & Jerry <b>again</b>"
MARKUP_BODY = "Fish & chips <i>now</i> > later"

ARGS = None


class Service:
    """The stand-in's stream controls."""

    def __init__(self, origin):
        self.origin = origin

    def control(self, name, body=None):
        request = urllib.request.Request(self.origin + "test/stream/" + name, data=body,
                                         method="POST" if body is not None else "GET")
        with urllib.request.urlopen(request, timeout=harness.DEADLINE_SECONDS) as reply:
            return json.loads(reply.read())

    def push(self, notifications, unread=None):
        batch = {"audience": AUDIENCE, "unreadCount": unread, "notifications": notifications}
        return self.control("push", json.dumps(batch).encode())

    def reopen(self, opened_before, comment_every=None):
        """Ends the open streams; the next, which sends a comment every `comment_every` seconds (0: none;
        None: as the stand-in does by default), is open when this returns. The count of streams opened so far."""
        if comment_every is not None:
            self.control("comments?every=%d" % comment_every)
        self.control("close")
        return self.wait_until_open(opened_before)["opened"]

    def wait_until_open(self, opened_before):
        """Waits for a stream opened after `opened_before` streams, which is open now."""
        return harness.wait_for("a new notification stream", lambda: (
            lambda state: state if state["opened"] > opened_before and state["open"] else None)(self.control("state")))


def sign_in(session, main):
    """Signs in as "ada" on the stand-in's page in the main window and closes the window; when the sign-in
    was sent."""
    form = harness.wait_for("the sign-in page", lambda: session.service_reports("sign-in-ready"))[0]
    viewport = product_e2e.page_place(session, main, "main-window-sign-in.png")
    product_e2e.click(session, viewport, form["field"])
    session.type_text("ada", session.page_field("user"))
    product_e2e.click(session, viewport, form["button"])
    sent = time.monotonic()
    harness.wait_for("the signed-in page", lambda: session.service_reports("signed-in-ready"))
    session.display.request_close(main)
    return sent


def notification(number, href=None, body=True):
    found = {"id": "n%d" % number, "title": "Update %d" % number}
    if body:
        found["body"] = "Body of update %d" % number
    if href:
        found["href"] = href
    return found


def tooltip_becomes(item, text, seconds=harness.DEADLINE_SECONDS):
    """The tooltip once it reads `text`, or as it reads when that does not come in time."""
    return harness.first_true(lambda: item.tooltip() == text and text, seconds) or item.tooltip()


def read_or_empty(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return b""


def history(data_folder):
    """delivered.json as written (empty when there is none), and the keys with their times as the program reads
    them, with the journal beside it applied."""
    path = os.path.join(data_folder, "delivered.json")
    raw = read_or_empty(path)
    read = subprocess.run([ARGS.history_reader, path], capture_output=True, timeout=harness.DEADLINE_SECONDS)
    if read.returncode != 0:
        raise RuntimeError("the history cannot be read: " + read.stderr.decode(errors="replace"))
    return raw, json.loads(read.stdout)["ids"]


def no_new_notifications(server, count, seconds=3):
    """Whether the server still holds `count` notifications after a while."""
    time.sleep(seconds)
    return len(server.notifications.items()) == count


def scenario(session):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = None
    try:
        session.step("starting the stand-in, the bus peers and the program")
        service = Service(session.start_stand_in(ARGS.service, ARGS.port))
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)
        data_folder = os.path.join(session.data_home(), IDENTIFIER)
        program = session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()
        evidence["signed-out-tooltip"] = tooltip_becomes(item, "Varno · Sign in to receive notifications")

        session.step("signing in and closing the window")
        signed_in_at = sign_in(session, main)
        evidence["connected"] = tooltip_becomes(item, CONNECTED)
        evidence["connected-after"] = time.monotonic() - signed_in_at
        evidence["setup-window"] = harness.first_true(lambda: session.visible_windows(SETUP_TITLE)) or []
        opened = service.wait_until_open(0)["opened"]

        session.step("a batch of one")
        service.push([notification(1, "/portal/threads/1")], unread=4)
        evidence["one"] = server.wait_for_notifications(1)[0]

        session.step("SIGKILL while batches arrive quickly")
        shown_before = len(server.notifications.items())
        numbers = range(100, 400)
        stop_pushing = threading.Event()

        def push_quickly():
            for number in numbers:
                if stop_pushing.is_set():
                    return
                service.push([notification(number)])
                time.sleep(0.005)

        pusher = threading.Thread(target=push_quickly)
        pusher.start()
        harness.wait_for("some of the quick batches", lambda: len(server.notifications.items()) > shown_before + 20)
        session.signal_group(program, signal.SIGKILL)
        program.wait(timeout=harness.DEADLINE_SECONDS)
        stop_pushing.set()
        pusher.join()
        recorded = set(history(data_folder)[1])
        evidence["killed-recorded"] = len(recorded)
        shown_at_kill = len(server.notifications.items())

        harness.wait_for("the killed program's windows to go",
                         lambda: not session.windows(SETUP_TITLE) and not session.windows(MAIN_TITLE))

        session.step("the restart, with the setup finished for this account")
        with open(os.path.join(data_folder, "onboarding.json"), "w") as out:
            out.write('{"completed":["%s"]}' % AUDIENCE)
        program = session.start("program-again", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item(2)
        evidence["restarted"] = tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(opened)["opened"]
        session.display.request_close(main)
        harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))
        for number in numbers:
            service.push([notification(number)])
        service.push([notification(999)])
        harness.wait_for("the last batch after the restart",
                         lambda: any(n["summary"] == "Update 999" for n in server.notifications.items()))
        evidence["shown-again"] = [n["summary"] for n in server.notifications.items()[shown_at_kill:]
                                   if AUDIENCE + ":n" + n["summary"].split()[-1] in recorded]
        evidence["setup-again"] = session.visible_windows(SETUP_TITLE)
        evidence["setup-again-pids"] = [session.x("xdotool", "getwindowpid", w) for w in evidence["setup-again"]]
        evidence["program-pids"] = [program.pid]
        evidence["onboarding-file"] = open(os.path.join(data_folder, "onboarding.json")).read()

        session.step("a batch of three with one link, and a click on its notification")
        count = len(server.notifications.items())
        service.push([notification(n, "/portal/threads/9") for n in (2, 3, 4)], unread=7)
        evidence["three"] = server.wait_for_notifications(count + 1)[count]
        server.invoke_action(evidence["three"]["id"])
        evidence["revealed"] = harness.first_true(lambda: session.visible_windows(MAIN_TITLE)) or []
        evidence["page-opened"] = bool(harness.first_true(lambda: any(
            entry["path"] == "/portal/threads/9" for entry in session.service_log())))
        session.display.request_close(main)

        session.step("the same batch again")
        service.push([notification(n, "/portal/threads/9") for n in (2, 3, 4)], unread=7)
        evidence["repeat-shown-nothing"] = no_new_notifications(server, count + 1)
        evidence["history"] = history(data_folder)

        session.step("a stream answered 401")
        service.control("answer?with=401")
        service.control("close")
        evidence["401"] = tooltip_becomes(item, "Varno · Sign in to receive notifications")
        service.control("answer?with=stream")
        evidence["after-401"] = tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(opened)["opened"]

        session.step("a frame that is too large")
        service.control("send", b"data: " + b"x" * (4 * 1024 * 1024 + 1 - len("data: ")))
        evidence["too-large"] = tooltip_becomes(item, "Varno · Notification stream frame is too large")
        evidence["after-too-large"] = tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(opened)["opened"]

        session.step("reconnecting from the tray")
        service.control("answer?with=stream&delay=2")
        item.click("Reconnect notifications")
        # The stand-in holds the next stream back 2 s: the status stays this long once the program has it.
        evidence["reconnecting"] = tooltip_becomes(item, "Varno · Reconnecting")
        evidence["after-reconnect"] = tooltip_becomes(item, CONNECTED)
        service.control("answer?with=stream")
        opened = service.wait_until_open(opened)["opened"]

        session.step("bodies for a server that shows plain text, then for one that reads markup")
        count = len(server.notifications.items())
        service.push([{"id": "n5", "title": MARKUP_TITLE, "body": MARKUP_BODY}])
        evidence["plain-server"] = server.wait_for_notifications(count + 1)[count]
        evidence["plain-server-asked"] = server.capability_calls.items()
        server.stop()
        server = NotificationServer(address, capabilities=["actions", "body", "body-markup"])
        item.tooltip()  # answered on the program's main loop after the name's new owner was announced there
        for number in (6, 7):
            service.push([{"id": "n%d" % number, "title": MARKUP_TITLE, "body": MARKUP_BODY}])
        evidence["markup-server"] = server.wait_for_notifications(2)
        evidence["markup-server-asked"] = server.capability_calls.items()

        session.step("a click on a notification that its server answered after the program stopped waiting")
        server.stop()
        server = NotificationServer(address, answer_after=3)
        item.tooltip()  # answered on the program's main loop after the name's new owner was announced there
        service.push([notification(10, "/portal/threads/10")])
        late = server.wait_for_notifications(1)[0]
        server.answered.wait_for(1, "the late answer")
        server.invoke_action(late["id"])
        evidence["late-revealed"] = harness.first_true(lambda: session.visible_windows(MAIN_TITLE)) or []
        evidence["late-page-opened"] = bool(harness.first_true(lambda: any(
            entry["path"] == "/portal/threads/10" for entry in session.service_log())))
        session.display.request_close(main)
        harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))

        session.step("a stream kept alive by the stand-in's own comments")
        opened = service.reopen(opened)
        tooltip_becomes(item, CONNECTED)
        began = time.monotonic()
        tooltips = set()
        while time.monotonic() - began < KEPT_ALIVE_SECONDS:
            tooltips.add(item.tooltip())
            time.sleep(0.5)
        evidence["kept-alive-tooltips"] = sorted(tooltips)
        evidence["kept-alive-streams"] = service.control("state")["opened"] - opened

        session.step("a silent stream")
        opened = service.reopen(opened, 0)
        tooltip_becomes(item, CONNECTED)
        silent_from = time.monotonic()
        evidence["silent"] = tooltip_becomes(item, "Varno · Connection interrupted — reconnecting",
                                             seconds=SILENCE_SECONDS + 15)
        evidence["silent-after"] = time.monotonic() - silent_from
    finally:
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    product_e2e.ARGS = ARGS
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class DeliveryEndToEnd(harness.EndToEnd):
    def test_signed_out_the_status_asks_for_a_sign_in(self):
        self.assertEqual(self.evidence["signed-out-tooltip"], "Varno · Sign in to receive notifications")

    def test_a_sign_in_connects_the_notifications_within_5_seconds(self):
        self.assertEqual(self.evidence["connected"], CONNECTED)
        self.assertLess(self.evidence["connected-after"], 5)

    def test_the_setup_window_opens_for_the_new_account_and_not_once_it_is_finished(self):
        self.assertEqual(len(self.evidence["setup-window"]), 1)
        self.assertEqual(self.evidence["setup-again"], [], str((self.evidence["setup-again-pids"],
                         self.evidence["program-pids"], self.evidence["onboarding-file"])))

    def test_a_batch_of_one_shows_its_title_and_body(self):
        one = self.evidence["one"]
        self.assertEqual((one["summary"], one["body"]), ("Update 1", "Body of update 1"))
        self.assertEqual(one["actions"], ["default", "Open"])

    def test_three_with_one_link_show_as_one_combined_notification(self):
        three = self.evidence["three"]
        self.assertEqual((three["summary"], three["body"]),
                         ("3 new Varno updates", "Latest: Update 4. Open Varno to view your updates."))

    def test_a_click_brings_the_main_window_forward_on_the_link(self):
        self.assertTrue(self.evidence["revealed"], "the main window stayed hidden")
        self.assertTrue(self.evidence["page-opened"], "the main window did not open /portal/threads/9")

    def test_a_click_on_a_notification_answered_late_opens_its_link(self):
        self.assertTrue(self.evidence["late-revealed"], "the main window stayed hidden")
        self.assertTrue(self.evidence["late-page-opened"], "the main window did not open /portal/threads/10")

    def test_the_same_batch_again_shows_nothing(self):
        self.assertTrue(self.evidence["repeat-shown-nothing"])

    def test_the_history_holds_the_keys_and_delivered_json_is_compact_in_byte_order(self):
        raw, ids = self.evidence["history"]
        keys = ["user-ada:n%d" % n for n in [1, 2, 3, 4, 999] + list(range(100, 400))]
        self.assertEqual(sorted(ids), sorted(keys))
        # What the restart folded in: the records made before the kill.
        written = json.loads(raw)["ids"]
        self.assertIn("user-ada:n1", written)
        self.assertEqual(list(written), sorted(written, key=lambda key: key.encode()))
        self.assertEqual(raw, json.dumps({"ids": written}, separators=(",", ":")).encode())

    def test_a_stream_answered_401_asks_for_a_sign_in_and_comes_back(self):
        self.assertEqual(self.evidence["401"], "Varno · Sign in to receive notifications")
        self.assertEqual(self.evidence["after-401"], CONNECTED)

    def test_a_frame_above_4_mib_ends_the_connection_and_it_comes_back(self):
        self.assertEqual(self.evidence["too-large"], "Varno · Notification stream frame is too large")
        self.assertEqual(self.evidence["after-too-large"], CONNECTED)

    def test_reconnect_from_the_tray_shows_reconnecting_then_connected(self):
        self.assertEqual(self.evidence["reconnecting"], "Varno · Reconnecting")
        self.assertEqual(self.evidence["after-reconnect"], CONNECTED)

    def test_a_stream_with_a_comment_every_15_seconds_stays_connected(self):
        self.assertEqual(self.evidence["kept-alive-tooltips"], [CONNECTED])
        self.assertEqual(self.evidence["kept-alive-streams"], 0, "the stream was opened again")

    def test_a_stream_silent_for_40_seconds_is_interrupted(self):
        self.assertEqual(self.evidence["silent"], "Varno · Connection interrupted — reconnecting")
        self.assertGreater(self.evidence["silent-after"], SILENCE_SECONDS - 1)

    def test_the_body_is_escaped_only_for_a_server_that_reads_markup_and_the_title_never(self):
        plain, markup = self.evidence["plain-server"], self.evidence["markup-server"]
        self.assertEqual((plain["summary"], plain["body"]), (MARKUP_TITLE, MARKUP_BODY))
        self.assertEqual([(shown["summary"], shown["body"]) for shown in markup],
                         [(MARKUP_TITLE, "Fish &amp; chips &lt;i&gt;now&lt;/i&gt; &gt; later")] * 2)

    def test_each_server_is_asked_its_capabilities_once_per_program(self):
        # The first server saw both programs, the one killed and its restart, and some 300 notifications.
        asked = self.evidence["plain-server-asked"]
        self.assertEqual(len(asked), 2, asked)
        self.assertEqual(len(set(asked)), 2, asked)
        self.assertEqual(self.evidence["markup-server-asked"], [self.evidence["markup-server"][0]["sender"]])

    def test_after_a_kill_the_history_loads_and_nothing_recorded_is_shown_again(self):
        self.assertGreater(self.evidence["killed-recorded"], 20)
        self.assertEqual(self.evidence["restarted"], CONNECTED)
        self.assertEqual(self.evidence["shown-again"], [])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--history-reader", "--port", "--service", "--peers", "--output",
                 numbers=("--port",))
