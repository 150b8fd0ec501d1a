#!/usr/bin/python3
"""End-to-end checks of the desktop settings window and its page commands.

Runs the program, built against the stand-in service on a fixed loopback port and taking its updates over TLS
from a second stand-in on the next port, in the harness's session with a test StatusNotifierWatcher, a test
notification server and the desktop's accessibility bus. The settings page is read and driven through its
accessibility tree, as a screen reader would: its texts, the enabled state of its controls, the download's
progress bar, and presses of its buttons. The main window's service page sends the settings commands itself
and reports the answers to the stand-in. The first update offered is signed but no program the system can
start: its installation fails, the program runs on as the one instance and a second launch hands over to it;
the next one's downloaded file is deleted, and once downloaded again replaced: each time the installation
refuses it, nothing runs and the next check downloads it again; the last download installs.

    settings_e2e.py --program PROGRAM --port PORT --updates-port PORT --update-key MINISIGN_KEY --tls TLS_DIR
                    --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test settings_e2e (label e2e).
"""

import os
import subprocess
import sys
import time

import harness
from harness import IDENTIFIER, MAIN_TITLE, SETTINGS_TITLE

RUN_SECONDS = 260
VERSION = "0.4.3"
DOWNLOADING = "Downloading Varno 0.4.3…"
READY = "Varno 0.4.3 is ready. Save your work before installing."
NEXT_VERSION = "0.4.4"
NEXT_READY = "Varno 0.4.4 is ready. Save your work before installing."
NOT_INSTALLED = "Could not install the update"
NOT_VERIFIED = "Update could not be downloaded or its signature could not be verified"
# What the page shows while nobody is signed in. The status comes from delivery's first attempt, which the page
# may open before; the page asks again every 3 s.
FIRST_STATE = ("Sign in to receive notifications", "Not checked yet", "Unread count is unavailable until connected.",
               "Sign in to Varno to change account preferences.")
ACCOUNT_CONTROLS = ["Reset size", "Mute for one hour", "End temporary mute", "Save preferences"]
# Sent in 1 KiB pieces half a second apart: a download of some twelve seconds, which several polls see.
INSTALLER_PADDING = 24 * 1024

ARGS = None


def publish_unstartable_update(session):
    """An installer that is no program (bytes the system refuses to run), its signature and the manifest that
    offers it, downloaded slowly."""
    installer = session.path("varno-" + VERSION)
    with open(installer, "wb") as out:
        out.write(bytes(range(256)) * (INSTALLER_PADDING // 256))
    return harness.publish_update(session, installer, VERSION, ARGS.update_key, ARGS.updates_port, "?slow=1")


def publish_update(session):
    """The next version's installer (a script that notes its arguments) in place of the first; the file where
    it notes them."""
    record = session.path("installer-record")
    installer = session.path("varno-" + NEXT_VERSION)
    with open(installer, "w") as out:
        out.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    harness.publish_update(session, installer, NEXT_VERSION, ARGS.update_key, ARGS.updates_port)
    return record


def pending_installers(data_folder):
    """The downloaded installers in the program's private updates folder."""
    folder = os.path.join(data_folder, "updates")
    return [os.path.join(folder, name) for name in os.listdir(folder) if name.startswith("varno-desktop-installer")]


def installer_downloads(session, version):
    return sum(1 for entry in harness.read_json_lines(session.path("updates.log"))
               if entry["path"].startswith("/desktop/updates/varno-" + version))


def scenario(session):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = None
    try:
        session.step("starting the stand-ins, the bus peers and the accessibility bus")
        session.start_stand_in(ARGS.service, ARGS.port)
        served = publish_unstartable_update(session)
        harness.start_update_stand_in(session, ARGS.service, ARGS.updates_port, ARGS.tls, served)
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)
        Atspi = harness.start_accessibility(session)

        session.step("the start")
        program = session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()
        data_folder = os.path.join(session.data_home(), IDENTIFIER)

        session.step("opening the settings window from the tray")
        item.click("Desktop settings")
        window = session.window_id(SETTINGS_TITLE)
        page = harness.Page(Atspi, SETTINGS_TITLE)
        harness.first_true(lambda: set(FIRST_STATE) <= set(page.texts()))
        evidence["first-state"] = page.texts()
        evidence["account-controls-enabled"] = {name: page.enabled(name) for name in ACCOUNT_CONTROLS}
        evidence["account-controls-found"] = {name: page.control(name) is not None for name in ACCOUNT_CONTROLS}
        session.screenshot(window, "settings-window.png")

        session.step("the test notification")
        page.press("Send test notification")
        (notification,) = server.wait_for_notifications(1)
        evidence["notification"] = notification
        evidence["test-feedback"] = harness.first_true(
            lambda: [t for t in page.texts() if t.startswith("Test sent.")])

        session.step("a check for updates with its download")
        page.press("Check for updates")
        seen = {"texts": set(), "progress": []}

        def ready():
            texts = page.texts()
            seen["texts"].update(texts)
            value = page.progress()
            if value is not None:
                seen["progress"].append(value)
            return READY in texts

        evidence["ready"] = harness.first_true(ready, seconds=90)
        evidence["downloading-seen"] = DOWNLOADING in seen["texts"]
        evidence["progress-seen"] = seen["progress"]
        evidence["install-enabled"] = harness.first_true(lambda: page.enabled("Install update and restart"))
        session.screenshot(window, "settings-update-ready.png")

        session.step("the settings commands sent by the main window's service page")
        main_page = harness.Page(Atspi, MAIN_TITLE)
        main_page.press("Desktop commands")
        evidence["service-page"] = harness.wait_for(
            "the service page's report", lambda: session.service_reports("page-commands"))[0]
        time.sleep(1)
        evidence["notifications-after-service-page"] = len(server.notifications.items())
        evidence["data-files"] = sorted(os.listdir(data_folder))

        session.step("an installer that does not start")
        page.press("Install update and restart")
        evidence["not-installed"] = harness.first_true(lambda: NOT_INSTALLED in page.texts())
        evidence["running-on"] = program.poll() is None
        session.display.request_close(main)
        harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))

        session.step("a second launch after it")
        second = session.start("second-launch", [ARGS.program])
        try:
            evidence["second-exit-code"] = second.wait(timeout=harness.DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            evidence["second-exit-code"] = None
        evidence["revealed"] = bool(harness.first_true(lambda: main in session.visible_windows(MAIN_TITLE)))
        evidence["instances"] = session.running(ARGS.program)
        evidence["first-pid"] = program.pid
        session.stop(second)

        session.step("installing the next update")
        record = publish_update(session)
        page.press("Check for updates")
        evidence["next-ready"] = harness.first_true(lambda: NEXT_READY in page.texts(), seconds=90)
        for what in ("deleted", "replaced"):
            session.step("installing the pending update whose file was " + what)
            (pending,) = pending_installers(data_folder)
            if what == "deleted":
                os.remove(pending)
            else:
                with open(pending, "w") as out:
                    out.write("#!/bin/sh\necho replaced >> '%s'\n" % record)
            page.press("Install update and restart")
            evidence[what + "-said"] = bool(harness.first_true(lambda: NOT_VERIFIED in page.texts()))
            evidence[what + "-running-on"] = program.poll() is None
            evidence[what + "-left"] = pending_installers(data_folder)
            downloads = installer_downloads(session, NEXT_VERSION)
            page.press("Check for updates")
            evidence[what + "-ready-again"] = bool(harness.first_true(lambda: NEXT_READY in page.texts(), seconds=90))
            evidence[what + "-downloaded-again"] = installer_downloads(session, NEXT_VERSION) - downloads
        page.press("Install update and restart")
        try:
            evidence["exit-code"] = program.wait(timeout=harness.DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            evidence["exit-code"] = None
        evidence["installer-record"] = harness.first_true(
            lambda: open(record).read().split() if os.path.exists(record) else None)
    finally:
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class SettingsEndToEnd(harness.EndToEnd):
    def test_the_page_shows_the_programs_state(self):
        texts = self.evidence["first-state"]
        # The version line (a bare span beside a button) is not in WebKitGTK's accessibility tree; the screenshot
        # settings-window.png shows it.
        for text in FIRST_STATE:
            self.assertIn(text, texts)

    def test_the_account_controls_are_disabled_while_nobody_is_signed_in(self):
        self.assertEqual(self.evidence["account-controls-found"], {name: True for name in ACCOUNT_CONTROLS})
        self.assertEqual(self.evidence["account-controls-enabled"], {name: False for name in ACCOUNT_CONTROLS})

    def test_send_test_shows_the_test_notification(self):
        notification = self.evidence["notification"]
        self.assertEqual((notification["summary"], notification["body"]),
                         ("Varno notifications are ready", "This is a test alert from your desktop app."))
        self.assertTrue(self.evidence["test-feedback"])

    def test_check_for_updates_downloads_with_progress_and_is_then_ready(self):
        self.assertTrue(self.evidence["downloading-seen"], "never saw " + DOWNLOADING)
        self.assertTrue(self.evidence["progress-seen"], "the progress bar never showed")
        self.assertTrue(all(0 <= value <= 100 for value in self.evidence["progress-seen"]))
        self.assertTrue(self.evidence["ready"], "never saw " + READY)
        self.assertTrue(self.evidence["install-enabled"])

    def test_commands_from_the_service_page_do_nothing(self):
        report = self.evidence["service-page"]
        for reply in (report["test"], report["save"]):
            self.assertIn('"error"', reply)
            self.assertNotIn('"ok"', reply)
        self.assertEqual(self.evidence["notifications-after-service-page"], 1, "no second notification")

    def test_nothing_is_written_for_an_account(self):
        self.assertNotIn("preferences.json", self.evidence["data-files"])
        self.assertNotIn("onboarding.json", self.evidence["data-files"])

    def test_an_installer_that_does_not_start_leaves_one_instance_that_a_second_launch_reveals(self):
        self.assertTrue(self.evidence["not-installed"], "never saw " + NOT_INSTALLED)
        self.assertTrue(self.evidence["running-on"], "the program ended")
        self.assertEqual(self.evidence["second-exit-code"], 0, "the second launch did not hand over")
        self.assertTrue(self.evidence["revealed"], "the first program's main window stayed hidden")
        self.assertEqual(self.evidence["instances"], [self.evidence["first-pid"]])

    def test_a_pending_installer_deleted_or_replaced_is_refused_and_downloaded_again(self):
        for what in ("deleted", "replaced"):
            with self.subTest(what):
                self.assertTrue(self.evidence[what + "-said"], "never saw " + NOT_VERIFIED)
                self.assertTrue(self.evidence[what + "-running-on"], "the program ended")
                self.assertEqual(self.evidence[what + "-left"], [])
                self.assertTrue(self.evidence[what + "-ready-again"], "never saw " + NEXT_READY)
                self.assertEqual(self.evidence[what + "-downloaded-again"], 1)

    def test_install_starts_the_installer_passively_and_the_program_exits_with_0(self):
        self.assertTrue(self.evidence["next-ready"], "never saw " + NEXT_READY)
        self.assertEqual(self.evidence["installer-record"], ["--passive"])
        self.assertEqual(self.evidence["exit-code"], 0)


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--updates-port", "--update-key", "--tls", "--service",
                 "--peers", "--output", numbers=("--port", "--updates-port"))
