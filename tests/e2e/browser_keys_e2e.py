#!/usr/bin/python3
"""End-to-end checks of what the main window's webview gives a service page: windows that a script or the
context menu opens go through the new-window rule, spelling is checked, and the browser keys work.

Runs the program against the stand-in service in the harness's session, opens the stand-in's /browser page
from the sign-in page and drives it from outside: clicks a button whose script opens a window, picks "Open
Link in New Window" from a link's context menu, presses the reload, history, find and print keys and the
mouse's back and forward buttons, and types misspelt words into a text field. What happened is read from
the page's reports to the stand-in, the system opener's file, the X windows and a screenshot.

    browser_keys_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test browser_keys_e2e (label e2e).
"""

import time

import harness
from harness import MAIN_TITLE

RUN_SECONDS = 200  # for the whole scenario, well inside the test's own time-out
PAGE_COLOUR = (0x1D, 0x35, 0x57)  # the stand-in's page background
PRINT_TITLE = "Print"
MISSPELT = "Thsi sentnce hsa mispelled wrods "

ARGS = None


def page_origin(session, window):
    """Where the page's viewport starts on the screen, once the page shows."""
    def painted():
        image = session.screenshot(window, "main-window.png")
        return image.bounds_of(PAGE_COLOUR)

    left, top = harness.wait_for("the page in the window", painted)[:2]
    x, y = session.geometry(window)[:2]
    return x + left, y + top


def point(origin, place):
    x, y = (int(value) for value in place.strip("[]").split(","))
    return origin[0] + x, origin[1] + y


def red_marks(image, box):
    """Pixels of the misspelling marks' red inside box (x, y, width, height)."""
    x0, y0, width, height = box
    count = 0
    for y in range(max(y0, 0), min(y0 + height, image.height)):
        for x in range(max(x0, 0), min(x0 + width, image.width)):
            r, g, b = image.pixels[y * image.width + x]
            if r > 160 and g < 100 and b < 100:
                count += 1
    return count


def scenario(session):
    evidence = session.evidence

    def reports(check):
        return session.service_reports(check)

    def next_report(check, seen, what):
        """The first report of this check after the first `seen`, or None when none comes in time."""
        found = harness.first_true(lambda: reports(check)[seen:])
        evidence.setdefault("missing", []).extend([] if found else [what])
        return found[0] if found else None

    session.step("starting the stand-in and the program")
    session.start_stand_in(ARGS.service, ARGS.port)
    session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)
    sign_in = harness.wait_for("the sign-in page", lambda: reports("sign-in-ready"))[0]
    origin = page_origin(session, main)
    session.click(*point(origin, sign_in["browser"]))
    shown = harness.wait_for("the browser page", lambda: reports("browser-shown"))[0]
    origin = page_origin(session, main)  # the same window; the page may have moved nothing, but look again

    session.step("a window opened by script")
    session.click(*point(origin, shown["open"]))
    evidence["window-open"] = next_report("window-open", 0, "window.open's report")
    evidence["opened-by-script"] = harness.first_true(
        lambda: [url for url in session.opened() if url.endswith("/opened-by-script")])

    session.step("the context menu's Open Link in New Window")
    x, y = point(origin, shown["link"])
    session.display.watch_maps()
    session.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", "3")
    if not harness.first_true(session.display.newly_mapped):
        evidence.setdefault("missing", []).append("the context menu")
    session.display.mapped_windows()
    # The link's menu: Open Link, Open Link in New Window, ...
    session.x("xdotool", "key", "Down", "Down", "Return")
    evidence["from-context-menu"] = harness.first_true(
        lambda: [url for url in session.opened() if url.endswith("/from-context-menu")])
    evidence["main-url-after-menu"] = reports("browser-shown")[-1]["step"] if reports("browser-shown") else None

    session.step("the reload keys")
    evidence["reloads"] = {}
    for keys in ("F5", "ctrl+r", "shift+F5", "ctrl+shift+r"):
        seen = len(reports("browser-shown"))
        session.press_keys(main, keys)
        evidence["reloads"][keys] = next_report("browser-shown", seen, keys)
    evidence["first-showing"] = shown

    session.step("the history keys and buttons")
    seen = len(reports("browser-shown"))
    session.click(*point(origin, shown["next"]))
    evidence["next"] = next_report("browser-shown", seen, "the next page")
    evidence["history"] = []
    for kind, keys in (("key", "alt+Left"), ("key", "alt+Right"), ("button", "8"), ("button", "9")):
        seen = len(reports("browser-shown"))
        if kind == "key":
            session.press_keys(main, keys)
        else:
            session.x("xdotool", "mousemove", "--sync", str(origin[0] + 600), str(origin[1] + 500), "click", keys)
        shown_now = next_report("browser-shown", seen, keys)
        time.sleep(0.5)  # a second step, if one came, would be reported by now
        evidence["history"].append((keys, shown_now and shown_now["step"], len(reports("browser-shown")) - seen))

    session.step("the find bar")
    page_now = reports("browser-shown")[-1]
    before = int(page_now["height"])

    def height_once(seen_viewport, what, arrived):
        """The viewport's height once the page reports one that `arrived` accepts, as the find bar slides in or
        out; else the last it reported, or None without any (a missing report)."""
        def last():
            heights = [int(report["height"]) for report in reports("browser-viewport")[seen_viewport:]]
            return heights[-1] if heights else None

        harness.first_true(lambda: last() is not None and arrived(last()))
        if last() is None:
            evidence.setdefault("missing", []).append(what)
        return last()

    seen_viewport = len(reports("browser-viewport"))
    session.press_keys(main, "ctrl+f")
    evidence["find-opened"] = height_once(seen_viewport, "the viewport with the find bar",
                                          lambda height: height < before)
    evidence["find-height-before"] = page_now["height"]
    seen = len(reports("browser-selection"))

    def found():
        """The find bar's text as far as the page shows it: the text it selects, the first match."""
        selected = reports("browser-selection")[seen:]
        return selected[-1]["text"].lower() if selected else None

    if session.type_text("zebra", found):
        evidence["found"] = reports("browser-selection")[-1]
    else:
        evidence.setdefault("missing", []).append("the first match")
    evidence["find-steps"] = []
    for keys in ("F3", "shift+F3"):
        seen = len(reports("browser-selection"))
        session.press_keys(main, keys)
        found = next_report("browser-selection", seen, keys)
        evidence["find-steps"].append((keys, found and found["in"]))
    seen_viewport = len(reports("browser-viewport"))
    session.press_keys(main, "Escape")
    evidence["find-closed"] = height_once(seen_viewport, "the viewport without the find bar",
                                          lambda height: height == before)

    session.step("spell checking")
    words = [int(value) for value in page_now["words"].strip("[]").split(",")]
    session.click(origin[0] + words[0] + words[2] // 2, origin[1] + words[1] + words[3] // 2)
    if not session.type_text(MISSPELT, session.page_field("words")):
        evidence.setdefault("missing", []).append("the misspelt words in the text field")
    time.sleep(1)  # the marks are drawn after the words are checked
    image = session.screenshot(main, "misspelt.png")
    window_x, window_y = session.geometry(main)[:2]
    box = (origin[0] - window_x + words[0], origin[1] - window_y + words[1], words[2], words[3])
    evidence["red-marks"] = harness.first_true(
        lambda: red_marks(session.screenshot(main, "misspelt.png"), box), seconds=10) or red_marks(image, box)

    session.step("the print dialog")
    session.press_keys(main, "ctrl+p")
    dialog = harness.first_true(lambda: session.visible_windows(PRINT_TITLE))
    evidence["print-dialog"] = dialog
    if dialog:
        session.press_keys(dialog[0], "Escape")
        evidence["print-dialog-closed"] = harness.first_true(lambda: not session.visible_windows(PRINT_TITLE))
    seen = len(reports("browser-shown"))
    session.press_keys(main, "F5")
    evidence["after-print"] = next_report("browser-shown", seen, "a reload after the print dialog")


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class BrowserKeysEndToEnd(harness.EndToEnd):
    def test_every_expected_report_came(self):
        self.assertEqual(self.evidence.get("missing", []), [])

    def test_a_window_opened_by_script_goes_to_the_system_opener_and_none_opens(self):
        self.assertTrue(self.evidence["opened-by-script"], "window.open did not reach the opener")
        self.assertEqual(len(self.evidence["opened-by-script"]), 1)
        self.assertEqual(self.evidence["window-open"]["returned"], "null")

    def test_the_context_menus_new_window_item_goes_to_the_system_opener(self):
        self.assertTrue(self.evidence["from-context-menu"], "the context menu's item did not reach the opener")
        self.assertEqual(len(self.evidence["from-context-menu"]), 1)
        self.assertEqual(self.evidence["main-url-after-menu"], "1", "the main window left its page")

    def test_f5_and_ctrl_r_reload_and_with_shift_without_the_cache(self):
        first = self.evidence["first-showing"]["page"]
        expected = {"F5": "none", "ctrl+r": "none", "shift+F5": "no-cache", "ctrl+shift+r": "no-cache"}
        for keys, cache_control in expected.items():
            with self.subTest(keys):
                shown = self.evidence["reloads"][keys]
                self.assertIsNotNone(shown, "no reload")
                self.assertNotEqual(shown["page"], first)
                self.assertEqual(shown["persisted"], "false")
                self.assertEqual(shown["cache-control"], cache_control)

    def test_alt_arrows_and_the_mouse_buttons_go_through_the_history_one_step_each(self):
        self.assertEqual(self.evidence["next"]["step"], "2")
        self.assertEqual(self.evidence["history"],
                         [("alt+Left", "1", 1), ("alt+Right", "2", 1), ("8", "1", 1), ("9", "2", 1)])

    def test_ctrl_f_opens_a_find_bar_above_the_page_that_finds_and_steps_and_escape_closes_it(self):
        before = int(self.evidence["find-height-before"])
        self.assertLess(self.evidence["find-opened"], before)
        self.assertEqual((self.evidence["found"]["text"], self.evidence["found"]["in"]), ("Zebra", "zebra-1"))
        self.assertEqual(self.evidence["find-steps"], [("F3", "zebra-2"), ("shift+F3", "zebra-1")])
        self.assertEqual(self.evidence["find-closed"], before)

    def test_misspelt_words_are_marked(self):
        self.assertGreater(self.evidence["red-marks"], 20, "no misspelling marks in the text field")

    def test_ctrl_p_opens_the_print_dialog_and_the_page_goes_on_after_it(self):
        self.assertTrue(self.evidence["print-dialog"], "no print dialog")
        self.assertTrue(self.evidence["print-dialog-closed"])
        self.assertIsNotNone(self.evidence["after-print"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
