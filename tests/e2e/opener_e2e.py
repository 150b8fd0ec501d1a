#!/usr/bin/python3
"""End-to-end check of what a page of the main window may hand to the system's browser, and when.

Runs the program against the stand-in service in the harness's session with the accessibility bus, its sign-in
page sent on to the stand-in's /opener page, and acts on that page as a user would (the mouse, a key held down,
a screen reader's activation) and as a page would by itself (its own timer, shown and then hidden). What reached
the system's opener is counted after each action up to a fence: a click on the page's marker link, a new gesture
whose address reaches the opener after everything the action asked for has been decided.

    opener_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test opener_e2e (label e2e).
"""

import os
import time

import harness
from harness import MAIN_TITLE
import product_e2e

RUN_SECONDS = 240  # for the whole scenario, well inside the test's own time-out
HOLD_SECONDS = 3  # how long a key is held down on a link
TIMER_SHOWN_SECONDS = 10  # how long the page's own timer is watched with the window shown, then hidden

ARGS = None


def opener_running(session):
    """Whether an opener the program started has not yet written what it was given."""
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                if session.path("opener.sh").encode() in cmdline.read() and session.marked(pid):
                    return True
        except OSError:
            pass
    return False


def scenario(session):
    evidence = session.evidence
    atspi = harness.start_accessibility(session)
    page = harness.Page(atspi, MAIN_TITLE)

    session.step("starting the stand-in and the program")
    session.start_stand_in(ARGS.service, ARGS.port, options=["--sign-in-goes-to", "/opener"])
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    ready = harness.wait_for("the page", lambda: session.service_reports("opener-ready"))[0]
    viewport = product_e2e.page_place(session, main, "opener.png")
    fences = [0]

    def since_fence(action):
        """What reached the opener for `action`: up to a click on the marker, once no opener is left running."""
        session.step("the fence after " + action)
        seen = len(session.opened())
        product_e2e.click(session, viewport, ready["marker"])
        fences[0] += 1
        harness.wait_for("the marker at the opener",
                         lambda: [url for url in session.opened()[seen:] if url.endswith("/opener/marker")])
        harness.wait_for("the openers' end", lambda: not opener_running(session))
        opened = session.opened()[seen:]
        evidence[action] = opened[:opened.index(next(u for u in opened if u.endswith("/opener/marker")))]
        return evidence[action]

    for click in (1, 2):
        session.step("click %d on the button that asks for a thousand windows" % click)
        product_e2e.click(session, viewport, ready["many"])
        harness.wait_for("the page's report", lambda: session.service_reports("opener-asked")[click - 1:])
        since_fence("many-%d" % click)
        evidence["many-%d-returned" % click] = session.service_reports("opener-asked")[click - 1]["opened"]

    session.step("a click on the button that follows twenty links")
    product_e2e.click(session, viewport, ready["follow"])
    harness.wait_for("the page's report", lambda: session.service_reports("opener-followed"))
    since_fence("follow")

    session.step("a click on a link through the service's redirect")
    product_e2e.click(session, viewport, ready["redirect"])
    harness.wait_for("the redirect", lambda: [e for e in session.service_log() if e["path"] == "/opener/redirect"])
    since_fence("redirect")

    session.step("holding Return on a link")
    product_e2e.click(session, viewport, ready["focus-held"])
    keys_before = len(session.service_reports("opener-key"))
    session.x("xdotool", "keydown", "Return")
    time.sleep(HOLD_SECONDS)
    session.x("xdotool", "keyup", "Return")
    since_fence("held")
    evidence["held-repeats"] = len([k for k in session.service_reports("opener-key")[keys_before:]
                                    if k["repeat"] == "true"])

    for name, control in (("activated-button", "Open a thousand windows"), ("activated-link", "A new window")):
        session.step("activating %s through the accessibility bus" % control)
        asked = len(session.service_reports("opener-asked"))
        page.press(control)
        if name == "activated-button":
            harness.wait_for("the page's report", lambda: session.service_reports("opener-asked")[asked:])
        time.sleep(2)
        since_fence(name)

    session.step("the page's own timer, with the window shown")
    product_e2e.click(session, viewport, ready["timer"])
    harness.wait_for("the timer page", lambda: [r for r in session.service_reports("opener-ready") if r["timer"] != "0"])
    seen = len(session.opened())
    time.sleep(TIMER_SHOWN_SECONDS)
    evidence["timer-shown"] = session.opened()[seen:]
    session.step("the page's own timer, with the window hidden")
    session.display.request_close(main)
    harness.wait_for("the hidden window", lambda: not session.visible_windows(MAIN_TITLE))
    seen = len(session.opened())
    done = harness.wait_for("the timer's end", lambda: session.service_reports("opener-timer-done"), 30)
    evidence["timer-hidden"] = session.opened()[seen:]
    evidence["timer-attempts"] = int(done[0]["attempts"])


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class OpenerEndToEnd(harness.EndToEnd):
    def test_show(self):
        import json
        print(json.dumps(self.evidence, indent=1))


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
