#!/usr/bin/python3
"""End-to-end checks of the program itself, from outside.

Runs the program, built against the stand-in service on a fixed loopback port, in the harness's session
(Xvfb, a private D-Bus session bus, private XDG folders with a test opener) and drives it as a user and the
desktop would: starts it, signs in on the stand-in's page with the mouse and the keyboard, follows the
signed-in page's links, closes the main window as a window manager asks a window to close, launches it a
second time, starts it as at sign-in with and without the start-at-sign-in marker (hidden, it must not load
the spell checker's dictionaries until its window is shown) and changes its notification icon by hand.
Before signing in it zooms the main window in with Ctrl+plus and back with Ctrl+0, seen from outside as the
sign-in page's CSS viewport. A signed-in page that frames another origin
and a mail address, by itself and on a click, must open nothing and show the frames; its link to that
origin, clicked, opens. Last, with the machine policy StartAtSignIn off (this build reads its policies from a
file the test writes only for these starts), it starts the program as at sign-in, which must end at once
showing nothing, and then as usual. A second build whose service origin the set-up refuses must end with its
report and code 101. What the program did is read from the X windows, the stand-in's request log, the
opener's file, the data folder, exit codes, standard error and screenshots.

    product_e2e.py --program PROGRAM --refused-program PROGRAM --port PORT --policy-file FILE
                   --service STAND_IN.py --icon ICON.png --output FOLDER

CTest runs it as the test product_e2e (label e2e): ctest --test-dir build -L e2e --output-on-failure.
The programs' and the stand-in's output and the screenshots stay in the output folder.
"""

import contextlib
import json
import os
import subprocess
import urllib.request
from urllib.parse import urlsplit

import harness
from harness import IDENTIFIER

RUN_SECONDS = 180  # for the whole scenario, well inside the test's own time-out

TITLE = "Varno"
MARKER = "autostart-configured"
AUTOSTART_ENTRY = os.path.join("autostart", "Varno.desktop")  # in the configuration folder
PAGE_COLOUR = (0x1D, 0x35, 0x57)  # the stand-in's page background
REFUSED_REPORT = ("Failed to setup app: error encountered during setup hook: "
                  "VARNO_DESKTOP_URL must be an HTTPS origin (debug builds also allow HTTP localhost)\n")

ARGS = None


def read_bytes(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None


def written_icon(icon):
    """The notification icon's file once it holds the program's icon, which the program writes after its first
    drawing; what the file holds when that does not come in time."""
    with open(ARGS.icon, "rb") as source:
        expected = source.read()
    return harness.first_true(lambda: read_bytes(icon) == expected and expected) or read_bytes(icon)


def page_place(session, window, name):
    """A screenshot once the stand-in's page shows, and where the page's viewport is: (left, top, width,
    height) on the screen."""
    def painted():
        image = session.screenshot(window, name)
        return image.bounds_of(PAGE_COLOUR)

    left, top, width, height = harness.wait_for("the page in the window", painted)
    x, y = session.geometry(window)[:2]
    return x + left, y + top, width, height


def previews(session):
    """The requests for the files page's previews: (host, path with query)."""
    return [(entry["host"], entry["path"]) for entry in session.service_log()
            if entry["path"].startswith("/files/preview")]


def checks_spelling(process):
    """Whether the process has loaded the spell checker's dictionary providers, which it does when spell
    checking comes on."""
    with open("/proc/%d/maps" % process.pid) as maps:
        return any("/enchant-2/" in line for line in maps.read(64 << 20).splitlines())


def remove_if_present(path):
    with contextlib.suppress(FileNotFoundError):
        os.remove(path)


@contextlib.contextmanager
def machine_policies(policies):
    """The variant's policy file holds these policies until the block ends; otherwise there is none."""
    with open(ARGS.policy_file, "w") as out:
        json.dump(policies, out)
    try:
        yield
    finally:
        remove_if_present(ARGS.policy_file)


def zoom_and_reset(session, window, data_folder):
    """Zooms the main window in and resets it with the keyboard; the sign-in page's viewport reports at its
    load, after the zoom in and after the reset, and the data folder's files before and after."""
    def reports_after(count):
        return lambda: session.service_reports("sign-in-viewport")[count:]

    evidence = {"files-before": sorted(os.listdir(data_folder))}
    evidence["loaded"] = harness.wait_for("the sign-in page's viewport", reports_after(0))[0]
    seen = len(session.service_reports("sign-in-viewport"))
    session.press_keys(window, "ctrl+plus")
    evidence["zoomed"] = harness.wait_for("the page zoomed in", reports_after(seen))[0]
    seen = len(session.service_reports("sign-in-viewport"))
    session.press_keys(window, "ctrl+0")
    # The sign-in below needs the page back at 100 %, so a missing reset ends the scenario here.
    evidence["reset"] = harness.wait_for("the page's viewport after Ctrl+0", reports_after(seen))[0]
    evidence["files-after"] = sorted(os.listdir(data_folder))
    return evidence


def exit_code(session, process):
    """The code the process ends with, or None when it does not end in time (it is stopped then)."""
    try:
        return process.wait(timeout=harness.DEADLINE_SECONDS)
    except subprocess.TimeoutExpired:
        session.stop(process)
        return None


def click(session, viewport, place):
    """Clicks a place the page reported, "[x, y]" in the viewport."""
    x, y = (int(value) for value in place.strip("[]").split(","))
    session.click(viewport[0] + x, viewport[1] + y)


def scenario(session):
    evidence = session.evidence
    remove_if_present(ARGS.policy_file)  # left by a run that was killed
    session.step("starting the stand-in")
    service = session.start_stand_in(ARGS.service, ARGS.port)
    evidence["service"] = service
    # The service's session check finds nobody: these checks use the main window after the sign-in, which
    # the setup window for a new account would take the place of.
    urllib.request.urlopen(service + "test/stream/session?known=0", timeout=harness.DEADLINE_SECONDS).close()
    data_folder = os.path.join(session.data_home(), IDENTIFIER)
    icon = os.path.join(data_folder, "notification-icon.png")

    session.step("the start of the build with a refused origin")
    session.display.watch_maps()
    evidence["refused"] = session.run("refused-program", [ARGS.refused_program])
    evidence["refused-maps"] = session.display.mapped_windows()

    session.step("the first start")
    evidence["home-had-data"] = os.path.exists(os.path.join(session.env["HOME"], ".local"))
    program = session.start("program", [ARGS.program])
    main = session.window_id(TITLE)
    evidence["first-window"] = main
    sign_in = harness.wait_for("the sign-in page", lambda: session.service_reports("sign-in-ready"))[0]
    evidence["first-requests"] = session.service_log()
    viewport = page_place(session, main, "main-window-sign-in.png")
    evidence["viewport-size"] = viewport[2:]
    evidence["data-folder"] = os.path.isdir(data_folder)
    evidence["first-icon"] = written_icon(icon)
    evidence["first-spell-checking"] = harness.first_true(lambda: checks_spelling(program)) or False

    session.step("zooming the main window while nobody is signed in")
    evidence["zoom"] = zoom_and_reset(session, main, data_folder)

    session.step("signing in")
    click(session, viewport, sign_in["field"])
    session.type_text("ada", session.page_field("user"))
    click(session, viewport, sign_in["button"])
    signed_in = harness.wait_for("the signed-in page", lambda: session.service_reports("signed-in-ready"))[0]
    evidence["signed-in"] = signed_in
    session.screenshot(main, "main-window-signed-in.png")

    session.step("following the signed-in page's links")
    # The refused ones first: anything they sent to the opener would come before the mail link.
    for link in ("ftp", "file", "elsewhere", "mail"):
        click(session, viewport, signed_in[link])
    harness.wait_for("the mail link at the opener",
                     lambda: any(url.startswith("mailto:") for url in session.opened()))
    click(session, viewport, signed_in["still-here"])
    evidence["still-here"] = harness.wait_for("the page's answer after the links",
                                              lambda: session.service_reports("still-here"))
    evidence["opened"] = session.opened()
    evidence["service-log"] = session.service_log()

    session.step("a page that frames another origin by itself")
    click(session, viewport, signed_in["files"])
    files = harness.wait_for("the files page", lambda: session.service_reports("files-ready"))[0]
    evidence["files"] = files
    click(session, viewport, files["more"])
    click(session, viewport, files["original"])
    harness.wait_for("the original at the opener",
                     lambda: any(url.endswith("/files/original") for url in session.opened()))
    click(session, viewport, files["still-here"])
    evidence["files-still-here"] = harness.wait_for(
        "the files page's answer",
        lambda: [report for report in session.service_reports("still-here") if report["page"] == files["page"]])
    evidence["files-opened"] = session.opened()[len(evidence["opened"]):]
    harness.first_true(lambda: len(previews(session)) >= 9)
    evidence["previews"] = previews(session)
    evidence["files-log"] = session.service_log()

    session.step("closing the main window")
    session.display.request_close(main)
    harness.wait_for("the main window to go", lambda: not session.visible_windows(TITLE))
    evidence["after-close"] = {"alive": program.poll() is None, "windows": session.windows(TITLE)}

    session.step("the second launch")
    evidence["second-launch"] = session.run("second-launch", [ARGS.program])
    revealed = harness.first_true(lambda: (session.visible_windows(TITLE) or [None])[0])
    evidence["revealed"] = {
        "window": revealed,
        "focused": harness.first_true(lambda: session.focused_window() == revealed, seconds=5) or False,
        "visible": session.visible_windows(TITLE),
        "alive": program.poll() is None,
    }
    session.stop(program)

    session.step("a start at sign-in without the marker")
    with open(icon, "wb") as out:
        out.write(b"changed by hand")
    loads = len(session.service_reports("sign-in-ready"))
    program = session.start("program-tray", [ARGS.program, "--tray"])
    evidence["tray-window"] = harness.first_true(lambda: session.visible_windows(TITLE))
    evidence["rewritten-icon"] = written_icon(icon)
    # Its page's report must not be taken for the next start's.
    harness.wait_for("the sign-in page", lambda: len(session.service_reports("sign-in-ready")) > loads)
    session.stop(program)

    session.step("a start at sign-in with the marker")
    with open(os.path.join(data_folder, "autostart-configured"), "w") as out:
        out.write("1")
    loads = len(session.service_reports("sign-in-ready"))
    session.display.watch_maps()
    program = session.start("program-hidden", [ARGS.program, "--tray"])
    harness.wait_for("the sign-in page in the hidden window",
                     lambda: len(session.service_reports("sign-in-ready")) > loads)
    evidence["hidden"] = {
        "maps": session.display.mapped_windows(),
        "visible": session.visible_windows(TITLE),
        "alive": program.poll() is None,
        "spell-checking": checks_spelling(program),
    }
    evidence["hidden-second-launch"] = session.run("second-launch-hidden", [ARGS.program])
    evidence["hidden-revealed"] = harness.first_true(lambda: session.visible_windows(TITLE))
    evidence["revealed-spell-checking"] = harness.first_true(lambda: checks_spelling(program)) or False
    session.stop(program)

    session.step("a start at sign-in with the policy StartAtSignIn off")
    marker = os.path.join(data_folder, MARKER)
    os.remove(marker)
    entry = os.path.join(session.env["XDG_CONFIG_HOME"], AUTOSTART_ENTRY)
    os.makedirs(os.path.dirname(entry), exist_ok=True)
    with open(entry, "w") as out:  # as the user's own choice left it
        out.write('[Desktop Entry]\nType=Application\nName=Varno\nExec="%s" --tray\n' % ARGS.program)
    with machine_policies({"StartAtSignIn": 0}):
        session.display.watch_maps()
        program = session.start("program-policy-off-tray", [ARGS.program, "--tray"])
        evidence["policy-off-tray"] = exit_code(session, program)
        evidence["policy-off-tray-maps"] = session.display.mapped_windows()
        evidence["policy-off-marker"] = read_bytes(marker)
        evidence["policy-off-entry"] = os.path.exists(entry)

        session.step("a start with the policy StartAtSignIn off")
        program = session.start("program-policy-off", [ARGS.program])
        evidence["policy-off-window"] = harness.first_true(lambda: session.visible_windows(TITLE))
        session.stop(program)


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS, keep=("service.log", "opened.txt"))


class ProductEndToEnd(harness.EndToEnd):
    def requests(self, key="service-log"):
        return [(entry["method"], entry["path"].split("?")[0]) for entry in self.evidence[key]]

    def test_a_refused_service_origin_ends_with_the_report_and_code_101(self):
        code, out, err = self.evidence["refused"]
        self.assertEqual(code, 101)
        self.assertEqual(err, REFUSED_REPORT)
        self.assertEqual(out, "")
        self.assertEqual(self.evidence["refused-maps"], [], "no window was shown")

    def test_ctrl_0_resets_a_changed_zoom_to_100_percent_and_writes_nothing_while_signed_out(self):
        zoom = self.evidence["zoom"]

        def viewport(report):
            return (int(report["width"]), int(report["height"]), float(report["ratio"]),
                    float(report["visual-width"]))

        loaded, zoomed, reset = viewport(zoom["loaded"]), viewport(zoom["zoomed"]), viewport(zoom["reset"])
        self.assertEqual(loaded[:2], (1280, 850), "the page opens at 100 %")
        # The visual viewport keeps the fraction that the layout viewport's whole CSS pixels round away.
        self.assertAlmostEqual(loaded[3] / zoomed[3], 1.1, delta=0.001, msg="Ctrl+plus zooms to 110 %")
        self.assertEqual(reset, loaded, "Ctrl+0 brings the page back to 100 %")
        self.assertEqual(zoom["files-after"], zoom["files-before"], "nothing was written to the data folder")
        self.assertNotIn("preferences.json", zoom["files-after"])

    def test_the_main_window_opens_on_the_sign_in_page(self):
        first = self.evidence["first-requests"][0]
        self.assertEqual((first["method"], first["path"]), ("GET", "/sign-in"))
        self.assertEqual("http://%s/" % first["host"], self.evidence["service"])
        self.assertEqual(self.evidence["viewport-size"], (1280, 850))

    def test_a_missing_data_folder_and_its_parents_are_created(self):
        self.assertFalse(self.evidence["home-had-data"])
        self.assertTrue(self.evidence["data-folder"])

    def test_the_notification_icon_is_written_at_every_start(self):
        with open(ARGS.icon, "rb") as source:
            expected = source.read()
        self.assertEqual(self.evidence["first-icon"], expected)
        self.assertEqual(self.evidence["rewritten-icon"], expected, "the icon changed by hand was rewritten")

    def test_the_sign_in_form_signs_in(self):
        self.assertEqual(self.evidence["signed-in"]["user"], "ada")
        log = self.evidence["service-log"]
        posted = [i for i, entry in enumerate(log) if (entry["method"], entry["path"]) == ("POST", "/sign-in")]
        self.assertEqual(len(posted), 1)
        landed = log[posted[0] + 1]
        self.assertEqual((landed["method"], landed["path"]), ("GET", "/signed-in"))
        self.assertIn("better-auth.session_token=stand-in-session", landed["cookie"].split("; "))

    def test_links_to_another_site_and_to_mail_reach_the_opener(self):
        elsewhere = self.evidence["service"].replace("127.0.0.1", "localhost") + "elsewhere"
        self.assertEqual(self.evidence["opened"], [elsewhere, "mailto:help@varno.example"])
        self.assertNotIn(("GET", "/elsewhere"), self.requests())

    def test_ftp_and_file_links_are_refused_and_open_nothing(self):
        # The web engine itself refuses a web page's file link before the main window's rule sees it; what
        # counts from outside is that nothing opens and the page stays.
        self.assertEqual([url for url in self.evidence["opened"] if url.startswith(("ftp:", "file:"))], [])

    def test_the_main_window_stays_on_its_page(self):
        self.assertEqual([report["page"] for report in self.evidence["still-here"]], [self.evidence["signed-in"]["page"]])
        self.assertEqual(self.requests().count(("GET", "/signed-in")), 1)

    def test_frames_a_page_makes_load_and_open_nothing_and_a_followed_link_opens(self):
        files = self.evidence["files"]
        self.assertEqual(files["frames"], "9")
        host = urlsplit(self.evidence["service"]).netloc.replace("127.0.0.1", "localhost")
        self.assertEqual(sorted(self.evidence["previews"]), [(host, "/files/preview?n=%d" % n) for n in range(1, 10)],
                         "the frames of the other origin loaded, also the one framed on a click")
        original = self.evidence["service"].replace("127.0.0.1", "localhost") + "files/original"
        self.assertEqual(self.evidence["files-opened"], [original], "only the link the user followed")
        self.assertEqual([report["page"] for report in self.evidence["files-still-here"]], [files["page"]])
        self.assertEqual(self.requests("files-log").count(("GET", "/files")), 1, "the page stayed")

    def test_closing_the_main_window_hides_it(self):
        after = self.evidence["after-close"]
        self.assertTrue(after["alive"])
        self.assertIn(self.evidence["first-window"], after["windows"], "the window is hidden, not destroyed")

    def test_a_second_launch_reveals_the_main_window_and_exits_0(self):
        code, _, _ = self.evidence["second-launch"]
        self.assertEqual(code, 0)
        revealed = self.evidence["revealed"]
        self.assertEqual(revealed["window"], self.evidence["first-window"], "the running instance's window")
        self.assertEqual(revealed["visible"], [revealed["window"]])
        self.assertTrue(revealed["focused"])
        self.assertTrue(revealed["alive"])

    def test_a_start_at_sign_in_without_the_marker_shows_the_window(self):
        self.assertTrue(self.evidence["tray-window"], "no window was shown")

    def test_a_start_at_sign_in_with_the_marker_starts_hidden(self):
        hidden = self.evidence["hidden"]
        self.assertEqual(hidden["maps"], [], "no window was shown")
        self.assertEqual(hidden["visible"], [])
        self.assertTrue(hidden["alive"])
        code, _, _ = self.evidence["hidden-second-launch"]
        self.assertEqual(code, 0)
        self.assertTrue(self.evidence["hidden-revealed"], "a second launch shows it")

    def test_a_shown_start_loads_the_dictionaries(self):
        self.assertTrue(self.evidence["first-spell-checking"], "not loaded with the main window shown")

    def test_a_hidden_start_loads_the_dictionaries_only_once_its_window_is_shown(self):
        self.assertFalse(self.evidence["hidden"]["spell-checking"], "loaded while no window was ever shown")
        self.assertTrue(self.evidence["revealed-spell-checking"], "not loaded once the window was shown")

    def test_a_start_at_sign_in_with_the_policy_off_exits_0_showing_nothing(self):
        self.assertEqual(self.evidence["policy-off-tray"], 0, "it exits at once with code 0")
        self.assertEqual(self.evidence["policy-off-tray-maps"], [], "no window was shown")
        self.assertEqual(self.evidence["policy-off-marker"], b"1", "the marker was written")
        self.assertFalse(self.evidence["policy-off-entry"], "the autostart entry was removed")

    def test_a_start_with_the_policy_off_shows_the_main_window(self):
        self.assertTrue(self.evidence["policy-off-window"], "no window was shown")


if __name__ == "__main__":
    harness.main(globals(), "--program", "--refused-program", "--port", "--policy-file", "--service", "--icon",
                 "--output", numbers=("--port",))
