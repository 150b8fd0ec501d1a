#!/usr/bin/python3
"""End-to-end checks of the desktop shell layer.

Starts Xvfb, a private D-Bus session bus, the stand-in service and the layer's probe program, each in a
process group of its own, with a private home and XDG folders in which a test desktop entry is the
default handler for http and https links (it writes every URL it is given to a file). Then looks at the
result from outside: the X windows, the stand-in's request log, the probe's report, the opener's file and
screenshots (written to the output folder). Every process it started is gone when it ends.

    run_e2e.py --probe PROGRAM --service STAND_IN.py --output FOLDER

CTest runs it as the test shell_e2e (label e2e): ctest --test-dir build -L e2e --output-on-failure.
The probe's and the servers' output, the reports and the screenshots stay in the output folder.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

DEADLINE_SECONDS = 45  # for any one thing to happen; the whole run takes a fraction of that
RUN_SECONDS = 150  # for the whole scenario, well inside the test's own time-out

ARGS = None
RUN = None  # the one scenario, run once before the checks


def die_with_parent():
    # Children are killed if the harness itself dies, whatever killed it.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Scenario:
    def __init__(self, probe, stand_in, output):
        self.probe_program = probe
        self.stand_in = stand_in
        self.output = output
        self.tmp = tempfile.mkdtemp(prefix="varno-e2e-")
        self.groups = []  # process groups to end
        self.evidence = {}
        os.makedirs(output, exist_ok=True)
        for name in os.listdir(output):
            os.remove(os.path.join(output, name))

    # --- processes

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def start(self, name, argv, env, pass_fds=()):
        with open(os.path.join(self.output, name + ".log"), "wb") as out:
            return self.spawn(argv, env, out, pass_fds, capture=name == "stand-in")

    def spawn(self, argv, env, out, pass_fds, capture):
        process = subprocess.Popen(
            argv,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if capture else out,
            stderr=out,
            start_new_session=True,
            preexec_fn=die_with_parent,
            pass_fds=pass_fds,
        )
        self.groups.append(process)
        return process

    def end_all(self):
        for process in reversed(self.groups):
            if process.stdout:
                process.stdout.close()
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        for process in reversed(self.groups):
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass

    def leftovers(self):
        """Processes that still carry this run's marker in their environment."""
        marker = ("VARNO_E2E_RUN=" + self.tmp).encode()
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as environ:
                    if marker in environ.read().split(b"\0"):
                        with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                            found.append(pid + " " + cmdline.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                pass
        return found

    def env(self):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.path("home"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "XDG_DATA_DIRS": self.path("data") + ":/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
            "VARNO_E2E_RUN": self.tmp,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # Without a compositing manager, pages drawn in compositing mode are not repainted when an
            # overlapping window moves away, which spoils screenshots.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        return env

    def read_fd_line(self, fd, what):
        data = b""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not data.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise RuntimeError("no answer from " + what)
            chunk = os.read(fd, 256)
            if not chunk:
                raise RuntimeError(what + " ended before it answered")
            data += chunk
        os.close(fd)
        return data.decode().strip()

    def start_display(self, env):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                   env, pass_fds=(write_end,))
        os.close(write_end)
        env["DISPLAY"] = ":" + self.read_fd_line(read_end, "Xvfb")

    def start_bus(self, env):
        config = self.path("session.conf")
        with open(config, "w") as out:
            out.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % self.path("runtime"))
        read_end, write_end = os.pipe()
        self.start("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_end],
                   env, pass_fds=(write_end,))
        os.close(write_end)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.read_fd_line(read_end, "dbus-daemon")

    def start_stand_in(self, env):
        process = self.start("stand-in", ["/usr/bin/python3", self.stand_in, "--log", self.path("service.log")], env)
        port = process.stdout.readline().decode().strip()
        if not port.isdigit():
            raise RuntimeError("the stand-in did not say its port")
        return "http://127.0.0.1:%s/" % port

    def install_opener(self):
        """A desktop entry that is the default handler of http and https and writes each URL to a file."""
        script = self.path("opener.sh")
        with open(script, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.path("opened.txt"))
        os.chmod(script, 0o755)
        applications = self.path("data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "varno-e2e-opener.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Varno e2e opener\nExec=%s %%u\n"
                      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % script)
        with open(self.path("config", "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\nx-scheme-handler/http=varno-e2e-opener.desktop\n"
                      "x-scheme-handler/https=varno-e2e-opener.desktop\n")

    # --- looking from outside

    def lines(self, path):
        try:
            with open(path, encoding="utf-8") as source:
                return [json.loads(line) for line in source if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for(self, what, probe):
        deadline = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < deadline:
            found = probe()
            if found:
                return found
            time.sleep(0.1)
        raise RuntimeError("timed out waiting for " + what)

    def report(self, name):
        return self.lines(self.path(name))

    def page_report(self, name, check):
        for line in self.report(name):
            if line.get("event") == "page-report" and line["report"].get("check") == check:
                return line
        return None

    def x(self, env, *argv):
        return subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=DEADLINE_SECONDS).stdout

    def window_id(self, env, title):
        def find():
            ids = self.x(env, "xdotool", "search", "--onlyvisible", "--name", "^%s$" % title).split()
            return ids[0] if ids else None
        return self.wait_for("the window " + title, find)

    def geometry(self, env, window):
        info = {}
        for line in self.x(env, "xwininfo", "-id", window).splitlines():
            if ":" in line:
                key, value = line.strip().split(":", 1)
                info[key.strip()] = value.strip()
        return int(info["Width"]), int(info["Height"])

    def screenshot(self, env, window, name):
        subprocess.run(["xdotool", "windowraise", window], env=env, timeout=DEADLINE_SECONDS)
        time.sleep(0.5)  # let the server repaint what was below
        dump = subprocess.run(["xwd", "-id", window, "-silent"], env=env, capture_output=True,
                              timeout=DEADLINE_SECONDS).stdout
        width, height, pixels = read_xwd(dump)
        write_png(os.path.join(self.output, name), width, height, pixels)
        return width, height, pixels

    # --- the scenario

    def run(self):
        for folder in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(self.path(folder), mode=0o700)
        self.install_opener()
        env = self.env()
        self.start_display(env)
        self.start_bus(env)
        service = self.start_stand_in(env)
        self.evidence["service"] = service

        probe = self.start("probe", [self.probe_program, "--service", service, "--report", self.path("report.jsonl"),
                                     "--quit-file", self.path("quit")], env)
        main = self.window_id(env, "Varno probe")
        local = self.window_id(env, "Probe local page")
        self.evidence["main-size"] = self.geometry(env, main)
        self.evidence["local-size"] = self.geometry(env, local)

        self.wait_for("the local page's report", lambda: self.page_report("report.jsonl", "local-page"))
        self.wait_for("the policy page's load", lambda: self.page_report("report.jsonl", "csp-page-loaded"))
        self.wait_for("the service page's report",
                      lambda: any(e["path"].startswith("/report") for e in self.lines(self.path("service.log"))))
        self.wait_for("the opener", lambda: os.path.exists(self.path("opened.txt")))

        # The zoom keys, and a key the program handles before the page sees it.
        subprocess.run(["xdotool", "windowfocus", "--sync", main], env=env, timeout=DEADLINE_SECONDS)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+plus"], env=env, timeout=DEADLINE_SECONDS)
        self.wait_for("a zoom change", lambda: [e for e in self.report("report.jsonl") if e.get("event") == "zoom"])
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+0"], env=env, timeout=DEADLINE_SECONDS)
        self.wait_for("the reset key", lambda: [e for e in self.report("report.jsonl") if e.get("event") == "reset-key"])
        self.wait_for("the zoom back at 100 %", lambda: self.zooms()[-1:] == [1.0])

        self.evidence["main-shot"] = self.screenshot(env, main, "main-window.png")
        self.evidence["local-shot"] = self.screenshot(env, local, "local-page.png")

        open(self.path("quit"), "w").close()
        self.evidence["exit-code"] = probe.wait(timeout=DEADLINE_SECONDS)
        self.evidence["service-log"] = self.lines(self.path("service.log"))
        self.evidence["report"] = self.report("report.jsonl")
        with open(self.path("opened.txt")) as opened:
            self.evidence["opened"] = opened.read().split()

        # A restart: the sign-in is still there.
        os.remove(self.path("quit"))
        again = self.start("probe-restart", [self.probe_program, "--service", service, "--report",
                                             self.path("restart.jsonl"), "--quit-file", self.path("quit"),
                                             "--restart-check"], env)
        self.wait_for("the cookies after a restart",
                      lambda: [e for e in self.report("restart.jsonl") if e.get("event") == "cookies"])
        open(self.path("quit"), "w").close()
        self.evidence["restart-exit-code"] = again.wait(timeout=DEADLINE_SECONDS)
        self.evidence["restart-report"] = self.report("restart.jsonl")

    def zooms(self):
        return [e["zoom"] for e in self.report("report.jsonl") if e.get("event") == "zoom"]

    def finish(self):
        self.end_all()
        self.evidence["leftovers"] = self.leftovers()
        for name in ("report.jsonl", "restart.jsonl", "service.log"):
            if os.path.exists(self.path(name)):
                shutil.copy(self.path(name), os.path.join(self.output, name))
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- images

def read_xwd(data):
    header = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    if pixmap_format != 2 or bits_per_pixel != 32:
        raise RuntimeError("unexpected screenshot format")
    start = header_size + 12 * ncolors
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    order = "little" if byte_order == 0 else "big"
    pixels = []
    for y in range(height):
        row = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        for x in range(width):
            value = int.from_bytes(row[x * 4: x * 4 + 4], order)
            pixels.append(tuple((value & mask) >> shift for mask, shift in zip(masks, shifts)))
    return width, height, pixels


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for r, g, b in pixels[y * width:(y + 1) * width]:
            raw += bytes((r, g, b))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        out.write(chunk(b"IEND", b""))


# --- the checks

def setUpModule():
    global RUN
    RUN = Scenario(ARGS.probe, ARGS.service, ARGS.output)

    def out_of_time(*_):
        raise TimeoutError("the scenario took longer than %d s" % RUN_SECONDS)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_SECONDS)
    try:
        RUN.run()
    except Exception as failure:
        RUN.evidence["failure"] = "%s: %s" % (type(failure).__name__, failure)
    finally:
        signal.alarm(0)
        RUN.finish()


class ShellEndToEnd(unittest.TestCase):
    def setUp(self):
        self.evidence = RUN.evidence
        if "failure" in self.evidence and self._testMethodName != "test_no_process_is_left_behind":
            self.fail("the scenario did not complete: " + self.evidence["failure"])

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

    def test_a_navigation_to_another_origin_is_refused_and_reaches_the_opener(self):
        elsewhere = self.evidence["service"].replace("127.0.0.1", "localhost") + "elsewhere"
        self.assertEqual(self.evidence["opened"], [elsewhere])
        self.assertNotIn("/elsewhere", [entry["path"] for entry in self.evidence["service-log"]])
        refused = [e["url"] for e in self.evidence["report"] if e.get("event") == "navigation-refused"]
        self.assertEqual(refused, [elsewhere])

    def test_a_local_page_calls_commands_through_the_bridge(self):
        results = self.report("local-page")["report"]["results"]
        self.assertEqual(results["echo"], {"ok": {"echo": {"text": "hello"}, "window": "settings"}})
        self.assertEqual(results["later"], {"ok": {"later": True}})
        self.assertEqual(results["badArgument"], {"error": "Command probe_flag needs the argument flag as a boolean"})
        self.assertEqual(results["unknown"], {"error": "Unknown command probe_missing"})
        self.assertEqual(results["appName"], {"ok": "Varno"})
        self.assertEqual(results["denied"], {"error": "Command builtin:window|set-title not allowed by ACL"})

    def test_the_service_pages_are_refused_with_the_acl_text(self):
        report = [e for e in self.evidence["service-log"] if e["path"].startswith("/report")]
        self.assertEqual(len(report), 1)
        from urllib.parse import parse_qs, urlsplit
        query = parse_qs(urlsplit(report[0]["path"]).query)
        self.assertEqual(json.loads(query["reply"][0]), {"error": "Command probe_echo not allowed by ACL"})
        self.assertEqual(query["shell"], ["undefined"], "the global script object is for local pages only")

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
            width, height, pixels = self.evidence[name]
            counts = {}
            for pixel in pixels:
                counts[pixel] = counts.get(pixel, 0) + 1
            self.assertGreater(len(counts), 16, name + ": too few colours")
            self.assertLess(max(counts.values()), 0.97 * width * height, name + ": one colour fills the window")

    def test_the_probe_exits_with_the_requested_code(self):
        self.assertEqual(self.evidence["exit-code"], 0)
        self.assertEqual(self.evidence["report"][-1], {"event": "exit", "code": 0})

    def test_no_process_is_left_behind(self):
        self.assertEqual(self.evidence["leftovers"], [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--output", required=True)
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so ctest's stop still ends every child
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
