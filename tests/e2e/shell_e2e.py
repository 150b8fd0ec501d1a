#!/usr/bin/python3
"""End-to-end checks of the desktop shell layer.

Runs the layer's probe program in the harness's session (Xvfb, a private D-Bus session bus, the stand-in
service, private XDG folders with a test opener): a main window on the stand-in with the main window's
rules, a local page that calls commands through the bridge and a local page under the content security
policy. Then looks at the result from outside: the X windows, the stand-in's request log, the probe's
report, the opener's file and screenshots.

    shell_e2e.py --probe PROGRAM --service STAND_IN.py --output FOLDER

CTest runs it as the test shell_e2e (label e2e): ctest --test-dir build -L e2e --output-on-failure.
The probe's and the servers' output, the reports and the screenshots stay in the output folder.
"""

import json
import os

import harness

RUN_SECONDS = 150  # for the whole scenario, well inside the test's own time-out

ARGS = None


def report(session, name):
    return harness.read_json_lines(session.path(name))


def page_report(session, name, check):
    for line in report(session, name):
        if line.get("event") == "page-report" and line["report"].get("check") == check:
            return line
    return None


def zooms(session):
    return [e["zoom"] for e in report(session, "report.jsonl") if e.get("event") == "zoom"]


def scenario(session):
    evidence = session.evidence
    service = session.start_stand_in(ARGS.service)
    evidence["service"] = service

    probe = session.start("probe", [ARGS.probe, "--service", service, "--report", session.path("report.jsonl"),
                                    "--quit-file", session.path("quit")])
    main = session.window_id("Varno probe")
    local = session.window_id("Probe local page")
    evidence["main-size"] = session.geometry(main)[2:]

    harness.wait_for("the local page's report", lambda: page_report(session, "report.jsonl", "local-page"))
    harness.wait_for("the policy page's load", lambda: page_report(session, "report.jsonl", "csp-page-loaded"))
    harness.wait_for("the service page's report", lambda: session.service_reports("service-page"))
    harness.wait_for("the opener", session.opened)
    harness.wait_for("the service page's second leave", lambda: len(
        [e for e in report(session, "report.jsonl") if e.get("event") == "navigation-refused"]) >= 2)

    # The zoom keys, and a key the program handles before the page sees it.
    session.press_keys(main, "ctrl+plus")
    harness.wait_for("a zoom change", lambda: zooms(session))
    session.press_keys(main, "ctrl+0")
    harness.wait_for("the reset key",
                     lambda: [e for e in report(session, "report.jsonl") if e.get("event") == "reset-key"])
    harness.wait_for("the zoom back at 100 %", lambda: zooms(session)[-1:] == [1.0])

    evidence["main-shot"] = session.screenshot(main, "main-window.png")
    evidence["local-shot"] = session.screenshot(local, "local-page.png")

    open(session.path("quit"), "w").close()
    evidence["exit-code"] = probe.wait(timeout=harness.DEADLINE_SECONDS)
    evidence["service-log"] = session.service_log()
    evidence["service-reports"] = session.service_reports("service-page")
    evidence["report"] = report(session, "report.jsonl")
    evidence["opened"] = session.opened()

    # A restart: the sign-in is still there.
    os.remove(session.path("quit"))
    again = session.start("probe-restart", [ARGS.probe, "--service", service, "--report",
                                            session.path("restart.jsonl"), "--quit-file", session.path("quit"),
                                            "--restart-check"])
    harness.wait_for("the cookies after a restart",
                     lambda: [e for e in report(session, "restart.jsonl") if e.get("event") == "cookies"])
    open(session.path("quit"), "w").close()
    evidence["restart-exit-code"] = again.wait(timeout=harness.DEADLINE_SECONDS)
    evidence["restart-report"] = report(session, "restart.jsonl")


def setUpModule():
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS,
                         keep=("report.jsonl", "restart.jsonl", "service.log"))


class ShellEndToEnd(harness.EndToEnd):
    def report(self, check):
        for line in self.evidence["report"]:
            if line.get("event") == "page-report" and line["report"].get("check") == check:
                return line
        return None

    def test_windows_have_their_title_and_size(self):
        # The window draws its own title bar and frame around the inner size.
        width, height = self.evidence["main-size"]
        self.assertGreaterEqual(width, 900)
        self.assertLess(width, 900 + 24)
        self.assertGreater(height, 600 + 24)
        self.assertLess(height, 600 + 100)
        local = self.report("local-page")["report"]["results"]
        self.assertEqual(local["mainInnerSize"], {"ok": {"width": 900, "height": 600}})
        self.assertEqual(local["innerSize"], {"ok": {"width": 640, "height": 480}})
        self.assertEqual(local["title"], {"ok": "Probe local page"})

    def test_dark_windows_keep_the_dark_theme_without_parsing_it_again(self):
        preference = [e for e in self.evidence["report"] if e.get("event") == "dark-preference"]
        self.assertEqual(preference, [{"event": "dark-preference", "dark": True, "changes": 0}])

    def test_the_network_process_starts_after_the_first_window_is_made(self):
        started = [e["count"] for e in self.evidence["report"]
                   if e.get("event") == "network-processes-at-first-title-bar"]
        self.assertEqual(started, [0])

    def test_the_find_bar_is_built_when_first_opened_not_with_the_window(self):
        entries = [e["count"] for e in self.evidence["report"] if e.get("event") == "find-entries"]
        self.assertEqual(entries, [0])

    def test_the_service_saw_the_webview_and_the_session_cookie(self):
        log = self.evidence["service-log"]
        paths = [(entry["method"], entry["path"].split("?")[0]) for entry in log]
        self.assertIn(("GET", "/sign-in"), paths)
        self.assertIn(("POST", "/sign-in"), paths)
        home = [entry for entry in log if entry["path"] == "/home"]
        self.assertTrue(home, "the probe opened the home page")
        cookies = home[0]["cookie"].split("; ")
        self.assertIn("better-auth.session_token=stand-in-session", cookies)
        self.assertIn("probe_set=from-shell", cookies, "a cookie set through the layer reaches the service")
        read = [e for e in self.evidence["report"] if e.get("event") == "cookies"]
        self.assertEqual(read[0]["cookies"], ["better-auth.session_token=stand-in-session"])

    def test_the_sign_in_survives_a_restart(self):
        read = [e for e in self.evidence["restart-report"] if e.get("event") == "cookies"]
        self.assertIn("better-auth.session_token=stand-in-session", read[0]["cookies"])
        self.assertEqual(self.evidence["restart-exit-code"], 0)

    def test_a_navigation_to_another_origin_is_refused_and_reaches_the_opener_once_in_ten_seconds(self):
        other = self.evidence["service"].replace("127.0.0.1", "localhost")
        elsewhere, no_answer = other + "elsewhere", other + "no-answer"
        # The page leaves by itself, not the user: its first address goes to the opener, the second, 2 s later,
        # is held back (one in 10 s without the user).
        self.assertEqual(self.evidence["opened"], [no_answer])
        # The page's script left by itself: that may have been a frame's load until the answer came, or until
        # there was none.
        paths = [entry["path"] for entry in self.evidence["service-log"]]
        self.assertEqual((paths.count("/elsewhere"), paths.count("/no-answer")), (1, 1))
        refused = [(e["url"], e["source"]) for e in self.evidence["report"] if e.get("event") == "navigation-refused"]
        self.assertEqual(refused, [(no_answer, "page"), (elsewhere, "page")])
        urls = [e["url"] for e in self.evidence["report"] if e.get("event") == "main-url"]
        self.assertEqual(urls, [self.evidence["service"] + "home"], "the page stayed")

    def test_a_local_page_calls_commands_through_the_bridge(self):
        results = self.report("local-page")["report"]["results"]
        self.assertEqual(results["echo"], {"ok": {"echo": {"text": "hello"}, "window": "settings"}})
        self.assertEqual(results["later"], {"ok": {"later": True}})
        self.assertEqual(results["badArgument"], {"error": "Command probe_flag needs the argument flag as a boolean"})
        self.assertEqual(results["unknown"], {"error": "Unknown command probe_missing"})
        self.assertEqual(results["appName"], {"ok": "Varno"})
        self.assertEqual(results["denied"], {"error": "Command builtin:window|set-title not allowed by ACL"})

    def test_the_service_pages_are_refused_with_the_acl_text(self):
        reports = self.evidence["service-reports"]
        self.assertEqual(len(reports), 1)
        self.assertEqual(json.loads(reports[0]["reply"]), {"error": "Command probe_echo not allowed by ACL"})
        self.assertEqual(reports[0]["shell"], "undefined", "the global script object is for local pages only")

    def test_the_content_security_policy_blocks_an_inline_script(self):
        self.assertIsNone(self.report("inline-script-ran"))
        self.assertEqual(self.report("csp-page-loaded")["report"]["inlineScriptRan"], False)
        violation = self.report("csp-violation")
        self.assertIsNotNone(violation, "the page heard of the refused script")
        self.assertTrue(violation["report"]["directive"].startswith("script-src"), violation)

    def test_zoom_keys_and_a_handled_key(self):
        zooms = [e["zoom"] for e in self.evidence["report"] if e.get("event") == "zoom"]
        self.assertEqual(zooms[:2], [1.1, 1.0])
        keys = [e["key"] for e in self.evidence["report"] if e.get("event") == "reset-key"]
        self.assertEqual(keys, ["0"])

    def test_screenshots_are_not_blank(self):
        for name in ("main-shot", "local-shot"):
            image = self.evidence[name]
            counts = image.colour_counts()
            self.assertGreater(len(counts), 16, name + ": too few colours")
            self.assertLess(max(counts.values()), 0.97 * image.width * image.height,
                            name + ": one colour fills the window")

    def test_the_probe_exits_with_the_requested_code(self):
        self.assertEqual(self.evidence["exit-code"], 0)
        self.assertEqual(self.evidence["report"][-1], {"event": "exit", "code": 0})


if __name__ == "__main__":
    harness.main(globals(), "--probe", "--service", "--output")
