#!/usr/bin/python3
"""End-to-end checks of the main window's downloads.

Runs the program, built against the stand-in service on a fixed loopback port, in the harness's session with
a test notification server on the private session bus. The user's Downloads folder (named in user-dirs.dirs)
already holds a report.pdf of the user's own. The stand-in sends the main window straight to its downloads
page, which downloads what the test asks for: the service's report (an attachment) twice, a CSV file the page
makes itself (a Blob URL), a zip file sent without Content-Disposition, a gzip-encoded file that decodes to
fewer bytes than were sent, and a file whose connection breaks off.
What the program did is read from the Downloads folder and the Notify calls; a click on a notification goes
to the harness's opener.

    downloads_e2e.py --program PROGRAM --port PORT --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test downloads_e2e (label e2e).
"""

import hashlib
import os
import sys
import urllib.request

import harness

RUN_SECONDS = 150  # for the whole scenario, well inside the test's own time-out
USERS_REPORT = b"the user's own report, not the service's"

ARGS = None


def folder_names(folder):
    return sorted(os.listdir(folder))


def scenario(session):
    from notifications import NotificationServer

    evidence = session.evidence
    server = None
    downloads = session.path("home", "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "report.pdf"), "wb") as out:
        out.write(USERS_REPORT)
    with open(session.path("config", "user-dirs.dirs"), "w") as out:
        out.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    try:
        session.step("starting the stand-in, the notification server and the program")
        origin = session.start_stand_in(ARGS.service, ARGS.port, options=("--sign-in-goes-to", "/downloads/"))
        server = NotificationServer(session.env["DBUS_SESSION_BUS_ADDRESS"])
        session.start("program", [ARGS.program])
        harness.wait_for("the downloads page", lambda: session.service_reports("downloads-ready"))

        def download(name, shown):
            urllib.request.urlopen(origin + "test/downloads/ask?for=" + name, timeout=harness.DEADLINE_SECONDS)
            return server.wait_for_notifications(shown)[shown - 1]

        told = {}
        for shown, (key, name) in enumerate([("report-1", "report.pdf"), ("report-2", "report.pdf"),
                                             ("export", "export"), ("archive", "archive.zip"),
                                             ("noise", "noise.bin")], start=1):
            session.step("downloading " + key)
            told[key] = download(name, shown)
        evidence["told"] = {key: (n["summary"], n["body"]) for key, n in told.items()}
        evidence["folder"] = folder_names(downloads)
        evidence["contents"] = {}
        for name in evidence["folder"]:
            with open(os.path.join(downloads, name), "rb") as source:
                evidence["contents"][name] = source.read()

        session.step("a download that breaks off")
        urllib.request.urlopen(origin + "test/downloads/ask?for=broken.bin", timeout=harness.DEADLINE_SECONDS)
        evidence["while-running"] = harness.wait_for("the part file", lambda: (
            lambda names: names if set(names) - set(evidence["folder"]) else None)(folder_names(downloads)))
        urllib.request.urlopen(origin + "test/downloads/release", timeout=harness.DEADLINE_SECONDS)
        broken = server.wait_for_notifications(6)[5]
        evidence["told"]["broken"] = (broken["summary"], broken["body"])
        evidence["after-failure"] = folder_names(downloads)

        session.step("clicking the notification of the first report")
        server.invoke_action(told["report-1"]["id"])
        evidence["opened"] = harness.first_true(session.opened) or []
        evidence["downloads"] = downloads
    finally:
        harness.stop_peers(server)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class DownloadsEndToEnd(harness.EndToEnd):
    def test_the_users_own_file_is_kept_byte_for_byte(self):
        self.assertEqual(self.evidence["contents"]["report.pdf"], USERS_REPORT)

    def test_two_more_reports_get_two_new_names(self):
        self.assertEqual(self.evidence["told"]["report-1"], ("Download complete", "report (1).pdf"))
        self.assertEqual(self.evidence["told"]["report-2"], ("Download complete", "report (2).pdf"))
        for name in ("report (1).pdf", "report (2).pdf"):
            self.assertEqual(self.evidence["contents"][name], b"%PDF-1.4 the service's report\n")

    def test_a_blob_export_of_the_service_lands(self):
        self.assertEqual(self.evidence["told"]["export"], ("Download complete", "export.csv"))
        self.assertEqual(self.evidence["contents"]["export.csv"], b"name,count\nada,3\n")

    def test_an_answer_the_view_cannot_show_is_downloaded(self):
        self.assertEqual(self.evidence["told"]["archive"], ("Download complete", "archive.zip"))
        self.assertEqual(self.evidence["contents"]["archive.zip"], b"PK\x05\x06" + bytes(18))

    def test_an_encoded_answer_is_whole_though_it_decodes_to_less_than_it_announced(self):
        self.assertEqual(self.evidence["told"]["noise"], ("Download complete", "noise.bin"))
        self.assertEqual(self.evidence["contents"]["noise.bin"],
                         b"".join(hashlib.sha256(b"%d" % n).digest() for n in range(128)))

    def test_the_folder_holds_only_the_complete_files(self):
        self.assertEqual(self.evidence["folder"], ["archive.zip", "export.csv", "noise.bin", "report (1).pdf",
                                                   "report (2).pdf", "report.pdf"])

    def test_a_running_download_is_not_under_its_name_and_a_failed_one_leaves_nothing(self):
        running = set(self.evidence["while-running"]) - set(self.evidence["folder"])
        self.assertNotIn("broken.bin", running)
        self.assertTrue(all(name.startswith(".") for name in running), running)
        self.assertEqual(self.evidence["told"]["broken"], ("Download failed", "broken.bin"))
        self.assertEqual(self.evidence["after-failure"], self.evidence["folder"])

    def test_a_click_opens_the_file_with_the_systems_opener(self):
        # The opener's desktop entry takes a URL; the desktop hands it a local file as its path.
        self.assertEqual(self.evidence["opened"], [os.path.join(self.evidence["downloads"], "report (1).pdf")])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--service", "--peers", "--output", numbers=("--port",))
