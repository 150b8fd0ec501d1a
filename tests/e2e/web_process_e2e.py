#!/usr/bin/python3
"""End-to-end checks of the main window's page when its web process ends or stops answering.

Runs the program against the stand-in service in the harness's session, kills the web process of the main
window's page (as a crash does) and sees the page load again; kills it once more at once and sees the
window's own page say so and wait for the user's F5 rather than loop; then opens a service page whose script
never ends and presses F5 there. What happened is read from the stand-in's reports, the program's child
processes and the page's accessibility tree.

    web_process_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test web_process_e2e (label e2e).
"""

import os
import signal
import sys
import time
import urllib.request

import harness
from harness import MAIN_TITLE
import product_e2e

RUN_SECONDS = 200  # for the whole scenario, well inside the test's own time-out
QUIET_SECONDS = 5  # how long a page that is not to load again is watched
STOPPED = "Varno stopped showing this page"
RELOAD = "Reload"

ARGS = None


def web_processes(session, program):
    """The ids of the program's web processes (the engine's names are cut to 15 characters)."""
    return {pid for pid, name in session.descendants(program.pid).items() if name.startswith("WebKitWebProces")}


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def reports_reach(session, check, count):
    return harness.first_true(lambda: len(session.service_reports(check)) >= count)


def scenario(session):
    evidence = session.evidence
    page = harness.Page(harness.start_accessibility(session), MAIN_TITLE)
    session.step("starting the stand-in and the program")
    service = session.start_stand_in(ARGS.service, ARGS.port)
    # Nobody is known, so the main window keeps the sign-in page rather than the setup window.
    urllib.request.urlopen(service + "test/stream/session?known=0", timeout=harness.DEADLINE_SECONDS).close()
    program = session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    harness.wait_for("the sign-in page", lambda: session.service_reports("sign-in-ready"))

    session.step("killing the page's web process")
    first = harness.wait_for("the web process", lambda: web_processes(session, program))
    kill_all(first)
    evidence["reloaded-after-kill"] = bool(reports_reach(session, "sign-in-ready", 2))

    session.step("killing it again at once")
    second = harness.wait_for("a new web process", lambda: web_processes(session, program) - first)
    kill_all(second)
    evidence["stopped-page"] = harness.first_true(lambda: STOPPED in page.texts() and page.texts())
    # The accessibility tree can have the page's texts before its button.
    reload = harness.first_true(lambda: page.control(RELOAD))
    evidence["reload-role"] = reload and reload.get_role_name()
    time.sleep(QUIET_SECONDS)
    evidence["loads-after-second-kill"] = len(session.service_reports("sign-in-ready"))

    session.step("F5 after the second end")
    session.press_keys(main, "F5")
    evidence["reloaded-by-f5"] = bool(reports_reach(session, "sign-in-ready", 3))

    session.step("a page that stops answering")
    form = session.service_reports("sign-in-ready")[-1]
    viewport = product_e2e.page_place(session, main, "main-window-sign-in.png")
    product_e2e.click(session, viewport, form["busy"])
    harness.wait_for("the busy page", lambda: session.service_reports("busy-ready"))
    time.sleep(1)  # its script is looping by now
    busy = web_processes(session, program)
    session.press_keys(main, "F5")
    evidence["busy-reloaded-by-f5"] = bool(reports_reach(session, "busy-ready", 2))
    evidence["busy-processes-left"] = sorted(busy & web_processes(session, program))
    evidence["running"] = program.poll() is None


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class WebProcessEndToEnd(harness.EndToEnd):
    def test_a_killed_web_process_loads_the_page_again(self):
        self.assertTrue(self.evidence["reloaded-after-kill"])

    def test_a_second_end_within_ten_seconds_says_so_and_waits_for_f5(self):
        self.assertTrue(self.evidence["stopped-page"], "the window shows nothing about the ended page")
        self.assertIn(RELOAD, self.evidence["stopped-page"])
        self.assertEqual(self.evidence["reload-role"], "push button")
        self.assertEqual(self.evidence["loads-after-second-kill"], 2, "the page loaded again by itself")
        self.assertTrue(self.evidence["reloaded-by-f5"])

    def test_f5_on_a_page_that_stopped_answering_ends_its_process_and_loads_it_again(self):
        self.assertTrue(self.evidence["busy-reloaded-by-f5"])
        self.assertEqual(self.evidence["busy-processes-left"], [], "the hung web process is still there")
        self.assertTrue(self.evidence["running"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
