#!/usr/bin/python3
"""End-to-end checks that a closed window comes back where the user left it.

Runs the program, built against the stand-in service, under a real window manager (openbox) on the virtual
display with a test StatusNotifierWatcher. The main window is moved and resized as a user would, closed (it
only hides) and brought back by the tray's open item and by a second launch, and once more maximized; then,
after a sign-in, the same with the setup window. Where each window lies is read from the X server.

    window_places_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test window_places_e2e (label e2e).
"""

import sys

import delivery_e2e
import harness
from harness import MAIN_TITLE, SETUP_TITLE

RUN_SECONDS = 200
OPEN = "Open Varno"

ARGS = None


def move(session, title, x, y, width, height):
    """Resizes and moves the window as a user would through the window manager; where it then lies."""
    window = session.window_id(title)
    session.x("xdotool", "windowsize", "--sync", window, str(width), str(height))
    session.x("xdotool", "windowmove", "--sync", window, str(x), str(y))
    return back(session, title)


def close(session, title):
    window = session.window_id(title)
    session.display.request_close(window)
    harness.wait_for("the window %s to go" % title, lambda: not session.visible_windows(title))


def back(session, title):
    """Where the shown window lies once the window manager is done with it."""
    window = session.window_id(title)
    return harness.settled("the window %s to settle" % title, lambda: session.geometry(window))


def maximized(session, window):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in session.x("xprop", "-id", window, "_NET_WM_STATE")


def scenario(session):
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = None
    try:
        session.step("starting the window manager, the stand-in and the watcher")
        session.start_window_manager()
        session.start_stand_in(ARGS.service, ARGS.port)
        watcher = StatusNotifierWatcher(session.env["DBUS_SESSION_BUS_ADDRESS"])

        session.step("moving the main window and bringing it back from the tray")
        session.start("program", [ARGS.program])
        session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()
        evidence["main-left"] = move(session, MAIN_TITLE, 310, 170, 1000, 700)
        close(session, MAIN_TITLE)
        item.click(OPEN)
        evidence["main-from-tray"] = back(session, MAIN_TITLE)

        session.step("moving it again and bringing it back by a second launch")
        evidence["main-left-again"] = move(session, MAIN_TITLE, 120, 260, 900, 700)
        close(session, MAIN_TITLE)
        evidence["second-launch"] = session.start("second-launch", [ARGS.program]).wait(
            timeout=harness.DEADLINE_SECONDS)
        evidence["main-from-second-launch"] = back(session, MAIN_TITLE)

        session.step("maximizing it and bringing it back from the tray")
        main = session.window_id(MAIN_TITLE)
        session.display.maximize(main)
        evidence["maximized"] = bool(harness.first_true(lambda: maximized(session, main)))
        close(session, MAIN_TITLE)
        item.click(OPEN)
        session.window_id(MAIN_TITLE)
        evidence["maximized-from-tray"] = bool(harness.first_true(lambda: maximized(session, main)))

        session.step("the setup window after a sign-in")
        delivery_e2e.sign_in(session, session.window_id(MAIN_TITLE))
        session.window_id(SETUP_TITLE)
        evidence["setup-left"] = move(session, SETUP_TITLE, 400, 150, 900, 760)
        close(session, SETUP_TITLE)
        item.click(OPEN)
        evidence["setup-from-tray"] = back(session, SETUP_TITLE)
    finally:
        harness.stop_peers(watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class WindowPlacesEndToEnd(harness.EndToEnd):
    def test_the_moves_took_effect(self):
        # Otherwise the checks below would compare the window manager's own placements.
        self.assertEqual(self.evidence["main-left"], (310, 170, 1000, 700))
        self.assertEqual(self.evidence["main-left-again"], (120, 260, 900, 700))
        self.assertEqual(self.evidence["setup-left"], (400, 150, 900, 760))

    def test_the_main_window_comes_back_where_it_was_from_the_tray(self):
        self.assertEqual(self.evidence["main-from-tray"], self.evidence["main-left"])

    def test_the_main_window_comes_back_where_it_was_on_a_second_launch(self):
        self.assertEqual(self.evidence["second-launch"], 0)
        self.assertEqual(self.evidence["main-from-second-launch"], self.evidence["main-left-again"])

    def test_a_maximized_main_window_comes_back_maximized(self):
        self.assertTrue(self.evidence["maximized"], "the window manager did not maximize the window")
        self.assertTrue(self.evidence["maximized-from-tray"])

    def test_the_setup_window_comes_back_where_it_was(self):
        self.assertEqual(self.evidence["setup-from-tray"], self.evidence["setup-left"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
