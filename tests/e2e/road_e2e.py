#!/usr/bin/python3
"""End-to-end check of the whole road: from the per-user installer through an update to a start at sign-in.

In a fresh home of the harness's session (a test StatusNotifierWatcher, a test notification server and the
accessibility bus on the private session bus), installs the program with its installer and starts it from
the launcher entry's Exec line; signs in on the stand-in's page, finishes the setup page with start at
sign-in on and closes the main window; a pushed batch shows a desktop notification whose click opens its page
in the main window; the settings page mutes (a pushed batch is held back) and resumes; "Reconnect
notifications", with the settings window's web process started while the stream was open, leaves the service
one open stream. Then "Check for updates" finds the same program one patch version higher, served by the
update stand-in over TLS and signed with the test key, and downloads it: after the session checks, the streams
and the download, no descriptor of the program's own would pass to a program it starts; "Install" ends the
program with 0 and its installer runs passively: the new version runs from its own folder, says it is up to
date, is still signed in, shows a new batch and none of the earlier ones again. Last it quits from the tray
and starts the start-at-sign-in entry's Exec line, which stays hidden in the notification area and connects.

    road_e2e.py --installer RUN --next-installer RUN --version V --next-version V --port PORT
                --updates-port PORT --update-key MINISIGN_KEY --tls TLS_DIR --service STAND_IN.py
                --peers DBUS_PEERS --output FOLDER

CTest runs it as the test road_e2e (label e2e). The descriptors that a program it starts would inherit are
written to inheritable.txt in the output folder.
"""

import os
import struct
import subprocess
import sys

import delivery_e2e
import harness
from harness import CONNECTED, IDENTIFIER, MAIN_TITLE, SETTINGS_TITLE, SETUP_TITLE
import product_e2e

RUN_SECONDS = 260

QUIT = "Quit Varno (stops notifications)"
RECONNECT = "Reconnect notifications"
# Long enough for the stand-in to see the dropped stream's connection closed on a loaded machine.
DROPPED_STREAM_SECONDS = 5
O_CLOEXEC = 0o2000000

ARGS = None


def png_size(path):
    with open(path, "rb") as image:
        return struct.unpack(">II", image.read(24)[16:24])


def layout(session):
    """What the installers put in the home: the versions' folders, the command's link, the launcher entry,
    the icons (folder → image size) and the autostart entry."""
    home = session.env["HOME"]
    data = session.data_home()
    icons = os.path.join(data, "icons", "hicolor")
    found = {
        "versions": sorted(name for name in os.listdir(os.path.join(home, ".local", "lib", "varno-desktop"))
                           if not name.startswith(".")),
        "command": os.path.realpath(os.path.join(home, ".local", "bin", "varno-desktop")),
        "launcher": harness.desktop_entry(os.path.join(data, "applications", IDENTIFIER + ".desktop")),
        "icons": {size: png_size(os.path.join(icons, size, "apps", IDENTIFIER + ".png"))
                  for size in sorted(os.listdir(icons)) if not size.startswith(".")},
    }
    autostart = os.path.join(session.env["XDG_CONFIG_HOME"], "autostart", "Varno.desktop")
    if os.path.exists(autostart):
        found["autostart"] = harness.desktop_entry(autostart)
    return found


def installed_program(evidence, version):
    """Where the installer puts the program of a version, resolved."""
    return os.path.join(evidence["home"], ".local", "lib", "varno-desktop", version, "varno-desktop")


def finish_setup(page):
    """Goes through the setup page's three steps and finishes it with its choices as they are."""
    page.press("Continue")
    harness.wait_for("the second step", lambda: "02 / 03" in page.texts())
    page.press("Continue")
    page.press("Open my workspace")


def summaries(server, since=0):
    return [n["summary"] for n in server.notifications.items()[since:]]


def unix_peers():
    """Each connected Unix socket's peer, as {"socket:[inode]": "socket:[peer's inode]"}."""
    listed = subprocess.run(["ss", "-x", "-a", "-n"], capture_output=True, text=True, check=True,
                            timeout=harness.DEADLINE_SECONDS).stdout
    return {"socket:[%s]" % fields[-3]: "socket:[%s]" % fields[-1]
            for fields in (line.split() for line in listed.splitlines()[1:])}


def inheritable_descriptors(pid):
    """The process's descriptors above standard error that a program it starts would inherit, as "N -> target":
    under "libraries" those its libraries leave so, which it cannot change, under "program" the rest. The
    libraries' carry nothing from outside: JavaScriptCore's random device and WebKit's memory readings (read
    only, in /proc and the cgroup's files), and libcurl's wake-up pair (a socket whose peer is the process's
    own)."""
    held = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as info:
                flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except OSError:  # closed meanwhile
            continue
        if int(name) > 2 and not flags & O_CLOEXEC:
            held[int(name)] = (target, flags)
    targets = {target for target, _ in held.values()}
    peers = unix_peers()
    found = {"libraries": [], "program": []}
    for number, (target, flags) in sorted(held.items()):
        reading = flags & os.O_ACCMODE == os.O_RDONLY and (
            target == "/dev/urandom" or target.startswith(("/proc/", "/sys/fs/cgroup/")))
        owner = "libraries" if reading or peers.get(target) in targets else "program"
        found[owner].append("%d -> %s" % (number, target))
    return found


def connections_to(pid, port):
    """How many of the process's descriptors are TCP connections established to the loopback port."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in list(rows)[1:]:
                fields = row.split()
                if int(fields[2].rsplit(":", 1)[1], 16) == port and fields[3] == "01":
                    inodes.add("socket:[%s]" % fields[9])
    count = 0
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, name)) in inodes
        except OSError:
            pass
    return count


def open_streams_settled(service):
    """The stand-in's count of open streams once it is down to one, or as it is at the deadline."""
    one = harness.first_true(lambda: service.control("state")["open"] == 1, seconds=DROPPED_STREAM_SECONDS)
    return 1 if one else service.control("state")["open"]


def update_checked(page, outcome):
    page.press("Check for updates")
    return harness.first_true(lambda: outcome in page.texts(), seconds=90)


def scenario(session):
    from gi.repository import GLib
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    evidence = session.evidence
    watcher = server = None
    try:
        session.step("starting the stand-ins, the bus peers and the accessibility bus")
        service = delivery_e2e.Service(session.start_stand_in(ARGS.service, ARGS.port))
        served = harness.publish_update(session, ARGS.next_installer, ARGS.next_version, ARGS.update_key,
                                        ARGS.updates_port)
        harness.start_update_stand_in(session, ARGS.service, ARGS.updates_port, ARGS.tls, served)
        address = session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = StatusNotifierWatcher(address)
        server = NotificationServer(address)
        Atspi = harness.start_accessibility(session)

        session.step("installing " + ARGS.version)
        evidence["home"] = os.path.realpath(session.env["HOME"])
        evidence["install"] = session.run("install", [ARGS.installer])
        evidence["installed"] = layout(session)

        session.step("starting from the launcher entry")
        program = session.start("program", harness.exec_argv(evidence["installed"]["launcher"]["Exec"]))
        main = session.window_id(MAIN_TITLE)
        evidence["wm-class"] = session.x("xprop", "-id", main, "WM_CLASS")
        evidence["first-exe"] = os.readlink("/proc/%d/exe" % program.pid)
        item = watcher.wait_for_item()

        session.step("signing in and finishing the setup")
        delivery_e2e.sign_in(session, main)
        session.window_id(SETUP_TITLE)
        finish_setup(harness.Page(Atspi, SETUP_TITLE))
        harness.wait_for("the setup window to go", lambda: not session.visible_windows(SETUP_TITLE))
        main = session.window_id(MAIN_TITLE)
        session.display.request_close(main)
        harness.wait_for("the main window to go", lambda: not session.visible_windows(MAIN_TITLE))
        evidence["connected"] = delivery_e2e.tooltip_becomes(item, CONNECTED)
        evidence["setup-finished"] = layout(session)

        session.step("a batch and a click on its notification")
        service.push([delivery_e2e.notification(1, "/portal/threads/1")], unread=1)
        (first,) = server.wait_for_notifications(1)
        evidence["first"] = first
        server.invoke_action(first["id"])
        evidence["revealed"] = harness.first_true(lambda: session.visible_windows(MAIN_TITLE)) or []
        evidence["page-opened"] = bool(harness.first_true(lambda: any(
            entry["path"] == "/portal/threads/1" for entry in session.service_log())))
        session.display.request_close(main)

        session.step("muting and resuming in the settings window")
        item.click("Desktop settings")
        session.window_id(SETTINGS_TITLE)
        settings = harness.Page(Atspi, SETTINGS_TITLE)
        harness.wait_for("the account controls", lambda: settings.enabled("Mute for one hour"))
        settings.press("Mute for one hour")
        harness.wait_for("the mute", lambda: any(text.startswith("Muted until") for text in settings.texts()))
        service.push([delivery_e2e.notification(2)])
        evidence["muted-shown-nothing"] = delivery_e2e.no_new_notifications(server, 1)
        settings.press("End temporary mute")
        harness.wait_for("the end of the mute", lambda: "Alerts are on" in settings.texts())
        service.push([delivery_e2e.notification(3)])
        evidence["resumed"] = server.wait_for_notifications(2)[1]

        session.step("reconnecting while the settings window's web process, started with the stream open, runs")
        opened = service.control("state")["opened"]
        item.click(RECONNECT)
        service.wait_until_open(opened)
        evidence["open-after-reconnect"] = open_streams_settled(service)

        session.step("checking for the update and installing it")
        evidence["ready"] = update_checked(
            settings, "Varno %s is ready. Save your work before installing." % ARGS.next_version)
        evidence["inheritable"] = inheritable_descriptors(program.pid)
        # What the libraries leave inheritable, kept for whoever looks into it.
        with open(os.path.join(session.output, "inheritable.txt"), "w", encoding="utf-8") as out:
            out.write("".join("%s: %s\n" % (owner, line) for owner, lines in evidence["inheritable"].items()
                              for line in lines))
        evidence["stream-connections"] = connections_to(program.pid, ARGS.port)
        settings.press("Install update and restart")
        evidence["exit-code"] = product_e2e.exit_code(session, program)
        new_program = installed_program(evidence, ARGS.next_version)
        (updated,) = harness.wait_for("the new version's start", lambda: session.running(new_program))
        session.adopt(updated)
        shown_before = len(server.notifications.items())
        item = watcher.wait_for_item(2)
        evidence["updated-connected"] = delivery_e2e.tooltip_becomes(item, CONNECTED)
        evidence["updated"] = layout(session)
        evidence["old-program-running"] = session.running(installed_program(evidence, ARGS.version))
        evidence["setup-again"] = session.visible_windows(SETUP_TITLE)
        for number in (1, 2, 3):
            service.push([delivery_e2e.notification(number, "/portal/threads/1" if number == 1 else None)])
        service.push([delivery_e2e.notification(4)])
        harness.wait_for("the new batch", lambda: "Update 4" in summaries(server, shown_before))
        evidence["after-update"] = summaries(server)

        session.step("the new version's reported version")
        item.click("Desktop settings")
        session.window_id(SETTINGS_TITLE)
        evidence["up-to-date"] = update_checked(harness.Page(Atspi, SETTINGS_TITLE), "Varno is up to date")

        session.step("quitting from the tray")
        try:
            item.click(QUIT)
        except GLib.Error:  # the program may leave the bus before it answers
            pass
        evidence["quit"] = bool(harness.first_true(lambda: not session.running(new_program)))

        session.step("starting as at sign-in")
        session.display.watch_maps()
        at_sign_in = session.start("at-sign-in", harness.exec_argv(evidence["updated"]["autostart"]["Exec"]))
        item = watcher.wait_for_item(3)
        evidence["at-sign-in-connected"] = delivery_e2e.tooltip_becomes(item, CONNECTED)
        evidence["at-sign-in-maps"] = session.display.mapped_windows()
        evidence["at-sign-in-exe"] = os.readlink("/proc/%d/exe" % at_sign_in.pid)
    finally:
        harness.stop_peers(server, watcher)


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class RoadEndToEnd(harness.EndToEnd):
    def test_the_installer_puts_the_program_the_command_the_launcher_and_the_icons_in_place(self):
        code, _out, err = self.evidence["install"]
        self.assertEqual(code, 0, err)
        installed = self.evidence["installed"]
        self.assertEqual(installed["versions"], [ARGS.version])
        self.assertEqual(installed["command"], installed_program(self.evidence, ARGS.version))
        launcher = installed["launcher"]
        self.assertEqual((launcher["Type"], launcher["Name"], launcher["Icon"]), ("Application", "Varno", IDENTIFIER))
        self.assertEqual(self.evidence["first-exe"], installed["command"])
        self.assertEqual(installed["icons"],
                         {"%dx%d" % (n, n): (n, n) for n in (16, 24, 32, 48, 64, 128, 256, 512)})

    def test_the_launcher_entry_matches_the_windows_class(self):
        wm_class = self.evidence["wm-class"].split("=", 1)[1]
        names = [name.strip().strip('"') for name in wm_class.split(",")]
        self.assertIn(self.evidence["installed"]["launcher"]["StartupWMClass"], names)

    def test_signed_in_with_the_setup_finished_start_at_sign_in_names_the_program(self):
        self.assertEqual(self.evidence["connected"], CONNECTED)
        autostart = self.evidence["setup-finished"]["autostart"]
        self.assertEqual(harness.exec_argv(autostart["Exec"]),
                         [installed_program(self.evidence, ARGS.version), "--tray"])

    def test_a_notification_and_its_click_open_its_page(self):
        self.assertEqual(self.evidence["first"]["summary"], "Update 1")
        self.assertEqual(self.evidence["first"]["hints"].get("desktop-entry"), IDENTIFIER)
        self.assertTrue(self.evidence["revealed"], "the main window stayed hidden")
        self.assertTrue(self.evidence["page-opened"], "the main window did not open /portal/threads/1")

    def test_a_mute_holds_a_batch_back_and_resuming_shows_the_next(self):
        self.assertTrue(self.evidence["muted-shown-nothing"])
        self.assertEqual(self.evidence["resumed"]["summary"], "Update 3")

    def test_a_reconnect_leaves_one_open_stream_though_a_web_process_started_while_the_old_was_open(self):
        self.assertEqual(self.evidence["open-after-reconnect"], 1)

    def test_after_a_session_check_a_stream_and_a_download_every_descriptor_is_closed_on_exec(self):
        self.assertTrue(self.evidence["ready"], "the update was not downloaded")
        self.assertGreater(self.evidence["stream-connections"], 0, "the stream's connection was not among them")
        self.assertEqual(self.evidence["inheritable"]["program"], [])

    def test_the_update_ends_the_program_with_0_and_replaces_it(self):
        self.assertTrue(self.evidence["ready"], "the update was not downloaded")
        self.assertEqual(self.evidence["exit-code"], 0)
        updated = self.evidence["updated"]
        self.assertEqual(updated["versions"], [ARGS.next_version])
        self.assertEqual(updated["command"], installed_program(self.evidence, ARGS.next_version))
        self.assertEqual(self.evidence["old-program-running"], [])

    def test_the_passive_installer_tells_the_desktop(self):
        installed = [n for n in self.evidence["after-update"] if n.startswith("Varno ")]
        self.assertEqual(installed, ["Varno %s is installed" % ARGS.next_version])

    def test_the_new_version_is_still_signed_in_and_shows_only_the_new_batch(self):
        self.assertEqual(self.evidence["updated-connected"], CONNECTED)
        self.assertEqual(self.evidence["setup-again"], [])
        after = [n for n in self.evidence["after-update"] if n.startswith("Update ")]
        self.assertEqual(after, ["Update 1", "Update 3", "Update 4"])

    def test_the_new_version_reports_its_version(self):
        self.assertTrue(self.evidence["up-to-date"], "the new version did not find itself up to date")

    def test_start_at_sign_in_survives_the_update(self):
        self.assertTrue(self.evidence["quit"], "the new version did not quit")
        autostart = self.evidence["updated"]["autostart"]
        self.assertEqual(harness.exec_argv(autostart["Exec"]),
                         [installed_program(self.evidence, ARGS.next_version), "--tray"])
        self.assertEqual(self.evidence["at-sign-in-exe"], installed_program(self.evidence, ARGS.next_version))
        self.assertEqual(self.evidence["at-sign-in-connected"], CONNECTED)
        self.assertEqual(self.evidence["at-sign-in-maps"], [], "a window was shown")


if __name__ == "__main__":
    harness.main(globals(), "--installer", "--next-installer", "--version", "--next-version", "--port",
                 "--updates-port", "--update-key", "--tls", "--service", "--peers", "--output",
                 numbers=("--port", "--updates-port"))
