#!/usr/bin/python3
"""End-to-end checks of the program's notification-area icon, its menu and its desktop notifications.

Runs the program, built against the stand-in service on a fixed loopback port, in the harness's session with
a test StatusNotifierWatcher and a test notification server on the private session bus, and drives it as a
desktop's notification area and notification server would: reads the item's tooltip and its dbusmenu menu,
activates the icon, clicks menu items, clicks the notification, takes the notification server away and quits
from the menu; then ends it twice more, by SIGTERM as a session's logout does and by SIGINT. Nobody signs in, so the status line asks for a sign-in as soon as the notification connection
has looked. What the program did is read from the bus, the X windows and its exit code.

    tray_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test tray_e2e (label e2e). The transcript of the menu and the tooltip is written to
transcript.txt in the output folder and printed.
"""

import os
import signal
import subprocess
import sys
import time

import harness
from harness import MAIN_TITLE, SETTINGS_TITLE, SETUP_TITLE

RUN_SECONDS = 270  # for the whole scenario, well inside the test's own time-out
SIGN_IN_STATUS = "Sign in to receive notifications"

MENU = [
    ("Open Varno", True),
    (SIGN_IN_STATUS, False),
    ("Unread notifications: unavailable", False),
    ("Reconnect notifications", True),
    ("Desktop settings", True),
    ("Mute alerts for one hour", False),
    ("End temporary mute", False),
    ("Getting started", True),
    ("Start at sign-in", True),
    ("Test desktop notification", True),
    ("Quit Varno (stops notifications)", True),
]
TEST_ITEM = "Test desktop notification"
TEST_SUMMARY = "Varno notifications are ready"
TEST_BODY = "Varno can show desktop alerts while its window is closed."
NOT_DISPLAYED = "Could not display a desktop notification"
QUIT_ITEM = "Quit Varno (stops notifications)"
QUIT_RUNS = 20  # starts quit from the menu, each waiting for the menu's answer

ARGS = None


def hide_main_window(session, window):
    session.display.request_close(window)
    harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))


def shown_again(session):
    return harness.first_true(lambda: session.visible_windows(MAIN_TITLE)) or []


def scenario(session):
    from gi.repository import GLib
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher, shown_label

    evidence = session.evidence
    transcript = []
    watcher = server = None
    began = time.monotonic()
    steps = []

    def step(name):
        steps.append("%5.1f s  %s" % (time.monotonic() - began, name))
        session.step(name)

    try:
        step("starting the stand-in and the bus peers")
        session.start_stand_in(ARGS.service, ARGS.port)
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)

        step("the start")
        program = session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        evidence["main-window"] = main
        item = watcher.wait_for_item()
        evidence["tooltip"] = harness.first_true(
            lambda: item.tooltip() if item.tooltip() == "Varno · " + SIGN_IN_STATUS else None) or item.tooltip()
        evidence["menu"] = item.menu()
        evidence["autostart-entry"] = os.listdir(session.path("config"))
        transcript += ["# at start", item.transcript()]

        step("activating the icon with the main window hidden")
        hide_main_window(session, main)
        item.activate()
        evidence["activated"] = shown_again(session)

        step("the test notification")
        item.click(TEST_ITEM)
        (notification,) = server.wait_for_notifications(1)
        evidence["notification"] = notification
        hide_main_window(session, main)
        server.invoke_action(notification["id"])
        evidence["notification-clicked"] = shown_again(session)

        step("the settings window")
        item.click("Desktop settings")
        evidence["settings-first"] = session.window_id(SETTINGS_TITLE)
        item.click("Desktop settings")
        # A second window, if one came, would be there by the time the menu answers again.
        item.menu()
        time.sleep(1)
        evidence["settings-second"] = {"all": session.windows(SETTINGS_TITLE),
                                       "visible": session.visible_windows(SETTINGS_TITLE)}

        step("getting started while signed out")
        hide_main_window(session, main)
        item.click("Getting started")
        evidence["introduction-tooltip"] = harness.first_true(
            lambda: item.tooltip() if item.tooltip() != evidence["tooltip"] else None)
        evidence["introduction-shown"] = shown_again(session)
        evidence["introduction-setup-windows"] = session.windows(SETUP_TITLE)
        transcript += ["# after getting started while signed out", item.transcript()]

        step("the test notification without a notification server")
        server.stop()
        item.click(TEST_ITEM)
        evidence["status-without-server"] = harness.first_true(
            lambda: shown_label(item.menu()[1]["label"]) == NOT_DISPLAYED) and item.menu()[1]
        transcript += ["# after the test notification without a server", item.transcript()]

        def quit_from_menu(program, item):
            """Quits as a host that waits for the menu's answer does: whether it answered, and the exit code."""
            try:
                item.click(QUIT_ITEM)
                answered = True
            except GLib.Error as error:
                answered = error.message
            try:
                return answered, program.wait(timeout=harness.DEADLINE_SECONDS)
            except subprocess.TimeoutExpired:
                return answered, None

        step("quitting from the menu")
        evidence["quit-answered"], evidence["exit-code"] = quit_from_menu(program, item)

        for name in ("SIGTERM", "SIGINT"):
            step("ending the program with " + name)
            program = session.start("program-" + name, [ARGS.program])
            session.window_id(MAIN_TITLE)
            # The window's page is loaded by a web process of its own, which a real quit takes with it.
            def web_processes():
                found = {pid: comm for pid, comm in session.descendants(program.pid).items()
                         if comm.startswith("WebKit")}
                return found if any(comm.startswith("WebKitWeb") for comm in found.values()) else None
            web = harness.first_true(web_processes) or {}
            os.kill(program.pid, getattr(signal, name))
            try:
                code = program.wait(timeout=harness.DEADLINE_SECONDS)
            except subprocess.TimeoutExpired:
                code = None

            def web_left():
                return [comm for pid, comm in web.items() if os.path.exists("/proc/%d" % pid)]
            harness.first_true(lambda: not web_left())
            evidence[name] = {"web-processes": sorted(web.values()), "exit-code": code,
                              "web-processes-left": web_left()}

        evidence["quits"] = []
        for run in range(QUIT_RUNS):
            step("quitting from the menu, run %d" % (run + 1))
            registrations = len(watcher.registrations.items())
            program = session.start("program-quit-%d" % run, [ARGS.program])
            evidence["quits"].append(quit_from_menu(program, watcher.wait_for_item(registrations + 1)))
    finally:
        text = "\n".join(transcript) + "\n"
        with open(os.path.join(session.output, "transcript.txt"), "w", encoding="utf-8") as out:
            out.write(text)
        print(text + "\n".join(steps), flush=True)
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class TrayEndToEnd(harness.EndToEnd):
    def test_the_menu_has_the_eleven_items_in_order_with_their_enabled_states(self):
        from status_notifier import shown_label
        menu = self.evidence["menu"]
        self.assertEqual([(shown_label(entry["label"]), entry["enabled"]) for entry in menu], MENU)
        self.assertEqual([entry["type"] for entry in menu], ["standard"] * len(MENU), "no separators")

    def test_start_at_sign_in_is_an_unchecked_check_item_without_an_autostart_entry(self):
        startup = self.evidence["menu"][8]
        self.assertEqual((startup["toggle_type"], startup["toggle_state"]), ("checkmark", 0))
        self.assertNotIn("autostart", self.evidence["autostart-entry"])
        self.assertEqual([entry["toggle_type"] for entry in self.evidence["menu"]].count("checkmark"), 1)

    def test_the_tooltip_shows_the_status_once_the_connection_reports_it(self):
        self.assertEqual(self.evidence["tooltip"], "Varno · " + SIGN_IN_STATUS)

    def test_activating_the_icon_shows_the_hidden_main_window(self):
        self.assertEqual(self.evidence["activated"], [self.evidence["main-window"]], "the main window stayed hidden")

    def test_the_test_item_sends_its_notification(self):
        notification = self.evidence["notification"]
        self.assertEqual((notification["summary"], notification["body"]), (TEST_SUMMARY, TEST_BODY))
        self.assertEqual(notification["app_name"], "Varno")
        self.assertEqual(notification["actions"], ["default", "Open"])

    def test_clicking_the_notification_reveals_the_main_window(self):
        self.assertEqual(self.evidence["notification-clicked"], [self.evidence["main-window"]],
                         "the main window stayed hidden")

    def test_desktop_settings_opens_one_settings_window_and_shows_it_again(self):
        first = self.evidence["settings-first"]
        second = self.evidence["settings-second"]
        self.assertEqual(second["all"], [first])
        self.assertEqual(second["visible"], [first])

    def test_getting_started_while_signed_out_says_so_and_reveals_the_main_window(self):
        self.assertEqual(self.evidence["introduction-tooltip"], "Varno · Sign in to Varno to open the introduction")
        self.assertEqual(self.evidence["introduction-shown"], [self.evidence["main-window"]],
                         "the main window stayed hidden")
        self.assertEqual(self.evidence["introduction-setup-windows"], [], "a setup window was opened")

    def test_without_a_notification_server_the_test_item_reports_it_in_the_menu(self):
        self.assertTrue(self.evidence["status-without-server"], "the status line did not change")
        self.assertFalse(self.evidence["status-without-server"]["enabled"])

    def test_quit_ends_the_program_with_code_0(self):
        self.assertEqual(self.evidence["exit-code"], 0)

    def test_quit_answers_the_menus_call_before_the_program_ends(self):
        self.assertEqual(self.evidence["quit-answered"], True)
        self.assertEqual([list(quit) for quit in self.evidence["quits"]], [[True, 0]] * QUIT_RUNS)

    def test_sigterm_and_sigint_end_the_program_as_quit_does_and_its_web_processes_with_it(self):
        for name in ("SIGTERM", "SIGINT"):
            with self.subTest(name):
                ended = self.evidence[name]
                self.assertTrue(ended["web-processes"], "the program had no web processes to end")
                self.assertEqual(ended["exit-code"], 0)
                self.assertEqual(ended["web-processes-left"], [])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
