#!/usr/bin/python3
"""End-to-end check of a first run by scripts/run: it leaves the user's desktop alone.

Runs the steps of scripts/run around its build (scripts/private-run.sh: the stand-in service and its update
server on the test program's ports, then the program with a private profile under a build folder) with the test
program, in a session whose home looks like a user's (a start-at-sign-in entry of another program, data and a
cache of their own). The user turns start at sign-in on from the tray and checks for updates on the settings
page: the profile's folders hold what the program wrote, the home is as it was, and the check went to the update
stand-in, whose answer the page shows as up to date. Then a Varno of the user's own is started in the user's session, and a second run with
the private profile starts a program of its own rather than handing over to it.

    private_profile_e2e.py --program PROGRAM --port PORT --updates-port PORT --tls FOLDER --source FOLDER
                           --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test private_profile_e2e (label e2e).
"""

import os
import sys

import harness

RUN_SECONDS = 100  # for the whole scenario, well inside the test's own time-out
MANIFEST = "/desktop/updates/latest.json"
UP_TO_DATE = "Varno is up to date"

ARGS = None


def tree(folder):
    """Every file and folder under `folder`, each with its size and modification time (files) or None."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(parent, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_size, info.st_mtime_ns)
    return found


def users_home(session):
    """A home with the XDG folders in their usual places and some of the user's files in them."""
    home = session.env["HOME"]
    session.env.update({
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    })
    files = {
        os.path.join(".config", "autostart", "notes.desktop"):
            "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n",
        os.path.join(".local", "share", "notes", "today.txt"): "Call Ada.\n",
        os.path.join(".cache", "notes", "index"): "1\n",
    }
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(home, name)), exist_ok=True)
        with open(os.path.join(home, name), "w") as out:
            out.write(text)


def private_run(session, name, build):
    """scripts/run's steps after its build, with the test program in place of the one it builds."""
    steps = ('cd "$1" && source scripts/private-run.sh && start_stand_ins "$2" "$3" "$4" "$5" && '
             'run_with_private_profile "$2" "$6"')
    return session.start(name, ["/bin/bash", "-euo", "pipefail", "-c", steps, "private-run", ARGS.source, build,
                                ARGS.tls, str(ARGS.port), str(ARGS.updates_port), ARGS.program])


def program_of(session, run):
    """The id of the program that a private run started."""
    return harness.wait_for("the program", lambda: [
        pid for pid in session.running(ARGS.program) if pid in session.descendants(run.pid)])[0]


def shown_windows(session, pid):
    """The shown windows of the process with this id."""
    return session.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ".").split()


def scenario(session):
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    build = session.path("build-run")
    users_home(session)
    home = session.env["HOME"]
    before = tree(home)
    watcher = None
    try:
        session.step("the first run")
        watcher = StatusNotifierWatcher(session.env["DBUS_SESSION_BUS_ADDRESS"])
        Atspi = harness.start_accessibility(session)
        run = private_run(session, "first-run", build)
        item = watcher.wait_for_item()
        program = program_of(session, run)
        evidence["first-run-window"] = bool(harness.first_true(lambda: shown_windows(session, program)))

        session.step("turning start at sign-in on")
        item.click("Start at sign-in")
        profile_entry = os.path.join(build, "profile", "config", "autostart", "Varno.desktop")
        evidence["profile-entry"] = bool(harness.first_true(lambda: os.path.exists(profile_entry)))

        session.step("checking for updates")
        item.click("Desktop settings")
        page = harness.Page(Atspi, harness.SETTINGS_TITLE)
        page.press("Check for updates")
        evidence["update-message"] = harness.first_true(lambda: UP_TO_DATE in page.texts())
        evidence["update-requests"] = [
            entry["path"] for entry in harness.read_json_lines(os.path.join(build, "updates.log"))]
        evidence["profile"] = {
            folder: oct(os.stat(os.path.join(build, "profile", folder)).st_mode & 0o777)
            for folder in os.listdir(os.path.join(build, "profile"))}
        evidence["profile-data"] = os.listdir(os.path.join(build, "profile", "data"))
        session.stop(run)
        evidence["home-changes"] = sorted(set(tree(home).items()) ^ set(before.items()))

        session.step("a Varno of the user's own, and a second run")
        users_varno = session.start("users-varno", [ARGS.program])
        harness.wait_for("the user's Varno window", lambda: shown_windows(session, users_varno.pid))
        run = private_run(session, "second-run", build)
        program = program_of(session, run)
        evidence["second-run-window"] = bool(harness.first_true(lambda: shown_windows(session, program)))
        evidence["second-run-running"] = run.poll() is None
    finally:
        harness.stop_peers(watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class PrivateProfileEndToEnd(harness.EndToEnd):
    def test_the_program_runs_with_its_profile_under_the_build_folder(self):
        self.assertTrue(self.evidence["first-run-window"])
        self.assertEqual(sorted(self.evidence["profile"]), ["cache", "config", "data", "runtime"])
        self.assertEqual(self.evidence["profile"]["runtime"], "0o700")
        self.assertIn(harness.IDENTIFIER, self.evidence["profile-data"])
        self.assertTrue(self.evidence["profile-entry"], "no start-at-sign-in entry in the profile")

    def test_nothing_is_written_under_the_users_home(self):
        self.assertEqual(self.evidence["home-changes"], [])

    def test_the_update_check_goes_to_the_stand_in_which_answers_up_to_date(self):
        self.assertTrue(self.evidence["update-message"])
        self.assertEqual(self.evidence["update-requests"], [MANIFEST])

    def test_a_running_varno_of_the_users_own_is_not_handed_over_to(self):
        self.assertTrue(self.evidence["second-run-window"])
        self.assertTrue(self.evidence["second-run-running"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--updates-port", "--tls", "--source", "--service", "--peers",
                 "--output", numbers=("--port", "--updates-port"))
