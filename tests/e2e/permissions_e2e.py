#!/usr/bin/python3
"""End-to-end checks of what a service page gets when it asks for devices and permissions in the main window.

Runs the program against the stand-in service in the harness's session with the accessibility bus, opens the
stand-in's calls page in the main window and presses its buttons as a user would: the microphone, the camera,
both and the screen each bring a dialog of the main window whose answer, deny and then allow, the page gets;
location and web notifications are refused without one. The test program gives its pages the engine's stand-in
camera, microphone and screen, which the test machines lack. The dialogs are read and answered through the accessibility tree, the
page's outcomes come from its reports to the stand-in.

    permissions_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test permissions_e2e (label e2e).
"""

import sys
import urllib.request

import harness
from harness import MAIN_TITLE

RUN_SECONDS = 200  # for the whole scenario, well inside the test's own time-out

# The page's button for each device and the question its dialog puts.
QUESTIONS = {
    "microphone": "Allow Varno to use your microphone?",
    "camera": "Allow Varno to use your camera?",
    "both": "Allow Varno to use your microphone and camera?",
    "screen": "Allow Varno to share your screen?",
}
BUTTONS = {"microphone": "Microphone", "camera": "Camera", "both": "Microphone and camera", "screen": "Screen"}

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
    Atspi = harness.start_accessibility(session)
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    page = harness.Page(Atspi, MAIN_TITLE)
    dialog = Dialog(Atspi)
    page.press("Calls")
    harness.wait_for("the calls page", lambda: session.service_reports("calls-ready"))

    for asked in ("location", "notifications"):
        session.step("asking for " + asked)
        page.press(asked.capitalize())
        evidence[asked] = {"outcome": outcome(session, asked, 1), "dialog": dialog.texts()}

    for loads, (asked, question) in enumerate(QUESTIONS.items(), start=1):
        # The engine keeps what a page was allowed until it loads again, and asks no more for those devices.
        if loads > 1:
            session.press_keys(main, "F5")
            harness.wait_for("the calls page again", lambda: len(session.service_reports("calls-ready")) == loads)
        for count, answer in enumerate(("Deny", "Allow"), start=1):
            session.step("asking for %s and answering %s" % (asked, answer))
            page.press(BUTTONS[asked])
            shown = harness.first_true(lambda: question in dialog.texts() and dialog.texts())
            if shown:
                dialog.press(answer)
            evidence[(asked, answer)] = {"dialog": shown, "outcome": outcome(session, asked, count)}


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class PermissionsEndToEnd(harness.EndToEnd):
    def test_each_device_is_asked_about_and_the_page_gets_the_answer(self):
        for asked, question in QUESTIONS.items():
            for answer, page_gets in (("Deny", "NotAllowedError"), ("Allow", "allowed")):
                with self.subTest(asked=asked, answer=answer):
                    seen = self.evidence[(asked, answer)]
                    self.assertIn(question, seen["dialog"] or [])
                    self.assertIn("Allow", seen["dialog"])
                    self.assertIn("Deny", seen["dialog"])
                    self.assertEqual(seen["outcome"], page_gets)

    def test_location_and_web_notifications_are_refused_without_a_dialog(self):
        self.assertEqual(self.evidence["location"], {"outcome": "1", "dialog": []})  # PERMISSION_DENIED
        self.assertEqual(self.evidence["notifications"], {"outcome": "denied", "dialog": []})


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
