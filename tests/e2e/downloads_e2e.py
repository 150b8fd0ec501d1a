#!/usr/bin/python3
"""End-to-end checks of the main window's downloads.

Runs the program, built against the stand-in service on a fixed loopback port, twice in the harness's session
with a test notification server on the private session bus. The stand-in sends the main window straight to its
downloads page, which downloads what the test asks for.

The page starts each download the test asks for when the test clicks on it, as a user's click on a download
link does. The first run has no user-dirs.dirs and no ~/Downloads. The page downloads each hostile name three
ways (as Content-Disposition filename="…", as filename*=UTF-8''…, and as the download name of a Blob the page
makes), a CSV file the page makes, a zip file sent without Content-Disposition, a gzip-encoded file that decodes
to fewer bytes than were sent, attachments cut short seven ways, five files with one click, a download every
200 ms for 10 s from the page's own timer, files that the page follows at once with a navigation of its own, one
that breaks off while the test looks at the folder, and last one that is still running when the program and the
engine's processes are killed together.

For the second run user-dirs.dirs names $HOME/Downloads, which is now a FUSE mount (bindfs, which has no
RENAME_NOREPLACE) of a folder outside the home folder, where the user has put a report.pdf of their own. The
page downloads the service's report twice and a long name; a click on a notification goes to the harness's
opener. Last, every file under the home folder is read, but the program's own data folder.

    downloads_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test downloads_e2e (label e2e).
"""

import ctypes
import errno
import hashlib
import json
import os
import signal
import stat
import time
import subprocess
import sys
import urllib.request
from urllib.parse import quote

import harness

RUN_SECONDS = 200  # for the whole scenario, well inside the test's own time-out
USERS_REPORT = b"the user's own report, not the service's"
SERVICE_REPORT = b"%PDF-1.4 the service's report\n"
DATA_FOLDER = os.path.join(".local", "share", harness.IDENTIFIER)

LONG_PDF = "r" * 296 + ".pdf"  # 300 bytes
LONG_EUROS = "\u20ac" * 82 + ".txt"  # 250 bytes
# What a service or a page may suggest, and the names the program gives it: as filename="…", as
# filename*=UTF-8''… and as a Blob's download name, one after the other. (The engine cleans a suggested name
# first: it keeps the last component and drops leading dots; a name it leaves empty becomes "download", or,
# for an attachment, the last part of its address, "named".)
HOSTILE = [
    ("../../.bashrc", ["bashrc", "bashrc (1)", "bashrc (2)"]),
    (".profile", ["profile", "profile (1)", "profile (2)"]),
    ("invoice\u202efdp.exe", ["invoice_fdp.exe", "invoice_fdp (1).exe", "invoice_fdp (2).exe"]),
    ("bell\x07\x1b\x7f.txt", ["bell___.txt", "bell___ (1).txt", "bell___ (2).txt"]),
    (LONG_PDF, ["r" * 227 + ".pdf", "r" * 227 + " (1).pdf", "r" * 227 + " (2).pdf"]),
    ("...", ["download", "named", "download (1)"]),
    (LONG_EUROS, ["\u20ac" * 75 + ".txt", "\u20ac" * 75 + " (1).txt", "\u20ac" * 75 + " (2).txt"]),
    ("a/b\\c", ["b_c", "b_c (1)", "b_c (2)"]),
    ("", ["download (2)", "named (1)", "download (3)"]),
]
FORMS = ("plain", "star", "blob")
CUT_SHORT = ("cut-chunked.bin", "cut-length.bin", "reset.bin", "reset-chunked.bin", "cut-between-chunks.bin",
             "cut-identity.bin", "cut-gzip.bin", "cut-bogus.bin")
# Cut short, yet kept as complete: the engine gives no sign of the cut (see their tests below).
NOT_CAUGHT = ("cut-between-chunks.bin", "cut-gzip.bin")
# What cut-gzip.bin decodes to when whole.
GZIPPED_TEXT = b"".join(hashlib.sha256(b"%d" % n).hexdigest().encode() for n in range(4096))
# Downloads that the page follows 300 ms after it started them with a navigation of its own, answered just
# before: a race that the engine loses now and then, so it is run several times. (An answer later than the
# navigation never comes to be a download: the navigation cancels the load.)
LEAVING = [("leaving-%d.txt" % n, late) for n, late in enumerate((0.24, 0.26, 0.27, 0.28) * 3)]
LEAVING_QUIET = 3  # seconds without a new notification after which those downloads are all told
FIVE = ["five-%d.txt" % n for n in range(5)]  # what one click's handler downloads

ARGS = None


def ask_for(form, name):
    """What the downloads page is asked for to download `name` the way `form` says."""
    if form == "blob":
        return "blob:" + name
    return "/downloads/named?form=%s&name=%s" % (form, quote(name.encode(), safe=""))


def served(form, name):
    """The bytes the stand-in or the page gives that download."""
    return ("made by the page: " + name).encode() if form == "blob" else b"named %s: %s" % (form.encode(),
                                                                                            name.encode())


def folder_names(folder):
    return sorted(os.listdir(folder))


def files_under(home):
    """Every file under the home folder but the program's data folder, by path from there: its bytes."""
    found = {}
    for root, folders, files in os.walk(home):
        folders[:] = [f for f in folders if os.path.relpath(os.path.join(root, f), home) != DATA_FOLDER]
        for name in files:
            with open(os.path.join(root, name), "rb") as source:
                found[os.path.relpath(os.path.join(root, name), home)] = source.read()
    return found


def rename_noreplace_errno(folder):
    """0 when the folder's file system renames without replacing, else the errno it answers."""
    libc = ctypes.CDLL(None, use_errno=True)
    source, target = os.path.join(folder, ".probe-a"), os.path.join(folder, ".probe-b")
    open(source, "wb").close()
    try:
        at_cwd, noreplace = -100, 1
        failed = libc.renameat2(at_cwd, source.encode(), at_cwd, target.encode(), noreplace) != 0
        return ctypes.get_errno() if failed else 0
    finally:
        for leftover in (source, target):
            if os.path.exists(leftover):
                os.remove(leftover)


def scenario(session):
    from notifications import NotificationServer

    evidence = session.evidence
    server = mount = None
    home = session.path("home")
    downloads = os.path.join(home, "Downloads")
    try:
        session.step("starting the stand-in, the notification server and the program")
        origin = session.start_stand_in(ARGS.service, ARGS.port, options=("--sign-in-goes-to", "/downloads/"))
        server = NotificationServer(session.env["DBUS_SESSION_BUS_ADDRESS"])
        program = session.start("program", [ARGS.program])
        harness.wait_for("the downloads page", lambda: session.service_reports("downloads-ready"))

        def ask_page(what):
            urllib.request.urlopen(origin + "test/downloads/ask?for=" + quote(what, safe=""),
                                   timeout=harness.DEADLINE_SECONDS)

        def ask(what):
            """Asks for a download and clicks on the page once the page has it: its button covers the page."""
            armed = len(session.service_reports("downloads-armed"))
            ask_page(what)
            harness.wait_for("the download armed", lambda: len(session.service_reports("downloads-armed")) > armed)
            x, y, width, height = session.geometry(session.window_id(harness.MAIN_TITLE))
            # From elsewhere on the page: xdotool waits for a pointer that moves, and this one stays on the middle.
            session.x("xdotool", "mousemove", "--sync", str(x + width // 4), str(y + height // 2))
            session.click(x + width // 2, y + height // 2)

        downloads_asked = 0

        def next_notification():
            """The notification of the download asked last, counted by the downloads asked: it may have come
            before the count of those shown is read."""
            nonlocal downloads_asked
            downloads_asked += 1
            return server.wait_for_notifications(downloads_asked)[-1]

        def told_after(what):
            """Asks for a download and waits for the notification of its end: its title and body."""
            ask(what)
            shown = next_notification()
            return shown["summary"], shown["body"]

        evidence["told"] = {}
        for name, _ in HOSTILE:
            for form in FORMS:
                session.step("downloading %r as %s" % (name[:20], form))
                evidence["told"][form, name] = told_after(ask_for(form, name))
        for key in ("export", "archive.zip", "noise.bin") + CUT_SHORT:
            session.step("downloading " + key)
            evidence["told"][key] = told_after(key)

        session.step("one click whose handler downloads five files")
        ask("five")
        downloads_asked += len(FIVE)
        evidence["five"] = sorted((n["summary"], n["body"]) for n in
                                  server.wait_for_notifications(downloads_asked)[-len(FIVE):])

        session.step("the page's own timer downloading every 200 ms for 10 s")
        def timer_told():
            return sorted((n["summary"], n["body"]) for n in server.notifications.items()
                          if n["body"].startswith("timer-"))
        timers = len(session.service_reports("downloads-timer-done"))
        ask_page("timer")
        harness.wait_for("the timer's end",
                         lambda: len(session.service_reports("downloads-timer-done")) > timers, seconds=60)
        # The first of the timer's downloads is let through: it is told, and then none for a while.
        harness.wait_for("the timer's first download told", timer_told)
        while True:
            told = timer_told()
            time.sleep(LEAVING_QUIET)
            if timer_told() == told:
                break
        asked = [entry["at"] for entry in session.service_log()
                 if entry["path"].startswith("/downloads/named?form=plain&name=timer-")]
        evidence["timer"] = (told, int(session.service_reports("downloads-timer-done")[-1]["started"]),
                             max(asked) - min(asked))
        session.step("downloads the page leaves at once")
        for name, late in LEAVING:
            pages = len(session.service_reports("downloads-ready"))
            ask("leave:%s&late=%s" % (ask_for("plain", name), late))
            harness.wait_for("the page again", lambda: len(session.service_reports("downloads-ready")) > pages)
        with urllib.request.urlopen(origin + "downloads/delivered", timeout=harness.DEADLINE_SECONDS) as answer:
            delivered = sorted(name for name in json.load(answer) if name.startswith("leaving-"))

        def leaving_told():
            return sorted((n["summary"], n["body"]) for n in server.notifications.items()
                          if n["body"].startswith("leaving-"))
        harness.first_true(lambda: {body for _, body in leaving_told()} >= set(delivered), seconds=15)
        # Nothing tells that no more will come: a download the engine dropped is started again after 2 s, so the
        # notifications are read once none has come for longer than that.
        while True:
            told = leaving_told()
            time.sleep(LEAVING_QUIET)
            if leaving_told() == told:
                break
        downloads_asked = len(server.notifications.items())  # the checks below count from here
        evidence["leaving"] = (delivered, told)
        made = os.stat(downloads)
        evidence["made-folder"] = stat.S_ISDIR(made.st_mode) and stat.S_IMODE(made.st_mode)

        session.step("a download that breaks off")
        before = folder_names(downloads)
        ask("broken.bin")
        evidence["while-running"] = harness.wait_for("the part file", lambda: (
            lambda names: names if set(names) - set(before) else None)(folder_names(downloads)))
        urllib.request.urlopen(origin + "test/downloads/release", timeout=harness.DEADLINE_SECONDS)
        evidence["told"]["broken"] = next_notification()["body"]
        evidence["after-failure"] = (before, folder_names(downloads))

        session.step("a download under way when the program and the engine end together")
        ask("broken.bin")
        harness.wait_for("the part file and the engine's", lambda: len(set(folder_names(downloads)) - set(before)) == 2)
        session.signal_group(program, signal.SIGKILL)
        program.wait(timeout=harness.DEADLINE_SECONDS)
        harness.wait_for("the end of the program's group", lambda: not session.group_alive(program))
        urllib.request.urlopen(origin + "test/downloads/release", timeout=harness.DEADLINE_SECONDS)
        evidence["after-crash"] = folder_names(downloads)

        session.step("putting the Downloads folder on a FUSE mount")
        backing = session.path("downloads-backing")
        os.rename(downloads, backing)
        os.mkdir(downloads, 0o700)
        with open(os.path.join(backing, "report.pdf"), "wb") as out:
            out.write(USERS_REPORT)
        if os.path.exists("/dev/fuse"):
            mount = session.start("bindfs", ["bindfs", "-f", backing, downloads])
            harness.wait_for("the FUSE mount", lambda: os.path.ismount(downloads))
            evidence["noreplace"] = rename_noreplace_errno(downloads)
            # The file system's answer, for the record (bindfs says EINVAL): what is checked is the program's outcome.
            print("RENAME_NOREPLACE on the FUSE mount: %s" % errno.errorcode.get(evidence["noreplace"], "succeeds"),
                  flush=True)
        else:
            os.rmdir(downloads)
            os.rename(backing, downloads)
            evidence["noreplace"] = None
        with open(session.path("config", "user-dirs.dirs"), "w") as out:
            out.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

        session.step("starting the program again")
        pages = len(session.service_reports("downloads-ready"))
        program = session.start("program-again", [ARGS.program])
        harness.wait_for("the downloads page again", lambda: len(session.service_reports("downloads-ready")) > pages)
        evidence["after-restart"] = folder_names(downloads)
        for key, what in [("report-1", "report.pdf"), ("report-2", "report.pdf"),
                          ("long", ask_for("star", LONG_PDF))]:
            session.step("downloading %s into the FUSE mount" % key)
            evidence["told"][key] = told_after(what)
        session.step("clicking the notification of the first report")
        clicked = [n["id"] for n in server.notifications.items() if n["body"] == "report (1).pdf"]
        evidence["opened"] = []
        if clicked:
            server.invoke_action(clicked[0])
            evidence["opened"] = harness.first_true(session.opened) or []
        evidence["downloads"] = downloads
        session.stop(program)
        evidence["home"] = files_under(home)
        evidence["shown"] = ([(n["summary"], n["body"]) for n in server.notifications.items()], downloads_asked)
    finally:
        if mount:
            subprocess.run(["fusermount", "-u", downloads], timeout=harness.DEADLINE_SECONDS)
            session.stop(mount)
        harness.stop_peers(server)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS, keep=("service.log",))


class DownloadsEndToEnd(harness.EndToEnd):
    def expected_home(self):
        """Every file the downloads should have left under the home folder, with its bytes."""
        files = {"report.pdf": USERS_REPORT, "report (1).pdf": SERVICE_REPORT, "report (2).pdf": SERVICE_REPORT,
                 "r" * 227 + " (3).pdf": served("star", LONG_PDF), "export.csv": b"name,count\nada,3\n",
                 "archive.zip": b"PK\x05\x06" + bytes(18),
                 "noise.bin": b"".join(hashlib.sha256(b"%d" % n).digest() for n in range(128))}
        for name, given in HOSTILE:
            for form, final in zip(FORMS, given):
                files[final] = served(form, name)
        for summary, name in self.evidence["leaving"][1] + self.evidence["timer"][0]:
            if summary == "Download complete":
                files[name] = served("plain", name)
        for name in FIVE:
            files[name] = served("plain", name)
        return {os.path.join("Downloads", name): content for name, content in files.items()}

    def test_each_hostile_name_lands_as_a_visible_name_in_the_downloads_folder(self):
        for name, given in HOSTILE:
            for form, final in zip(FORMS, given):
                with self.subTest(name=name[:20], form=form):
                    self.assertEqual(self.evidence["told"][form, name], ("Download complete", final))

    def test_the_home_folder_holds_exactly_the_downloads_and_the_users_own_file(self):
        # What the engine lets through cut short is the concern of a test of its own below.
        home = {path: content for path, content in self.evidence["home"].items()
                if path not in [os.path.join("Downloads", name) for name in NOT_CAUGHT]}
        self.assertEqual(sorted(home), sorted(self.expected_home()))
        for path, content in self.expected_home().items():
            with self.subTest(path=path[:40]):
                self.assertEqual(home[path], content)
        for path in home:
            self.assertFalse(os.path.basename(path).startswith("."), path)

    def test_without_a_downloads_folder_one_is_made_for_the_user_alone(self):
        self.assertEqual(self.evidence["made-folder"], 0o700)

    def test_each_download_is_told_once(self):
        shown, downloads_asked = self.evidence["shown"]
        self.assertEqual(len(shown), downloads_asked, shown)

    def test_the_other_downloads_land(self):
        self.assertEqual(self.evidence["told"]["export"], ("Download complete", "export.csv"))
        self.assertEqual(self.evidence["told"]["archive.zip"], ("Download complete", "archive.zip"))
        # An encoded answer is whole though it decodes to less than it announced.
        self.assertEqual(self.evidence["told"]["noise.bin"], ("Download complete", "noise.bin"))

    def test_an_answer_cut_short_fails_and_leaves_nothing(self):
        # An HTTP/1.0 answer with "Content-Encoding: identity" has its length checked as one without.
        # One in a coding the engine does not decode arrives as sent, and its length is checked too.
        for name in ("cut-chunked.bin", "cut-length.bin", "reset.bin", "reset-chunked.bin", "cut-identity.bin",
                     "cut-bogus.bin"):
            with self.subTest(name=name):
                self.assertEqual(self.evidence["told"][name], ("Download failed", name))
                self.assertNotIn(os.path.join("Downloads", name), self.evidence["home"])

    def test_the_cuts_the_engine_cannot_see_are_kept_with_exactly_the_bytes_received(self):
        # The engine (WebKitGTK 2.50 on libsoup 3.2) takes a close between two chunks for the end of the answer,
        # with the same signals, headers and lengths as for a whole one; and it hands over the bytes of an encoded
        # answer decoded, whose announced length is that of the encoded ones (which the decoded ones need not
        # reach: noise.bin), ending a gzip stream cut in half as whole. The README names both.
        between = "cut-between-chunks.bin"
        self.assertEqual(self.evidence["told"][between], ("Download complete", between))
        self.assertEqual(self.evidence["home"][os.path.join("Downloads", between)], bytes(2048))
        cut_gzip = "cut-gzip.bin"
        self.assertEqual(self.evidence["told"][cut_gzip], ("Download complete", cut_gzip))
        kept = self.evidence["home"][os.path.join("Downloads", cut_gzip)]
        self.assertTrue(0 < len(kept) < len(GZIPPED_TEXT) and GZIPPED_TEXT.startswith(kept),
                        "not a start of what the whole answer decodes to: %d bytes" % len(kept))

    def test_one_click_downloads_all_its_handler_asks_for(self):
        self.assertEqual(self.evidence["five"], [("Download complete", name) for name in FIVE])

    def test_a_page_alone_downloads_at_most_one_file_in_10_s(self):
        told, started, span = self.evidence["timer"]
        self.assertEqual(started, 51, "the timer did not run its course")
        # The first at once and one more for each 10 s its requests took: two for the timer's 10 s, unless a
        # loaded machine stretched them.
        self.assertLessEqual(len(told), 1 + int(span // 10), "%d files in %.1f s: %s" % (len(told), span, told))
        self.assertEqual([summary for summary, _ in told], ["Download complete"] * len(told))
        saved = [name for name in self.evidence["home"] if os.path.basename(name).startswith("timer-")]
        self.assertEqual(len(saved), len(told), saved)

    def test_a_download_the_page_leaves_at_once_is_told_once(self):
        delivered, told = self.evidence["leaving"]
        self.assertGreaterEqual(len(delivered), len(LEAVING) // 2, "too few answers came before the navigation")
        names = [name for _, name in told]
        self.assertEqual(len(names), len(set(names)), "a download was told twice: %s" % told)
        # Every answer the page's load received became a download; one the stand-in saw its client leave before
        # may have reached it all the same.
        self.assertLessEqual(set(delivered), set(names))
        self.assertEqual([summary for summary, _ in told], ["Download complete"] * len(told))

    def test_a_running_download_is_not_under_its_name_and_a_failed_one_leaves_nothing(self):
        before, after = self.evidence["after-failure"]
        running = set(self.evidence["while-running"]) - set(before)
        self.assertNotIn("broken.bin", running)
        self.assertTrue(all(name.startswith(".broken.bin-") for name in running), running)
        self.assertEqual(self.evidence["told"]["broken"], "broken.bin")
        self.assertEqual(after, before)

    def test_the_part_files_a_sudden_end_left_are_removed_at_the_next_start(self):
        left = set(self.evidence["after-crash"]) - set(self.evidence["after-failure"][1])
        self.assertEqual(len(left), 2, left)
        part = min(left)
        self.assertEqual(left, {part, part + ".wkdownload"})
        self.assertNotIn(part, self.evidence["after-restart"])
        self.assertNotIn(part + ".wkdownload", self.evidence["after-restart"])

    def test_on_a_file_system_without_rename_noreplace_a_download_never_replaces_a_file(self):
        if self.evidence["noreplace"] is None:
            self.skipTest("no /dev/fuse here: the second run's Downloads folder is no FUSE mount")
        self.assertEqual(self.evidence["told"]["report-1"], ("Download complete", "report (1).pdf"))
        self.assertEqual(self.evidence["told"]["report-2"], ("Download complete", "report (2).pdf"))
        self.assertEqual(self.evidence["told"]["long"], ("Download complete", "r" * 227 + " (3).pdf"))
        self.assertEqual(self.evidence["home"][os.path.join("Downloads", "report.pdf")], USERS_REPORT)

    def test_a_click_opens_the_file_with_the_systems_opener(self):
        # The opener's desktop entry takes a URL; the desktop hands it a local file as its path.
        self.assertEqual(self.evidence["opened"], [os.path.join(self.evidence["downloads"], "report (1).pdf")])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
