#!/usr/bin/python3
"""The notification-area icon and the notifier on a private session bus.

Starts a private dbus-daemon and Xvfb (the layer's application needs a display), then for each check the
layer's probe program (tray_probe.cpp) with the test peers of tests/dbus_peers: a StatusNotifierWatcher
that reads the item and its menu and clicks them, and a notification server that records Notify calls and
clicks or closes notifications. The probe reports what the program would hear as JSON lines. Every process
started here is gone when it ends.

    run_dbus_test.py --probe PROGRAM --peers tests/dbus_peers

CTest runs it as the test shell_dbus (label dbus).
"""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
SESSION = None  # the bus and the display, shared by the checks


def start_display(tmp, log):
    from private_bus import die_with_parent, read_line
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                               start_new_session=True, preexec_fn=die_with_parent, cwd=tmp)
    os.close(write_end)
    return process, ":" + read_line(read_end, "Xvfb")


class Session:
    def __init__(self):
        from private_bus import PrivateSessionBus
        self.tmp = tempfile.mkdtemp(prefix="varno-dbus-")
        self.log = open(os.path.join(self.tmp, "servers.log"), "wb")
        self.bus = PrivateSessionBus(self.tmp, self.log)
        self.display, display = start_display(self.tmp, self.log)
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.tmp,
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "DISPLAY": display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
        }
        self.icon = os.path.join(self.tmp, "Bilder ä", "notification-icon.png")

    def close(self):
        from private_bus import end_process
        end_process(self.display)
        self.bus.stop()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Probe:
    """The probe program: its events in order, and its commands."""

    def __init__(self, env):
        from private_bus import die_with_parent
        self.stderr = open(os.path.join(SESSION.tmp, "probe.log"), "ab")
        self.process = subprocess.Popen([ARGS.probe, "--icon", SESSION.icon], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr, start_new_session=True,
                                        preexec_fn=die_with_parent)
        self._lines = queue.Queue()
        self._held = []  # read, not yet taken
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(json.loads(line))
        self._lines.put(None)

    def _receive(self, seconds=20):
        try:
            event = self._lines.get(timeout=seconds)
        except queue.Empty:
            raise AssertionError("the probe said nothing more; held: %r" % self._held)
        if event is None:
            self._lines.put(None)
            raise AssertionError("the probe ended; held: %r" % self._held)
        return event

    def next(self, seconds=20):
        """The next event in order, waiting for it at most `seconds`."""
        return self._held.pop(0) if self._held else self._receive(seconds)

    def take(self, **fields):
        """The first event with these fields, waiting for it; the events passed over stay for later."""
        def matches(event):
            return all(event.get(key) == value for key, value in fields.items())
        for at, event in enumerate(self._held):
            if matches(event):
                return self._held.pop(at)
        while True:
            event = self._receive()
            if matches(event):
                return event
            self._held.append(event)

    def held(self):
        return list(self._held)

    def command(self, **command):
        self.process.stdin.write((json.dumps(command) + "\n").encode())
        self.process.stdin.flush()
        return self.take(event="done", do=command["do"])

    def end(self):
        """Closes its input, which ends it; its exit code."""
        from private_bus import end_process
        try:
            self.process.stdin.close()
            return self.process.wait(timeout=10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            end_process(self.process)
            return None
        finally:
            self.process.stdout.close()
            self.stderr.close()


def argb(rgba):
    return bytes(value for at in range(0, len(rgba), 4) for value in (rgba[at + 3], *rgba[at:at + 3]))


PROBE_IMAGE = [0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80, 0x70, 0x80, 0x90, 0x00, 0xA0, 0xB0, 0xC0, 0x01]


class DbusTestCase(unittest.TestCase):
    def setUp(self):
        self.stops = []

    def tearDown(self):
        for stop in reversed(self.stops):
            stop()

    def peer(self, peer):
        self.stops.append(peer.stop)
        return peer

    def probe(self, env=None):
        probe = Probe(env or SESSION.env)
        self.stops.append(probe.end)
        return probe

    def ready_probe(self):
        probe = self.probe()
        ready = probe.next()
        self.assertEqual(ready["event"], "ready", ready)
        return probe, ready


class Tray(DbusTestCase):
    def test_registers_with_a_watcher_that_comes_later_and_with_each_new_one(self):
        from peer_loop import bus_names, connect, wait_until
        from status_notifier import StatusNotifierWatcher
        probe, ready = self.ready_probe()
        self.assertTrue(ready["found"], "the application finds its icon by id")
        self.assertFalse(ready["other"], "and no icon by another id")
        looker = connect(SESSION.bus.address)
        self.stops.append(lambda: looker.close_sync(None))
        item_name = wait_until(
            lambda: [name for name in bus_names(looker) if name.startswith("org.kde.StatusNotifierItem-")],
            "the item's bus name")[0]

        first = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        item = first.wait_for_item()
        self.assertEqual((item.bus_name, item.path), (item_name, "/StatusNotifierItem"))
        self.assertEqual(item.properties()["Id"], "varno")
        first.stop()

        second = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        self.assertEqual(second.wait_for_item().properties()["Id"], "varno")

    def test_shows_its_properties_and_its_menu(self):
        from status_notifier import StatusNotifierWatcher
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        self.ready_probe()
        item = watcher.wait_for_item()
        properties = item.properties()
        self.assertEqual({name: properties[name] for name in ("Id", "Title", "Status", "Category", "ItemIsMenu")},
                         {"Id": "varno", "Title": "Varno", "Status": "Active", "Category": "ApplicationStatus",
                          "ItemIsMenu": False})
        self.assertEqual(properties["ToolTip"], ("", [], "Varno — Connecting notifications", ""))
        self.assertEqual(properties["IconPixmap"], [(2, 2, argb(PROBE_IMAGE))])
        self.assertEqual(properties["IconPixmap"][0][2][:4], bytes([0xFF, 0x10, 0x20, 0x30]))

        menu = [(entry["label"], entry["enabled"], entry["toggle_type"], entry["toggle_state"])
                for entry in item.menu()]
        self.assertEqual(menu, [
            ("Open Varno", True, "", -1),
            ("Connecting", False, "", -1),
            ("Label__with__underscores", True, "", -1),
            ("Start at sign-in", True, "checkmark", 1),
            ("Test desktop notification", True, "", -1),
        ])
        print("\n" + item.transcript())

    def test_clicks_reach_the_handlers_as_the_program_expects_them(self):
        from status_notifier import StatusNotifierWatcher
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        probe, _ = self.ready_probe()
        item = watcher.wait_for_item()

        item.click("Connecting")  # disabled: the menu library still reports it
        item.click("Start at sign-in")
        self.assertEqual(probe.next(), {"event": "menu", "id": "startup", "checked": False, "main_thread": True})
        self.assertEqual(item.entry("Start at sign-in")["toggle_state"], 0)
        item.click("Start at sign-in")
        self.assertEqual(probe.next()["checked"], True)
        self.assertEqual(item.entry("Start at sign-in")["toggle_state"], 1)
        item.click("Label_with_underscores")
        self.assertEqual(probe.next()["id"], "snake")

        item.secondary_activate()
        item.context_menu()
        item.activate(12, 34)
        self.assertEqual(probe.next(), {"event": "icon", "left": True, "up": True, "main_thread": True})
        self.assertEqual(probe.held(), [])

    def test_changes_made_on_another_thread_reach_the_host(self):
        from peer_loop import wait_until
        from status_notifier import StatusNotifierWatcher
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        probe, _ = self.ready_probe()
        item = watcher.wait_for_item()

        self.assertIsNone(probe.command(do="tooltip", text="Varno · Notifications connected")["error"])
        item.signals.wait_for(1, "NewToolTip")
        self.assertEqual(item.signals.items(), ["NewToolTip"])
        self.assertEqual(item.tooltip(), "Varno · Notifications connected")

        self.assertIsNone(probe.command(do="text", id="connection", text="Notifications connected · Alerts paused")["error"])
        self.assertIsNone(probe.command(do="enabled", id="connection", enabled=True)["error"])
        self.assertIsNone(probe.command(do="enabled", id="open", enabled=False)["error"])
        self.assertIsNone(probe.command(do="checked", id="startup", checked=False)["error"])
        self.assertEqual(probe.command(do="checked", id="open", checked=True)["error"],
                         "The menu item open has no check mark")
        expected = [("Open Varno", False, -1), ("Notifications connected · Alerts paused", True, -1),
                    ("Label__with__underscores", True, -1), ("Start at sign-in", True, 0),
                    ("Test desktop notification", True, -1)]
        wait_until(lambda: [(e["label"], e["enabled"], e["toggle_state"]) for e in item.menu()] == expected,
                   "the changed menu")
        item.click("Open Varno")
        item.click("Notifications connected · Alerts paused")
        self.assertEqual(probe.next()["id"], "connection")

        pixels = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]
        self.assertIsNone(probe.command(do="image", width=3, height=1, rgba=pixels)["error"])
        item.signals.wait_for(2, "NewIcon")
        self.assertEqual(item.properties()["IconPixmap"], [(3, 1, bytes([4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11]))])
        self.assertEqual(probe.command(do="image", width=2, height=2, rgba=pixels)["error"],
                         "The icon image's pixels do not match its width and height")
        self.assertEqual(item.signals.items(), ["NewToolTip", "NewIcon"])

        # A value set again unchanged is not announced; the next change is.
        self.assertIsNone(probe.command(do="image", width=3, height=1, rgba=pixels)["error"])
        self.assertIsNone(probe.command(do="tooltip", text="Varno · Notifications connected")["error"])
        self.assertIsNone(probe.command(do="tooltip", text="Varno · Offline")["error"])
        item.signals.wait_for(3, "the changed tooltip")
        self.assertEqual(item.signals.items(), ["NewToolTip", "NewIcon", "NewToolTip"])
        self.assertEqual(item.tooltip(), "Varno · Offline")

    def test_a_large_image_reaches_the_host_at_the_sizes_panels_draw(self):
        from status_notifier import StatusNotifierWatcher
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        probe, _ = self.ready_probe()
        item = watcher.wait_for_item()
        colour = [0x2E, 0x8B, 0x57, 0xFF]
        cases = [((256, 256), [(n, n) for n in (16, 22, 24, 32, 48, 64, 128)]),
                 ((64, 32), [(16, 8), (22, 11), (24, 12), (32, 16), (48, 24), (64, 32)])]
        for count, ((width, height), sizes) in enumerate(cases, start=1):
            with self.subTest(image="%dx%d" % (width, height)):
                self.assertIsNone(probe.command(do="image", width=width, height=height,
                                                rgba=colour * (width * height))["error"])
                item.signals.wait_for(count, "NewIcon")
                pixmaps = item.properties()["IconPixmap"]
                self.assertEqual([(w, h) for w, h, _ in pixmaps], sizes)
                for w, h, pixels in pixmaps:
                    self.assertEqual(pixels, argb(colour) * (w * h), "%dx%d" % (w, h))

    def test_without_a_session_bus_set_up_fails(self):
        env = dict(SESSION.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(SESSION.tmp, "no-bus"))
        probe = Probe(env)
        event = probe.next()
        self.assertEqual(event["event"], "fatal")
        self.assertTrue(event["message"].startswith(
            "Failed to setup app: error encountered during setup hook: Could not connect to the session bus: "),
            event["message"])
        self.assertEqual(probe.process.wait(timeout=10), 101)
        probe.end()


class Notifications(DbusTestCase):
    def test_notify_carries_the_notification_and_one_click_reaches_the_handler(self):
        from notifications import NotificationServer
        server = self.peer(NotificationServer(SESSION.bus.address, capabilities=["actions", "body", "body-markup"]))
        probe, _ = self.ready_probe()

        done = probe.command(do="notify", tag="first", title="Title <b>& co</b>", body="Tom & Jerry <i>now</i>")
        self.assertIsNone(done["error"])
        self.assertEqual(probe.take(event="shown", tag="first")["error"], None)
        self.assertIsNone(probe.command(do="notify", tag="second", title="Second", body="")["error"])
        first, second = server.wait_for_notifications(2)
        self.assertEqual({key: value for key, value in first.items() if key not in ("id", "sender", "received")}, {
            "app_name": "Varno",
            "replaces_id": 0,
            "app_icon": SESSION.icon,
            "summary": "Title <b>& co</b>",
            "body": "Tom &amp; Jerry &lt;i&gt;now&lt;/i&gt;",
            "actions": ["default", "Open"],
            "hints": {"image-path": SESSION.icon, "desktop-entry": "app.tamsel.desktop"},
            "expire_timeout": -1,
        })
        self.assertEqual(second["body"], "")
        probe.take(event="shown", tag="second")

        server.invoke_action(first["id"])
        server.invoke_action(first["id"])  # a second click on the same notification
        server.invoke_action(second["id"] + 100)  # somebody else's notification
        server.invoke_action(second["id"], "Open")  # only the default action is the click
        server.close(second["id"])
        self.assertEqual(probe.next(), {"event": "clicked", "tag": "first", "main_thread": True})
        self.assertEqual(probe.next(), {"event": "released", "tag": "first"})
        self.assertEqual(probe.next(), {"event": "released", "tag": "second"})
        self.assertEqual(probe.held(), [])

    def test_a_click_that_comes_before_the_reply_still_reaches_the_handler(self):
        from notifications import NotificationServer
        from status_notifier import StatusNotifierWatcher
        self.peer(NotificationServer(SESSION.bus.address, click_before_reply=True))
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        probe, _ = self.ready_probe()

        self.assertIsNone(probe.command(do="notify", tag="worker", title="From a worker", body="b")["error"])
        self.assertEqual(probe.take(event="clicked", tag="worker")["main_thread"], True)
        probe.take(event="released", tag="worker")
        self.assertIsNone(probe.take(event="shown", tag="worker")["error"])

        watcher.wait_for_item().click("Test desktop notification")  # shows one from the main thread
        self.assertEqual(probe.next(), {"event": "menu", "id": "test", "main_thread": True})
        self.assertEqual(probe.next(), {"event": "shown", "tag": "menu", "error": None})
        self.assertEqual(probe.next(), {"event": "clicked", "tag": "menu", "main_thread": True})
        self.assertEqual(probe.next(), {"event": "released", "tag": "menu"})

    def test_the_body_is_markup_only_for_a_server_that_lists_it_each_owner_asked_once(self):
        from notifications import NotificationServer
        from status_notifier import StatusNotifierWatcher
        watcher = self.peer(StatusNotifierWatcher(SESSION.bus.address))
        probe, _ = self.ready_probe()
        item = watcher.wait_for_item()
        body = "Tom & Jerry <i>now</i>"
        escaped = "Tom &amp; Jerry &lt;i&gt;now&lt;/i&gt;"
        # Each server takes the name over from the one before.
        for capabilities, expected in ((["actions", "body", "body-markup"], escaped), (["actions", "body"], body),
                                       (["body-markup"], escaped)):
            with self.subTest(capabilities=capabilities):
                server = self.peer(NotificationServer(SESSION.bus.address, capabilities=capabilities))
                # Answered on the probe's main loop after the name's new owner was announced there.
                item.properties()
                for tag in ("first", "second"):
                    self.assertIsNone(probe.command(do="notify", tag=tag, title="Tom & co <b>", body=body)["error"])
                shown = server.wait_for_notifications(2)
                asked = server.capability_calls.items()
                server.stop()
                self.assertEqual([(n["summary"], n["body"]) for n in shown], [("Tom & co <b>", expected)] * 2)
                self.assertEqual(asked, [shown[0]["sender"]])

    def test_a_server_that_never_tells_its_capabilities_gets_escaped_bodies_without_a_long_wait(self):
        from notifications import NotificationServer
        server = self.peer(NotificationServer(SESSION.bus.address, capabilities=None))
        probe, _ = self.ready_probe()
        began = time.monotonic()
        for tag in ("first", "second"):
            self.assertIsNone(probe.command(do="notify", tag=tag, title="t", body="a < b")["error"])
        took = time.monotonic() - began
        self.assertEqual([n["body"] for n in server.wait_for_notifications(2)], ["a &lt; b"] * 2)
        self.assertEqual(len(server.capability_calls.items()), 1, "asked once while it owns the name")
        # Far below the bus's own 25 s limit on a call that gets no answer.
        self.assertLess(took, 10)

    def test_a_server_that_never_answers_notify_costs_the_toast_after_2_seconds_not_a_failure(self):
        from notifications import NotificationServer
        # The handler is kept while an answer with the notification's id may still come: until the bus would
        # give up on the call (25 s after it), or until the server leaves the bus without answering.
        cases = [("stays", False, lambda after: self.assertGreater(after, 20, "kept until the call is given up")),
                 ("quits", True, lambda after: self.assertLess(after, 20, "released once the server has left"))]
        probe, _ = self.ready_probe()
        for number, (server_then, quits, check_release) in enumerate(cases, start=1):
            with self.subTest(server=server_then):
                server = NotificationServer(SESSION.bus.address, answer_notify=False)
                try:
                    began = time.monotonic()
                    self.assertIsNone(probe.command(do="notify", tag="stalled", title="t", body="b")["error"])
                    took = time.monotonic() - began
                    self.assertEqual(probe.next(), {"event": "shown", "tag": "stalled", "error": None})
                    self.assertEqual([n["summary"] for n in server.wait_for_notifications(1)], ["t"])
                    self.assertGreater(took, 1.5)
                    self.assertLess(took, 5)
                    if quits:
                        server.stop()
                    self.assertEqual(probe.next(seconds=40), {"event": "released", "tag": "stalled"})
                    check_release(time.monotonic() - began)
                finally:
                    server.stop()

    def test_an_answer_after_the_wait_still_brings_the_click(self):
        from notifications import NotificationServer
        cases = [("after the answer", False), ("before the answer", True)]
        probe, _ = self.ready_probe()
        for clicked, click_before_reply in cases:
            with self.subTest(clicked=clicked):
                server = NotificationServer(SESSION.bus.address, answer_after=3,
                                            click_before_reply=click_before_reply)
                try:
                    self.assertIsNone(probe.command(do="notify", tag="late", title="t", body="b")["error"])
                    self.assertEqual(probe.next(), {"event": "shown", "tag": "late", "error": None})
                    (notification,) = server.wait_for_notifications(1)
                    server.answered.wait_for(1, "the late answer")
                    if not click_before_reply:
                        server.invoke_action(notification["id"])
                    self.assertEqual(probe.next(), {"event": "clicked", "tag": "late", "main_thread": True})
                    self.assertEqual(probe.next(), {"event": "released", "tag": "late"})
                finally:
                    server.stop()

    def test_without_a_notification_server_show_fails(self):
        probe, _ = self.ready_probe()
        self.assertEqual(probe.command(do="notify", tag="lost", title="t", body="b")["error"],
                         "The desktop could not display a notification")
        self.assertEqual(probe.next(), {"event": "shown", "tag": "lost",
                                        "error": "The desktop could not display a notification"})
        self.assertEqual(probe.next(), {"event": "released", "tag": "lost"})


def main():
    global ARGS, SESSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--peers", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.dont_write_bytecode = True  # keep the source tree clean
    sys.path.insert(0, ARGS.peers)
    SESSION = Session()
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        SESSION.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
