#!/usr/bin/python3
"""End-to-end checks of the main window while the service cannot be reached.

Starts the program with the stand-in service stopped and reads the main window's page through the
accessibility bus, as a screen reader would: the program's own page in place of the engine's error text,
with its heading, its line, the reason and a "Try again" button that Tab reaches; a screenshot gives the
contrast of each text against its background, and the zoom keys its text size. Then starts the stand-in and
sees the service's page load with no input; stops it again, presses F5, and sees the page come back by itself
once the stand-in is back. Then it follows a link while the stand-in is stopped, clicks "Try again" once the
stand-in is back and goes back through the history. Last it reloads while the stand-in takes the page's request
and never answers, and sees the program's page with its reason after 30 s and the page tried again 2 s later.
Then it follows a link whose request gets no answer, and sees the linked page come by itself once the stand-in
answers it.
What happened is read from the accessibility tree, the stand-in's request log and its pages' reports, and
screenshots.

    offline_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test offline_e2e (label e2e).
"""

import time
import urllib.request

import harness
from harness import MAIN_TITLE
import product_e2e

RUN_SECONDS = 390  # for the whole scenario, well inside the test's own time-out
HEADING = "Can't reach Varno"
LINE = "Check your connection. Varno will try again by itself."
BUTTON = "Try again"
BACK_WITHIN = 35  # seconds from the service's return to its page: the longest wait between tries, and a load
NO_ANSWER = "Varno did not answer within 30 seconds."

ARGS = None


# --- colours

def luminance(colour):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (channel(value) for value in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(first, second):
    high, low = sorted((luminance(first), luminance(second)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def text_contrast(image, box):
    """The contrast of the text inside box (x, y, width, height in the image) against its background: the
    box's commonest colour is the background, and the colour that stands out from it most the text's (the
    glyphs' cores, inside their smoothed edges)."""
    x0, y0, width, height = box
    counts = {}
    for y in range(max(y0, 0), min(y0 + height, image.height)):
        for x in range(max(x0, 0), min(x0 + width, image.width)):
            pixel = image.pixels[y * image.width + x]
            counts[pixel] = counts.get(pixel, 0) + 1
    if not counts:
        return 0
    background = max(counts, key=counts.get)
    return round(max(contrast(background, colour) for colour in counts), 2)


# --- the page through the accessibility tree

def failure_page(page):
    """The page's texts while it is the program's own page for an unreachable address, else None."""
    texts = page.texts()
    return texts if HEADING in texts and BUTTON in texts else None


def reason_of(texts):
    """The small print of the page's texts: the one text between its line and its button."""
    between = texts[texts.index(LINE) + 1:texts.index(BUTTON)] if LINE in texts else []
    return between[0] if len(between) == 1 else None


def node_of(page, role, text=None):
    for node in page.nodes():
        try:
            if node.get_role_name() == role and (text is None or node_text(page, node) == text):
                return node
        except Exception:
            pass
    return None


def node_text(page, node):
    return page.atspi.Text.get_text(node, 0, page.atspi.Text.get_character_count(node))


def text_box(page, node):
    """Where a node's text is on the screen: (x, y, width, height)."""
    count = page.atspi.Text.get_character_count(node)
    box = page.atspi.Text.get_range_extents(node, 0, count, page.atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def node_box(page, node):
    box = node.get_extents(page.atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def in_image(session, window, box):
    x, y = session.geometry(window)[:2]
    return box[0] - x, box[1] - y, box[2], box[3]


def contrasts(session, page, window, texts):
    """The contrast of each text of the page against its background, from a screenshot."""
    image = session.screenshot(window, "unreachable.png")
    found = {}
    for role, text in (("heading", HEADING), ("paragraph", LINE), ("paragraph", texts["reason"])):
        node = node_of(page, role, text)
        found[text] = text_contrast(image, in_image(session, window, text_box(page, node))) if node else None
    # The button's label, inside its rounded corners.
    x, y, width, height = node_box(page, page.control(BUTTON))
    found[BUTTON] = text_contrast(image, in_image(session, window, (x + width // 4, y + height // 4,
                                                                    width // 2, height // 2)))
    return found


def drawn(found):
    """The contrasts when every text was found and stands apart from its background at all, else None."""
    return found if all(ratio is not None and ratio > 1 for ratio in found.values()) else None


def focused(page, name):
    node = page.control(name)
    return node is not None and node.get_state_set().contains(page.atspi.StateType.FOCUSED)


def heading_height(page):
    node = node_of(page, "heading", HEADING)
    return text_box(page, node)[3] if node else None


# --- the stand-in

def start_service(session):
    """Starts the stand-in on the program's service port; the stand-in's process."""
    session.start_stand_in(ARGS.service, ARGS.port)
    return session.processes[-1]


def pages_control(kind, on):
    """Makes the stand-in's pages "silent" or "refuse"d (see its test controls), or answer again."""
    urllib.request.urlopen("http://127.0.0.1:%d/test/pages/%s?on=%d" % (ARGS.port, kind, on),
                           timeout=harness.DEADLINE_SECONDS)


def requests_of(session, path, after):
    """When the stand-in was asked for `path` (with its query) from the moment `after` on."""
    return [entry["at"] for entry in session.service_log() if entry["path"] == path and entry["at"] >= after]


def scenario(session):
    evidence = session.evidence
    atspi = harness.start_accessibility(session)
    page = harness.Page(atspi, MAIN_TITLE)

    def reports(check):
        return session.service_reports(check)

    session.step("a first start while the service is away")
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    texts = harness.wait_for("the page for the unreachable service", lambda: failure_page(page))
    evidence["first"] = {"texts": texts, "reason": reason_of(texts)}
    # The accessibility tree can have the page's texts before its button, and the page before it is drawn: the
    # screenshot is taken again until every text shows at all, which a text of too low a contrast still does.
    evidence["button-role"] = harness.wait_for("the button", lambda: page.control(BUTTON)).get_role_name()
    evidence["contrasts"] = (harness.first_true(lambda: drawn(contrasts(session, page, main, evidence["first"])),
                                                seconds=10)
                             or contrasts(session, page, main, evidence["first"]))
    presses = 0
    while presses < 3 and not focused(page, BUTTON):
        session.press_keys(main, "Tab")
        presses += 1
        harness.first_true(lambda: focused(page, BUTTON), seconds=2)
    evidence["tabs-to-button"] = presses if focused(page, BUTTON) else None
    before = heading_height(page)
    session.press_keys(main, "ctrl+plus")
    evidence["heading-heights"] = (before, harness.first_true(
        lambda: heading_height(page) if heading_height(page) != before else None, seconds=10))
    session.press_keys(main, "ctrl+0")

    session.step("the service comes back")
    stand_in = start_service(session)
    back = time.monotonic()
    harness.wait_for("the sign-in page", lambda: reports("sign-in-ready"), seconds=BACK_WITHIN + 10)
    evidence["first-back-after"] = time.monotonic() - back

    session.step("F5 while the service is away")
    sign_in = reports("sign-in-ready")[-1]
    session.stop(stand_in)
    session.press_keys(main, "F5")
    evidence["after-f5"] = harness.wait_for("the page after F5", lambda: failure_page(page))
    stand_in = start_service(session)
    back = time.monotonic()
    seen = len(reports("sign-in-ready"))
    harness.wait_for("the sign-in page again", lambda: reports("sign-in-ready")[seen:], seconds=BACK_WITHIN + 10)
    evidence["second-back-after"] = time.monotonic() - back

    session.step("a link followed while the service's pages are refused")
    viewport = product_e2e.page_place(session, main, "sign-in.png")
    product_e2e.click(session, viewport, sign_in["browser"])
    first = harness.wait_for("the browser page", lambda: reports("browser-shown"))[0]
    pages_control("refuse", True)
    followed = time.monotonic()
    product_e2e.click(session, viewport, first["next"])
    harness.wait_for("the page for the link", lambda: failure_page(page))
    # The page's own tries come 2, 6 and 14 s after the failure, the next not before 30 s: the service comes back
    # once the third has been refused, and "Try again" is clicked at once.
    harness.wait_for("the third try", lambda: len(requests_of(session, "/browser?n=2", followed)) >= 4,
                     seconds=BACK_WITHIN)
    pages_control("refuse", False)
    back = time.monotonic()

    session.step("Try again")
    x, y, width, height = node_box(page, page.control(BUTTON))
    clicked = time.monotonic()
    session.click(x + width // 2, y + height // 2)
    second = harness.wait_for("the next browser page",
                              lambda: [r for r in reports("browser-shown") if r["step"] == "2"])
    asked = requests_of(session, "/browser?n=2", back)
    evidence["try-again"] = {"before-the-click": len([at for at in asked if at < clicked]),
                             "after-the-click": [round(at - clicked, 2) for at in asked if at >= clicked]}

    session.step("back through the history")
    before_back = len(reports("browser-shown"))
    session.press_keys(main, "alt+Left")
    back_to = harness.first_true(lambda: reports("browser-shown")[before_back:], seconds=15)
    evidence["history"] = (second[0]["step"], back_to and back_to[0]["step"])

    session.step("a service that takes the request and never answers")

    pages_control("silent", True)
    seen = len(reports("browser-shown"))
    pressed = time.monotonic()
    session.press_keys(main, "F5")
    texts = harness.wait_for("the page for the service that does not answer", lambda: failure_page(page),
                             seconds=45)
    shown = time.monotonic()
    pages_control("silent", False)
    harness.wait_for("the page once the service answers", lambda: reports("browser-shown")[seen:], seconds=15)
    # Shown again after the way back, by a try of the failure page that should have ended with it: read now, more
    # than 30 s later, past the longest wait between tries.
    evidence["history-step-2-again"] = len([r for r in reports("browser-shown")[before_back:] if r["step"] == "2"])
    evidence["no-answer"] = {"reason": reason_of(texts), "shown-after": shown - pressed,
                             "asked": [entry["at"] for entry in session.service_log()
                                       if entry["path"].startswith("/browser") and entry["at"] >= pressed]}

    session.step("a link whose page gets no answer until the service answers it")
    current = reports("browser-shown")[-1]
    urllib.request.urlopen("http://127.0.0.1:%d/test/pages/silent?on=1&requests=1" % ARGS.port,
                           timeout=harness.DEADLINE_SECONDS)
    seen = len(reports("browser-shown"))
    clicked = time.monotonic()
    product_e2e.click(session, viewport, current["next"])
    texts = harness.first_true(lambda: failure_page(page), seconds=45)
    failed = time.monotonic()
    # The page's own try comes 2 s after it, and the service answers it.
    came = harness.first_true(lambda: reports("browser-shown")[seen:], seconds=15)
    evidence["no-answer-to-link"] = {
        "linked": str(int(current["step"]) + 1), "reason": texts and reason_of(texts),
        "shown-after": failed - clicked, "shown": came and [r["step"] for r in came],
        "asked": [entry["path"] for entry in session.service_log()
                  if entry["path"].startswith("/browser") and entry["at"] >= clicked]}


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class OfflineEndToEnd(harness.EndToEnd):
    def test_a_start_while_the_service_is_away_shows_the_programs_page(self):
        texts = self.evidence["first"]["texts"]
        for text in (HEADING, LINE, BUTTON):
            self.assertIn(text, texts)
        self.assertIn("127.0.0.1", self.evidence["first"]["reason"] or "", "no reason in small print")
        self.assertEqual(self.evidence["button-role"], "push button")

    def test_every_text_stands_out_from_its_background(self):
        for text, ratio in self.evidence["contrasts"].items():
            with self.subTest(text):
                self.assertGreaterEqual(ratio or 0, 4.5)

    def test_tab_reaches_the_button_and_the_text_follows_the_text_size(self):
        self.assertIsNotNone(self.evidence["tabs-to-button"], "Tab never reached the button")
        before, after = self.evidence["heading-heights"]
        self.assertGreater(after or 0, before)

    def test_the_services_page_comes_back_by_itself(self):
        self.assertLessEqual(self.evidence["first-back-after"], BACK_WITHIN)
        self.assertIn(HEADING, self.evidence["after-f5"])
        self.assertLessEqual(self.evidence["second-back-after"], BACK_WITHIN)

    def test_try_again_loads_the_address_at_once(self):
        try_again = self.evidence["try-again"]
        self.assertEqual(try_again["before-the-click"], 0, "the page did not wait for its next try")
        self.assertTrue(try_again["after-the-click"], "the address was not asked for after the click")
        self.assertLess(try_again["after-the-click"][0], 2)

    def test_a_load_with_no_answer_in_30_s_shows_the_page_and_is_tried_again_2_s_later(self):
        no_answer = self.evidence["no-answer"]
        self.assertEqual(no_answer["reason"], NO_ANSWER)
        self.assertGreaterEqual(no_answer["shown-after"], 29.5)
        self.assertLess(no_answer["shown-after"], 40)
        asked = no_answer["asked"]
        self.assertEqual(len(asked), 2, asked)
        # Given up 30 s after it was asked, and asked again after the first wait of 2 s.
        self.assertGreaterEqual(asked[1] - asked[0], 31.5)
        self.assertLess(asked[1] - asked[0], 36)

    def test_a_link_with_no_answer_is_tried_again_and_comes_once_the_service_answers(self):
        no_answer = self.evidence["no-answer-to-link"]
        self.assertEqual(no_answer["reason"], NO_ANSWER)
        self.assertGreaterEqual(no_answer["shown-after"], 29.5)
        self.assertLess(no_answer["shown-after"], 40)
        # The address tried again is the link's, not that of the page the link was on.
        linked = "/browser?n=" + no_answer["linked"]
        self.assertEqual(no_answer["asked"], [linked, linked])
        self.assertEqual(no_answer["shown"], [no_answer["linked"]])

    def test_the_history_keeps_the_address_not_the_page(self):
        self.assertEqual(self.evidence["history"], ("2", "1"))
        self.assertEqual(self.evidence["history-step-2-again"], 0)


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
