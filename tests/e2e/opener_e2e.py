#!/usr/bin/python3
"""End-to-end check of what a page of the main window may hand to the system's browser, and when.

Runs the program against the stand-in service in the harness's session with the accessibility bus, its sign-in
page sent on to the stand-in's /opener page, and acts on that page as a user would (the mouse, a key held down,
a screen reader's activation) and as a page would by itself (its own timer, shown and then hidden). What reached
the system's opener is counted after each action up to a fence: a click on the page's marker link, a new gesture
whose address reaches the opener after everything the action asked for has been decided. Last, with the window
shown again, it opens and dismisses the context menu of a page that leaves by itself once hidden, and hides the
window.

    opener_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test opener_e2e (label e2e).
"""

import os
import sys
import time

import harness
from harness import MAIN_TITLE
import product_e2e

RUN_SECONDS = 270  # for the whole scenario, well inside the test's own time-out
HOLD_SECONDS = 3  # how long a key is held down on a link
TIMER_SHOWN_SECONDS = 10  # how long the page's own timer is watched with the window shown, then hidden
ACTIVATION_PAUSE = 1.5  # seconds between the fence's click and an activation through the accessibility bus
RATE_PAUSE = 1.1  # seconds between an action and its fence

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
    from notifications import NotificationServer

    evidence = session.evidence
    server = NotificationServer(session.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        act(session, server)
    finally:
        harness.stop_peers(server)


def act(session, server):
    evidence = session.evidence
    atspi = harness.start_accessibility(session)
    page = harness.Page(atspi, MAIN_TITLE)

    session.step("starting the stand-in and the program")
    session.start_stand_in(ARGS.service, ARGS.port, options=["--sign-in-goes-to", "/opener"])
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    ready = harness.wait_for("the page", lambda: session.service_reports("opener-ready"))[0]
    viewport = product_e2e.page_place(session, main, "opener.png")

    def fence(action, seen):
        """What reached the opener for `action` since `seen`: up to a click on the marker, once no opener is left
        running."""
        session.step("the fence after " + action)
        # The gate lets a few addresses a second through whatever the presses: a second after the action's, the
        # fence's is never the one over the rate.
        time.sleep(RATE_PAUSE)
        product_e2e.click(session, viewport, ready["marker"])
        try:
            harness.wait_for("the marker at the opener",
                             lambda: [url for url in session.opened()[seen:] if url.endswith("/opener/marker")])
        except RuntimeError as error:
            raise RuntimeError("%s; at the opener since the action: %s" % (error, session.opened()[seen:]))
        harness.wait_for("the openers' end", lambda: not opener_running(session))
        opened = session.opened()[seen:]
        evidence[action] = opened[:opened.index(next(u for u in opened if u.endswith("/opener/marker")))]

    for click in (1, 2):
        session.step("click %d on the button that asks for a thousand windows" % click)
        seen = len(session.opened())
        product_e2e.click(session, viewport, ready["many"])
        harness.wait_for("the page's report", lambda: session.service_reports("opener-asked")[click - 1:])
        fence("many-%d" % click, seen)
        evidence["many-%d-returned" % click] = session.service_reports("opener-asked")[click - 1]["opened"]

    session.step("a click on the button that follows twenty links")
    seen = len(session.opened())
    product_e2e.click(session, viewport, ready["follow"])
    harness.wait_for("the page's report", lambda: session.service_reports("opener-followed"))
    fence("follow", seen)

    session.step("a click on a link through the service's redirect")
    seen = len(session.opened())
    product_e2e.click(session, viewport, ready["redirect"])
    harness.wait_for("the redirect", lambda: [e for e in session.service_log() if e["path"] == "/opener/redirect"])
    fence("redirect", seen)

    session.step("holding Return on a link")
    product_e2e.click(session, viewport, ready["focus-held"])
    seen = len(session.opened())
    keys_before = len(session.service_reports("opener-key"))
    session.x("xdotool", "keydown", "Return")
    time.sleep(HOLD_SECONDS)
    session.x("xdotool", "keyup", "Return")
    fence("held", seen)
    evidence["held-repeats"] = len([k for k in session.service_reports("opener-key")[keys_before:]
                                    if k["repeat"] == "true"])

    for name, control, reached in (("activated-button", "Open a thousand windows", "/opener/many/0"),
                                   ("activated-link", "A new window", "/opener/blank")):
        session.step("activating %s through the accessibility bus" % control)
        # A screen reader's user has not just clicked: the gate takes a gesture within a second of a press, or
        # of an address let through, for what is left of that press.
        time.sleep(ACTIVATION_PAUSE)
        seen = len(session.opened())
        page.press(control)
        harness.wait_for("the activation's address at the opener",
                         lambda: [url for url in session.opened()[seen:] if url.endswith(reached)])
        fence(name, seen)

    session.step("downloading a file no program opens and a report, and removing the report")
    for link in ("download-noise", "download-report"):
        shown = len(server.notifications.items())
        product_e2e.click(session, viewport, ready[link])
        server.wait_for_notifications(shown + 1)
    told = {n["body"]: n["id"] for n in server.notifications.items() if n["summary"] == "Download complete"}
    downloads = os.path.join(session.path("home"), "Downloads")
    os.remove(os.path.join(downloads, "report.pdf"))
    session.step("clicking the notification of the file no program opens")
    seen = len(session.opened())
    server.invoke_action(told["noise.bin"])
    evidence["noise-clicked"] = harness.wait_for("the opener", lambda: session.opened()[seen:])
    evidence["downloads"] = downloads
    session.step("clicking the notification of the removed report")
    shown = len(server.notifications.items())
    server.invoke_action(told["report.pdf"])
    evidence["report-clicked"] = [(n["summary"], n["body"]) for n in server.wait_for_notifications(shown + 1)[shown:]]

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

    session.step("the window shown again by a second launch")
    second = session.start("second-launch", [ARGS.program])
    harness.wait_for("the main window again", lambda: main in session.visible_windows(MAIN_TITLE))
    session.stop(second)
    viewport = product_e2e.page_place(session, main, "opener-again.png")
    session.step("a page that leaves by itself once hidden, its context menu shown and dismissed")
    product_e2e.click(session, viewport, session.service_reports("opener-ready")[-1]["hidden-timer"])
    waiting = harness.wait_for("the page", lambda: [r for r in session.service_reports("opener-ready")
                                                    if r["when"] == "hidden"])[0]
    menus = context_menu(session, viewport, waiting["many"])
    session.x("xdotool", "key", "Escape")
    harness.wait_for("the menu's end", lambda: not [w for w in menus if mapped(session, w)])
    session.step("the window hidden after the menu")
    seen = len(session.opened())
    session.display.request_close(main)
    harness.wait_for("the hidden window", lambda: not session.visible_windows(MAIN_TITLE))
    done = harness.wait_for("the hidden page's timer to end",
                            lambda: [r for r in session.service_reports("opener-timer-done")
                                     if r["page"] == waiting["page"]], 30)
    evidence["menu-then-hidden"] = session.opened()[seen:]
    evidence["menu-then-hidden-attempts"] = int(done[0]["attempts"])


def context_menu(session, viewport, place):
    """Right-clicks a place the page reported and waits for the menu: the windows that it mapped."""
    session.display.watch_maps()
    x, y = (int(value) for value in place.strip("[]").split(","))
    session.x("xdotool", "mousemove", "--sync", str(viewport[0] + x), str(viewport[1] + y), "click", "3")
    shown = []
    harness.wait_for("the context menu", lambda: shown.extend(session.display.drain()) or shown)
    session.display.mapped_windows()
    return shown


def mapped(session, window):
    return "IsViewable" in session.x("xwininfo", "-id", window)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS, keep=("service.log",))


class OpenerEndToEnd(harness.EndToEnd):
    def test_one_click_hands_over_one_address_however_the_page_asks(self):
        for click in (1, 2):
            opened = self.evidence["many-%d" % click]
            self.assertEqual(len(opened), 1, opened)
            self.assertTrue(opened[0].endswith("/opener/many/0"), opened)
            self.assertEqual(self.evidence["many-%d-returned" % click], "0", "the page got a window")
        follow = self.evidence["follow"]
        self.assertEqual(len(follow), 1, follow)
        self.assertTrue(follow[0].endswith("/opener/follow/0"), follow)

    def test_a_redirect_of_a_clicked_link_is_that_clicks(self):
        self.assertEqual(self.evidence["redirect"], ["http://localhost:%d/opener/redirected" % ARGS.port])

    def test_a_held_key_counts_once(self):
        self.assertGreaterEqual(self.evidence["held-repeats"], 5, "the key did not repeat: nothing was tested")
        held = self.evidence["held"]
        self.assertEqual(len(held), 1, held)
        self.assertTrue(held[0].endswith("/opener/held"), held)

    def test_an_activation_through_the_accessibility_bus_hands_over_once(self):
        for name, reached in (("activated-button", "/opener/many/0"), ("activated-link", "/opener/blank")):
            opened = self.evidence[name]
            self.assertEqual(len(opened), 1, "%s: %s" % (name, opened))
            self.assertTrue(opened[0].endswith(reached), "%s: %s" % (name, opened))

    def test_a_download_nothing_opens_is_shown_in_its_folder_and_a_removed_one_is_told(self):
        # No file manager on the bus: the folder goes to the desktop's handler for folders, which the desktop hands
        # its path.
        self.assertEqual(self.evidence["noise-clicked"], [self.evidence["downloads"]])
        self.assertEqual(self.evidence["report-clicked"], [("Could not open report.pdf", "It was moved or deleted.")])

    def test_the_pages_own_timer_reaches_the_opener_at_most_once_in_ten_seconds_and_never_while_hidden(self):
        self.assertGreaterEqual(self.evidence["timer-attempts"], 40, "the page's timer hardly ran")
        shown = self.evidence["timer-shown"]
        self.assertTrue(1 <= len(shown) <= 2, shown)
        self.assertTrue(all("/opener/timer/" in url for url in shown), shown)
        self.assertEqual(self.evidence["timer-hidden"], [])

    def test_a_dismissed_context_menu_leaves_nothing_for_the_page_once_hidden(self):
        self.assertGreaterEqual(self.evidence["menu-then-hidden-attempts"], 1, "the hidden page never tried")
        self.assertEqual(self.evidence["menu-then-hidden"], [])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
