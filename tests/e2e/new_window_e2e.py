#!/usr/bin/python3
"""End-to-end check that one click opens at most one window, however many its page's script asks for.

Runs the program against the stand-in service in the harness's session, its sign-in page sent on to the
stand-in's /many-windows page, whose button asks for a thousand windows by script at each click. Clicks it
twice and counts what reached the system's opener.

    new_window_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test new_window_e2e (label e2e).
"""

import time

import harness
from harness import MAIN_TITLE
import product_e2e

RUN_SECONDS = 150  # for the whole scenario, well inside the test's own time-out
SETTLE_SECONDS = 5  # how long the opener is watched after a click for more than the first window

ARGS = None


def scenario(session):
    evidence = session.evidence

    def from_the_page():
        return [url for url in session.opened() if "/many-windows/" in url]

    session.step("starting the stand-in and the program")
    session.start_stand_in(ARGS.service, ARGS.port, options=["--sign-in-goes-to", "/many-windows"])
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    ready = harness.wait_for("the page", lambda: session.service_reports("many-windows-ready"))[0]
    viewport = product_e2e.page_place(session, main, "many-windows.png")

    evidence["clicks"] = []
    for click in (1, 2):
        session.step("click %d on the button" % click)
        product_e2e.click(session, viewport, ready["button"])
        asked = harness.wait_for("the page's report", lambda: session.service_reports("many-windows-asked")[click - 1:])
        harness.wait_for("a window at the opener", lambda: len(from_the_page()) >= click)
        time.sleep(SETTLE_SECONDS)
        evidence["clicks"].append({"returned-a-window": asked[0]["opened"], "at-the-opener": from_the_page()})


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class NewWindowEndToEnd(harness.EndToEnd):
    def test_each_click_reaches_the_opener_once_and_the_page_gets_no_window(self):
        first, second = self.evidence["clicks"]
        self.assertEqual(len(first["at-the-opener"]), 1, "more than the click's first request reached the opener")
        self.assertTrue(first["at-the-opener"][0].endswith("/many-windows/0"), first["at-the-opener"])
        self.assertEqual(len(second["at-the-opener"]), 2, "a second click is a gesture of its own")
        self.assertEqual((first["returned-a-window"], second["returned-a-window"]), ("0", "0"))


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
