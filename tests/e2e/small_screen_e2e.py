#!/usr/bin/python3
"""End-to-end checks of the program on a small screen under a real window manager.

Runs the program, built against the stand-in service, on a 1024 x 600 virtual screen whose window manager
(openbox) keeps a strip at the bottom free, as a panel does, with a test StatusNotifierWatcher and the
desktop's accessibility bus. Opens the main window, signs in so that the setup window opens, and opens the
settings window from the tray. Each window's frame (title bar included) is read from the X server, its page's
area from the accessibility tree, and the minimum size it asks the window manager for from its size hints.
The accessibility tree also gives the name under which the desktop lists the program.

    small_screen_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test small_screen_e2e (label e2e).
"""

import sys

import delivery_e2e
import harness
from harness import IDENTIFIER, MAIN_TITLE, SETTINGS_TITLE, SETUP_TITLE

RUN_SECONDS = 200
SCREEN = "1024x600"
PANEL = 40  # pixels at the bottom of the screen outside the work area
WORK_AREA = (0, 0, 1024, 600 - PANEL)  # left, top, width, height: the screen but the panel

# Each window's inner size and minimum inner size where the screen has room for them.
SIZES = {
    MAIN_TITLE: ((1280, 850), (850, 600)),
    SETUP_TITLE: ((1040, 780), (740, 660)),
    SETTINGS_TITLE: ((760, 850), (560, 600)),
}

ARGS = None


def measure(session, atspi, title):
    """Where a window lies: its frame on the screen, its page's area and its size hints."""
    window = session.window_id(title)
    page = harness.Page(atspi, title)

    def read():
        inner = page.viewport_extents()
        return inner and (session.geometry(window), inner)

    frame, inner = harness.settled("the window %s to settle" % title, read)
    session.screenshot(window, title.replace(" ", "-").lower() + ".png")
    return {"frame": frame, "inner": inner, "hints": session.size_hints(window)}


def scenario(session):
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = None
    try:
        session.step("starting the window manager, the stand-in, the watcher and the accessibility bus")
        # The window manager's own answer, for the record: the windows are checked against the screen but the panel.
        evidence["work-area"] = session.start_window_manager(bottom_margin=PANEL)
        print("the window manager's work area: %r" % (evidence["work-area"],), flush=True)
        session.start_stand_in(ARGS.service, ARGS.port)
        watcher = StatusNotifierWatcher(session.env["DBUS_SESSION_BUS_ADDRESS"])
        Atspi = harness.start_accessibility(session)

        session.step("the main window")
        session.start("program", [ARGS.program])
        main = session.window_id(MAIN_TITLE)
        item = watcher.wait_for_item()
        evidence[MAIN_TITLE] = measure(session, Atspi, MAIN_TITLE)
        frame = harness.Page(Atspi, MAIN_TITLE).frame()
        evidence["application-name"] = frame.get_application().get_name()
        evidence["wm-class"] = session.x("xprop", "-id", main, "WM_CLASS")

        session.step("the setup window after a sign-in")
        delivery_e2e.sign_in(session, main)
        evidence[SETUP_TITLE] = measure(session, Atspi, SETUP_TITLE)

        session.step("the settings window")
        item.click("Desktop settings")
        evidence[SETTINGS_TITLE] = measure(session, Atspi, SETTINGS_TITLE)
    finally:
        harness.stop_peers(watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output, screen=SCREEN), scenario, RUN_SECONDS)


class SmallScreenEndToEnd(harness.EndToEnd):
    def test_each_window_lies_inside_the_work_area(self):
        left, top, width, height = WORK_AREA
        for title in SIZES:
            with self.subTest(window=title):
                x, y, w, h = self.evidence[title]["frame"]
                self.assertGreaterEqual((x, y), (left, top))
                self.assertLessEqual(x + w, left + width)
                self.assertLessEqual(y + h, top + height)

    def test_each_window_keeps_its_sizes_where_they_fit_and_fills_the_work_area_where_not(self):
        area = WORK_AREA[2:]
        for title, (inner, minimum) in SIZES.items():
            with self.subTest(window=title):
                seen = self.evidence[title]
                frame, page = seen["frame"][2:], seen["inner"][2:]
                chrome = [f - p for f, p in zip(frame, page)]  # the title bar and the frame
                self.assertEqual(list(page), [min(want, room - extra) for want, room, extra in zip(inner, area, chrome)])
                self.assertEqual(seen["hints"]["minimum"],
                                 tuple(min(least + extra, room) for least, extra, room in zip(minimum, chrome, area)))

    def test_the_setup_and_settings_windows_are_centred_in_the_work_area(self):
        left, top, width, height = WORK_AREA
        for title in (SETUP_TITLE, SETTINGS_TITLE):
            with self.subTest(window=title):
                x, y, w, h = self.evidence[title]["frame"]
                self.assertEqual((x, y), (left + (width - w) // 2, top + (height - h) // 2))

    def test_the_desktop_reads_the_name_varno_and_the_window_class_stays_the_identifier(self):
        self.assertEqual(self.evidence["application-name"], "Varno")
        names = [name.strip().strip('"') for name in self.evidence["wm-class"].split("=", 1)[1].split(",")]
        self.assertEqual(names[0], IDENTIFIER)


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
