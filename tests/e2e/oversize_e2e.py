#!/usr/bin/python3
"""End-to-end checks of what the program takes in when a service or an update host sends too much.

Runs the program in the harness's session with the bus peers, the accessibility bus and a second stand-in as
its update host over TLS, with the setup recorded as finished for the account. Signs in and closes the main
window, then:
- turns the stand-in's session check into 3 GiB of blanks before the session: the program must stop reading
  at its cap and show the unreadable session's status, then connect again once the service is well;
- pushes 18 notifications whose ids take 4,000,000 bytes each in the frame (an eighth of them quotation
  marks, which stay escaped in delivered.json), restarts the program and pushes an ordinary notification,
  which must be shown: the history written must be one the next start reads;
- offers an update whose installer never ends, which the automatic check 30 s after the restart downloads,
  then one that announces 1 GiB, on request from the settings page: both must end in the download failure
  with the program still running.
The program's peak memory (VmHWM) is read from /proc after each and written to measured.txt.

    oversize_e2e.py --program PROGRAM --history-reader VARNO_READ_HISTORY --port PORT --updates-port PORT
                    --update-key MINISIGN_KEY --tls TLS_DIR --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test oversize_e2e (label e2e).
"""

import os
import sys
import time

import delivery_e2e
import harness
import product_e2e
from delivery_e2e import AUDIENCE, Service, tooltip_becomes
from harness import CONNECTED, IDENTIFIER, MAIN_TITLE, SETTINGS_TITLE

RUN_SECONDS = 300

SESSION_BLANKS = 3 * 1024 ** 3
UNREADABLE_SESSION = "Varno · Cannot read Varno session"
# The most a reply may carry, and what the connection's buffers may hold beyond what the program read.
SESSION_CAP = 1024 * 1024
BUFFERED = 32 * 1024 * 1024

BIG_COUNT = 18
# 4,000,000 bytes as written, in the frame and in delivered.json: all 18 would fit the cap by their own bytes.
BIG_FILLER = "x" * 3_000_000 + '"' * 500_000
HISTORY_CAP = 64 * 1024 * 1024  # what the program reads of delivered.json

VERSION = "99.0.0"
DOWNLOAD_FAILED = "Update could not be downloaded or its signature could not be verified"
ANNOUNCED = 1024 ** 3
# The installer's cap, and room for the program's own use around it.
INSTALLER_CAP_KIB = 256 * 1024
MEMORY_ROOM_KIB = 400 * 1024

ARGS = None


def peak_kib(pid):
    """The process's peak resident set size (VmHWM) so far, in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM for %d" % pid)


def big_id(number):
    return "big-%02d-" % number + BIG_FILLER


def download_requests(session, query):
    """The update stand-in's requests for the installer with this query."""
    return [entry for entry in harness.read_json_lines(session.path("updates.log")) if entry["path"].endswith(query)]


def publish(session, query):
    """Offers the update with `query` on its download's address; what is served for it the query decides."""
    installer = session.path("varno-" + VERSION)
    with open(installer, "w") as out:
        out.write("#!/bin/sh\n")
    harness.publish_update(session, installer, VERSION, ARGS.update_key, ARGS.updates_port, query)


def scenario(session):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = None
    try:
        session.step("starting the stand-ins, the bus peers and the accessibility bus")
        service = Service(session.start_stand_in(ARGS.service, ARGS.port))
        served = session.path("served")
        os.makedirs(served)  # no manifest yet: the first start's automatic check finds none
        harness.start_update_stand_in(session, ARGS.service, ARGS.updates_port, ARGS.tls, served)
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)
        Atspi = harness.start_accessibility(session)
        data_folder = os.path.join(session.data_home(), IDENTIFIER)
        os.makedirs(data_folder, mode=0o700)
        with open(os.path.join(data_folder, "onboarding.json"), "w") as out:
            out.write('{"completed":["%s"]}' % AUDIENCE)

        session.step("the start and the sign-in")
        program = session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()
        delivery_e2e.sign_in(session, main)
        evidence["connected"] = tooltip_becomes(item, CONNECTED)
        opened = service.wait_until_open(0)["opened"]
        evidence["baseline-kib"] = peak_kib(program.pid)

        session.step("a session check answered with 3 GiB of blanks")
        service.control("session?blanks=%d" % SESSION_BLANKS)
        service.control("close")
        evidence["huge-session"] = tooltip_becomes(item, UNREADABLE_SESSION)
        evidence["huge-session-peak-kib"] = peak_kib(program.pid)
        service.control("session?blanks=0")
        evidence["after-huge-session"] = tooltip_becomes(item, CONNECTED)
        evidence["session-sent"] = service.control("state")["session-sent"]
        opened = service.wait_until_open(opened)["opened"]

        session.step("notifications with ids of 4,000,000 bytes")
        shown_before = len(server.notifications.items())
        # One at a time: two frames this big at once pass what the program buffers for one.
        pushed = time.monotonic()
        for number in range(BIG_COUNT):
            service.push([{"id": big_id(number), "title": "Big %d" % number}])
            if not harness.first_true(lambda: len(server.notifications.items()) > shown_before + number):
                break
        evidence["big-shown"] = [n["summary"] for n in server.notifications.items()[shown_before:]]
        evidence["big-after"] = time.monotonic() - pushed
        evidence["big-tooltip"] = item.tooltip()
        harness.wait_for("the last big id on disk",
                         lambda: AUDIENCE + ":" + big_id(BIG_COUNT - 1) in delivery_e2e.history(data_folder)[1])

        session.step("the restart")
        session.stop(program)
        program = session.start("program-again", [ARGS.program])
        started = time.monotonic()
        main = session.window_id(MAIN_TITLE)
        # The manifest now offers an installer that never ends; the automatic check finds it.
        publish(session, "?endless=1")
        item = watcher.wait_for_item(2)
        evidence["restarted"] = tooltip_becomes(item, CONNECTED)
        # The start folded the journal in: delivered.json alone holds the history now.
        written, ids = delivery_e2e.history(data_folder)
        evidence["history-bytes"] = len(written)
        prefix = AUDIENCE + ":big-"
        evidence["history-big-kept"] = sorted(int(key[len(prefix):len(prefix) + 2]) for key in ids
                                              if key.startswith(prefix))
        opened = service.wait_until_open(opened)["opened"]
        session.display.request_close(main)
        shown_before = len(server.notifications.items())
        service.push([delivery_e2e.notification(1)])
        evidence["after-restart"] = [n["summary"] for n in server.wait_for_notifications(shown_before + 1)[
            shown_before:]]
        evidence["restart-peak-kib"] = peak_kib(program.pid)

        session.step("the automatic check downloading an installer that never ends")
        item.click("Desktop settings")
        session.window_id(SETTINGS_TITLE)
        page = harness.Page(Atspi, SETTINGS_TITLE)
        evidence["endless"] = harness.first_true(lambda: DOWNLOAD_FAILED in page.texts(), 90)
        evidence["endless-after"] = time.monotonic() - started
        evidence["endless-requests"] = len(download_requests(session, "?endless=1"))
        evidence["endless-alive"] = program.poll() is None
        evidence["endless-peak-kib"] = peak_kib(program.pid)

        session.step("a check for an installer that announces 1 GiB")
        publish(session, "?announce=%d" % ANNOUNCED)
        page.press("Check for updates")
        harness.wait_for("the download's request", lambda: download_requests(session, "?announce=%d" % ANNOUNCED))
        evidence["announced"] = harness.first_true(lambda: DOWNLOAD_FAILED in page.texts())
        evidence["announced-alive"] = program.poll() is None
        evidence["final-peak-kib"] = peak_kib(program.pid)
    finally:
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    product_e2e.ARGS = delivery_e2e.ARGS = ARGS
    began = time.monotonic()
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)
    report(harness.EndToEnd.evidence, time.monotonic() - began)


def report(evidence, seconds):
    """What the run measured, on standard error and in measured.txt in the output folder."""
    text = "\n".join([
        "peak memory KiB (VmHWM): after sign-in %s, after the 3 GiB session reply %s, after the restart %s, "
        "after the endless installer %s, at the end %s" % (
            evidence.get("baseline-kib"), evidence.get("huge-session-peak-kib"), evidence.get("restart-peak-kib"),
            evidence.get("endless-peak-kib"), evidence.get("final-peak-kib")),
        "session reply bytes written before the program went away: %s" % evidence.get("session-sent"),
        "delivered.json: %s bytes, big ids kept %s; %s shown after %.0f s, status %s" % (
            evidence.get("history-bytes"), evidence.get("history-big-kept"), len(evidence.get("big-shown", [])),
            evidence.get("big-after", 0), evidence.get("big-tooltip")),
        "scenario: %.0f s" % seconds,
    ])
    print(text, file=sys.stderr)
    with open(os.path.join(ARGS.output, "measured.txt"), "w") as out:
        out.write(text + "\n")


class OversizeEndToEnd(harness.EndToEnd):
    def test_a_session_reply_past_its_cap_is_unreadable_and_not_read_on(self):
        self.assertEqual(self.evidence["connected"], CONNECTED)
        self.assertEqual(self.evidence["huge-session"], UNREADABLE_SESSION)
        self.assertLess(self.evidence["session-sent"], SESSION_CAP + BUFFERED)
        self.assertLess(self.evidence["huge-session-peak-kib"] - self.evidence["baseline-kib"], BUFFERED // 1024)
        self.assertEqual(self.evidence["after-huge-session"], CONNECTED)

    def test_a_history_of_huge_ids_stays_readable_and_delivery_goes_on_after_a_restart(self):
        self.assertEqual(self.evidence["big-shown"], ["Big %d" % n for n in range(BIG_COUNT)])
        self.assertLessEqual(self.evidence["history-bytes"], HISTORY_CAP)
        self.assertIn(BIG_COUNT - 1, self.evidence["history-big-kept"])
        self.assertLess(len(self.evidence["history-big-kept"]), BIG_COUNT, "the oldest went")
        self.assertEqual(self.evidence["restarted"], CONNECTED)
        self.assertEqual(self.evidence["after-restart"], ["Update 1"])

    def test_an_installer_that_never_ends_is_a_failed_download_and_the_program_stays(self):
        self.assertTrue(self.evidence["endless"], "never saw " + DOWNLOAD_FAILED)
        self.assertEqual(self.evidence["endless-requests"], 1)
        self.assertTrue(self.evidence["endless-alive"])
        self.assertLess(self.evidence["endless-peak-kib"], self.evidence["restart-peak-kib"] + INSTALLER_CAP_KIB
                        + MEMORY_ROOM_KIB)

    def test_an_installer_announced_past_its_cap_is_a_failed_download(self):
        self.assertTrue(self.evidence["announced"], "never saw " + DOWNLOAD_FAILED)
        self.assertTrue(self.evidence["announced-alive"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--history-reader", "--port", "--updates-port", "--update-key", "--tls",
                 "--service", "--peers", "--output", numbers=("--port", "--updates-port"))
