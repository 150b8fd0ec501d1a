#!/usr/bin/python3
"""End-to-end checks of what a service page gets when it asks for devices and permissions in the main window.

Runs the program against the stand-in service in the harness's session with the accessibility bus, opens the
stand-in's calls page in the main window and presses its buttons as a user would: the microphone, the camera,
both and the screen each bring a dialog of the main window whose answer the page gets; location and web
notifications are refused without one. The dialogs are read and answered through the accessibility tree, the
page's outcomes come from its reports to the stand-in.

    permissions_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test permissions_e2e (label e2e).
"""

import sys
import urllib.request

import harness
from harness import MAIN_TITLE

RUN_SECONDS = 200  # for the whole scenario, well inside the test's own time-out

# The session has a microphone (a silent source) but no camera and no screen capture: WebKitGTK refuses a request
# for a device that is not there before anyone is asked, so only the microphone's dialog can be seen here.
MICROPHONE_QUESTION = "Allow Varno to use your microphone?"

ARGS = None


class Dialog(harness.Page):
    """The program's dialog that is open now, as its accessibility tree shows it."""

    def __init__(self, atspi):
        super().__init__(atspi, None)

    def is_mine(self, frame):
        return frame.get_role_name() in ("dialog", "alert")


def outcome(session, asked, count):
    """The page's report of its `count`-th request for `asked`."""
    found = harness.wait_for("the page's answer for " + asked, lambda: [
        r for r in session.service_reports("calls") if r["asked"] == asked][count - 1:])
    return found[0]["outcome"]


def scenario(session):
    evidence = session.evidence
    session.step("starting the stand-in, the accessibility bus and the program")
    service = session.start_stand_in(ARGS.service, ARGS.port)
    urllib.request.urlopen(service + "test/stream/session?known=0", timeout=harness.DEADLINE_SECONDS).close()
    harness.start_sound_server(session)
    Atspi = harness.start_accessibility(session)
    session.start("program", [ARGS.program])
    session.window_id(MAIN_TITLE)
    page = harness.Page(Atspi, MAIN_TITLE)
    dialog = Dialog(Atspi)
    page.press("Calls")
    harness.wait_for("the calls page", lambda: session.service_reports("calls-ready"))

    for asked in ("location", "notifications"):
        session.step("asking for " + asked)
        page.press(asked.capitalize())
        evidence[asked] = {"outcome": outcome(session, asked, 1), "dialog": dialog.texts()}

    session.step("asking for the microphone and denying")
    page.press("Microphone")
    evidence["denied-dialog"] = harness.first_true(lambda: MICROPHONE_QUESTION in dialog.texts() and dialog.texts())
    dialog.press("Deny")
    evidence["denied"] = outcome(session, "microphone", 1)

    session.step("asking for the microphone and allowing")
    page.press("Microphone")
    evidence["allowed-dialog"] = harness.first_true(lambda: MICROPHONE_QUESTION in dialog.texts() and dialog.texts())
    dialog.press("Allow")
    evidence["allowed"] = outcome(session, "microphone", 2)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class PermissionsEndToEnd(harness.EndToEnd):
    def test_the_microphone_is_asked_about_and_the_page_gets_the_answer(self):
        for shown in ("denied-dialog", "allowed-dialog"):
            self.assertIn(MICROPHONE_QUESTION, self.evidence[shown] or [])
            self.assertIn("Allow", self.evidence[shown])
            self.assertIn("Deny", self.evidence[shown])
        self.assertEqual(self.evidence["denied"], "NotAllowedError")
        self.assertEqual(self.evidence["allowed"], "allowed")

    def test_location_and_web_notifications_are_refused_without_a_dialog(self):
        self.assertEqual(self.evidence["location"], {"outcome": "1", "dialog": []})  # PERMISSION_DENIED
        self.assertEqual(self.evidence["notifications"], {"outcome": "denied", "dialog": []})


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
