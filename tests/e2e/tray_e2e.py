#!/usr/bin/python3
"""End-to-end checks of the program's notification-area icon, its menu and its desktop notifications.

Runs the program, built against the stand-in service on a fixed loopback port, in the harness's session with
a test StatusNotifierWatcher and a test notification server on the private session bus, and drives it as a
desktop's notification area and notification server would: reads the item's tooltip and its dbusmenu menu,
activates the icon, clicks menu items, clicks the notification, takes the notification server away and quits
from the menu; then ends it twice more, by SIGTERM as a session's logout does and by SIGINT. Last it acts as a
host that draws no menu and asks the icon for one where it was right-clicked: the program's own menu is read
and chosen from through the accessibility bus, closed with Escape and left by its Quit. Nobody signs in, so the
status line asks for a sign-in as soon as the notification connection has looked. What the program did is read
from the bus, the X windows, the accessibility tree and its exit code.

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
STARTUP_ITEM = "Start at sign-in"
RIGHT_CLICK_AT = (300, 200)  # where the host says it was right-clicked, on the screen
PLACE_TOLERANCE = 8  # pixels the menu's corner may lie off that point, for the theme's border

ARGS = None


def hide_main_window(session, window):
    session.display.request_close(window)
    harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))


def shown_again(session):
    return harness.first_true(lambda: session.visible_windows(MAIN_TITLE)) or []


class OwnMenu(harness.Page):
    """The menu the program shows itself, as its accessibility tree shows it."""

    ITEM_ROLES = ("menu item", "check menu item")

    def __init__(self, atspi):
        super().__init__(atspi, None)

    def is_mine(self, frame):
        return frame.get_role_name() == "window" and any(
            frame.get_child_at_index(i).get_role_name() == "menu" for i in range(frame.get_child_count()))

    def _menu(self):
        for node in self.nodes():
            if node.get_role_name() == "menu" and node.get_state_set().contains(self.atspi.StateType.SHOWING):
                return node
        return None

    def items(self):
        """(shown text, enabled, checked: None for a text item) of each item, top to bottom, while the menu is
        shown; None when it is not."""
        try:
            menu = self._menu()
            if menu is None:
                return None
            found = []
            for i in range(menu.get_child_count()):
                node = menu.get_child_at_index(i)
                if node.get_role_name() not in self.ITEM_ROLES:
                    continue
                states = node.get_state_set()
                checked = states.contains(self.atspi.StateType.CHECKED) \
                    if node.get_role_name() == "check menu item" else None
                found.append((node.get_name(), states.contains(self.atspi.StateType.ENABLED), checked))
            return found
        except Exception:  # the tree changes while it is read; the next look reads it again
            return None

    def corner(self):
        """The shown menu's top left corner on the screen."""
        box = self._menu().get_extents(self.atspi.CoordType.SCREEN)
        return box.x, box.y

    def choose(self, name):
        """Chooses the item of this text, as a screen reader does."""
        def item():
            menu = self._menu()
            for i in range(menu.get_child_count() if menu else 0):
                node = menu.get_child_at_index(i)
                if node.get_name() == name:
                    return node
            return None
        harness.wait_for("the menu item " + name, item).do_action(0)


def as_own_menu_shows(entries):
    """The exported menu's entries as the program's own menu should show them."""
    from status_notifier import shown_label
    return [(shown_label(entry["label"]), entry["enabled"],
             entry["toggle_state"] == 1 if entry["toggle_type"] == "checkmark" else None) for entry in entries]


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

        step("the program's own menu, for a host that draws none")
        Atspi = harness.start_accessibility(session)
        own = OwnMenu(Atspi)
        registrations = len(watcher.registrations.items())
        program = session.start("program-own-menu", [ARGS.program])
        item = watcher.wait_for_item(registrations + 1)
        # Once the status has settled, both menus read the same record.
        harness.wait_for("the sign-in status", lambda: shown_label(item.menu()[1]["label"]) == SIGN_IN_STATUS)
        windows = lambda: {title: session.visible_windows(title) for title in (MAIN_TITLE, SETTINGS_TITLE, SETUP_TITLE)}
        before = {"menu": item.menu(), "windows": windows()}
        item.context_menu(*RIGHT_CLICK_AT)
        evidence["own-menu"] = {"shown": harness.first_true(own.items), "exported": as_own_menu_shows(before["menu"]),
                                "corner": own.corner()}
        transcript += ["# the program's own menu at %d, %d" % own.corner()] + [
            "own menu: %s%s%s" % ("" if checked is None else "[x] " if checked else "[ ] ", name,
                                  "" if enabled else "  (disabled)")
            for name, enabled, checked in evidence["own-menu"]["shown"] or []]

        step("closing the program's own menu with Escape")
        session.x("xdotool", "key", "Escape")
        evidence["own-menu-escape"] = {
            "closed": harness.first_true(lambda: own.items() is None) is not None,
            "menu-unchanged": item.menu() == before["menu"],
            "windows-unchanged": windows() == before["windows"],
            "running": program.poll() is None,
        }

        step("choosing a check item in the program's own menu")
        item.context_menu(*RIGHT_CLICK_AT)
        harness.wait_for("the program's own menu", own.items)
        own.choose(STARTUP_ITEM)
        evidence["own-menu-startup"] = {
            "exported": harness.first_true(lambda: item.entry(STARTUP_ITEM)["toggle_state"] == 1),
            "autostart": harness.first_true(lambda: os.path.exists(
                os.path.join(session.path("config"), "autostart", "Varno.desktop"))),
        }
        item.context_menu(*RIGHT_CLICK_AT)
        evidence["own-menu-again"] = {"shown": harness.first_true(own.items),
                                      "exported": as_own_menu_shows(item.menu())}

        step("quitting from the program's own menu")
        own.choose(QUIT_ITEM)
        try:
            evidence["own-menu-exit-code"] = program.wait(timeout=harness.DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            evidence["own-menu-exit-code"] = None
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

    def test_a_context_menu_call_shows_the_exported_menus_items_with_their_states_where_the_host_says(self):
        own = self.evidence["own-menu"]
        self.assertEqual([name for name, _enabled, _checked in own["shown"]], [text for text, _ in MENU])
        self.assertEqual(own["shown"], own["exported"])
        self.assertEqual(own["shown"][8], (STARTUP_ITEM, True, False))
        for axis, (at, clicked) in enumerate(zip(own["corner"], RIGHT_CLICK_AT)):
            with self.subTest(axis="xy"[axis]):
                self.assertLessEqual(abs(at - clicked), PLACE_TOLERANCE)

    def test_escape_closes_the_programs_own_menu_and_changes_nothing(self):
        self.assertEqual(self.evidence["own-menu-escape"],
                         {"closed": True, "menu-unchanged": True, "windows-unchanged": True, "running": True})

    def test_a_check_item_chosen_in_the_programs_own_menu_is_marked_in_both_menus(self):
        startup = self.evidence["own-menu-startup"]
        self.assertTrue(startup["exported"], "the exported menu's mark did not change")
        self.assertTrue(startup["autostart"], "no autostart entry was written")
        again = self.evidence["own-menu-again"]
        self.assertEqual(again["shown"], again["exported"])
        self.assertEqual(again["shown"][8], (STARTUP_ITEM, True, True))

    def test_quit_in_the_programs_own_menu_ends_the_program_with_code_0(self):
        self.assertEqual(self.evidence["own-menu-exit-code"], 0)


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
