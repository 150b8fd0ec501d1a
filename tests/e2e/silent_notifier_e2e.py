#!/usr/bin/python3
"""End-to-end check of delivery with a notification server that never answers Notify.

Runs the program in the harness's session as delivery_e2e does, with a test notification server that records
every Notify call and never answers it. Signs in, closes the main window and pushes twelve batches of one
notification each through the stand-in's stream: each costs its toast after the program's short wait for the
server, never the stream. All twelve must be recorded in the history and offered to the server, while the
stream the program opened stays the only one and the tray keeps saying it is connected.

    silent_notifier_e2e.py --program PROGRAM --history-reader VARNO_READ_HISTORY --port PORT --service STAND_IN.py
                           --peers DBUS_PEERS --output FOLDER

CTest runs it as the test silent_notifier_e2e (label e2e).
"""

import os
import sys

import delivery_e2e
import harness
import product_e2e
from delivery_e2e import AUDIENCE, Service, notification, tooltip_becomes
from harness import CONNECTED, IDENTIFIER, MAIN_TITLE

RUN_SECONDS = 200
NOTIFICATIONS = 12
# Twelve waits of 2 s for the server, with room to spare; the bus's own 25 s each would take five minutes.
DELIVERED_SECONDS = 60

ARGS = None


def scenario(session):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = None
    try:
        session.step("starting the stand-in, a notification server that never answers Notify, and the program")
        service = Service(session.start_stand_in(ARGS.service, ARGS.port))
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address, answer_notify=False)
        data_folder = os.path.join(session.data_home(), IDENTIFIER)
        session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()

        session.step("signing in")
        delivery_e2e.sign_in(session, main)
        evidence["connected"] = tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(0)["opened"]

        session.step("twelve notifications, one batch each")
        for number in range(1, NOTIFICATIONS + 1):
            service.push([notification(number)])
        keys = ["%s:n%d" % (AUDIENCE, number) for number in range(1, NOTIFICATIONS + 1)]
        recorded = harness.first_true(
            lambda: set(keys) <= set(delivery_e2e.history(data_folder)[1]), DELIVERED_SECONDS)
        evidence["all-recorded"] = bool(recorded)
        evidence["recorded"] = sorted(delivery_e2e.history(data_folder)[1])
        # Each is offered before it is recorded; the server's own thread may take a moment to note the last.
        harness.first_true(lambda: len(server.notifications.items()) >= NOTIFICATIONS)
        evidence["offered"] = [n["summary"] for n in server.notifications.items()]
        evidence["streams-opened"] = service.control("state")["opened"] - opened
        evidence["still-open"] = service.control("state")["open"]
        evidence["tooltip"] = item.tooltip()
    finally:
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    product_e2e.ARGS = ARGS
    delivery_e2e.ARGS = ARGS
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class SilentNotifierEndToEnd(harness.EndToEnd):
    def test_every_notification_is_recorded_though_the_server_never_answers(self):
        self.assertEqual(self.evidence["connected"], CONNECTED)
        self.assertTrue(self.evidence["all-recorded"],
                        "not all recorded within %d s: %s" % (DELIVERED_SECONDS, self.evidence["recorded"]))
        self.assertEqual(self.evidence["offered"], ["Update %d" % n for n in range(1, NOTIFICATIONS + 1)])

    def test_the_stream_stays_connected(self):
        self.assertEqual(self.evidence["streams-opened"], 0, "the stream was opened again")
        self.assertTrue(self.evidence["still-open"])
        self.assertEqual(self.evidence["tooltip"], CONNECTED)


if __name__ == "__main__":
    harness.main(globals(), "--program", "--history-reader", "--port", "--service", "--peers", "--output",
                 numbers=("--port",))
