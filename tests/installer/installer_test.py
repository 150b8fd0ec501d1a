#!/usr/bin/python3
"""Checks of the per-user installer, run for real in private homes with a stand-in program that notes its
starts in $HOME/started.

    installer_test.py --installer RUN --next-installer RUN --autostart-probe PROBE

CTest runs it as the test installer_tests.
"""

import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
PACKAGE = "varno-desktop"
IDENTIFIER = "app.tamsel.desktop"
OLD, NEW = "1.0.0", "1.0.1"
TIMEOUT = 60


class Home:
    """A private home; its path has the characters that a desktop entry must quote."""

    def __init__(self, name='a home with "quotes", $dollars, `ticks`, back\\slashes and 100%'):
        self.root = tempfile.mkdtemp(prefix="varno-installer-")
        self.home = os.path.join(self.root, name)
        os.makedirs(self.home)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8"}

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def install(self, installer, *arguments):
        """Runs the installer to its end: (exit code, standard error)."""
        done = subprocess.run([installer, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)
        return done.returncode, done.stderr

    def install_from_memory(self, installer, *arguments):
        """Runs the installer as the program's updater starts it: from sealed memory, the script's path
        /dev/fd/N with that descriptor open. (exit code, standard error)."""
        memory = os.memfd_create("installer", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
        try:
            with open(installer, "rb") as source:
                os.write(memory, source.read())
            fcntl.fcntl(memory, fcntl.F_ADD_SEALS,
                        fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW | fcntl.F_SEAL_WRITE | fcntl.F_SEAL_SEAL)
            done = subprocess.run(["/dev/fd/%d" % memory, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                  pass_fds=(memory,), capture_output=True, text=True, timeout=TIMEOUT)
        finally:
            os.close(memory)
        return done.returncode, done.stderr

    def versions(self):
        return sorted(name for name in os.listdir(self.path(".local", "lib", PACKAGE)) if not name.startswith("."))

    def command(self):
        return os.readlink(self.path(".local", "bin", PACKAGE))

    def program(self, version):
        return self.path(".local", "lib", PACKAGE, version, PACKAGE)

    def read(self, *parts):
        with open(self.path(*parts), encoding="utf-8") as source:
            return source.read()

    def inherited(self):
        """The descriptors each start of the stand-in program was given beyond the standard three."""
        return self.read("inherited").splitlines()

    def starts(self, count):
        """The first `count` starts of the stand-in program, once there are that many (it runs detached)."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if os.path.exists(self.path("started")):
                lines = self.read("started").splitlines()
                if len(lines) >= count:
                    return lines
            time.sleep(0.1)
        return self.read("started").splitlines() if os.path.exists(self.path("started")) else []


def damaged(installer, folder, how):
    """A copy of the installer with its payload changed: one byte flipped, or its end cut off."""
    with open(installer, "rb") as source:
        data = bytearray(source.read())
    if how == "flipped":
        data[-1000] ^= 0xFF
    else:
        data = data[:-1000]
    copy = os.path.join(folder, how + ".run")
    with open(copy, "wb") as out:
        out.write(data)
    os.chmod(copy, 0o755)
    return copy


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)

    def test_an_installation_puts_the_program_the_command_the_launcher_entry_and_the_icons_in_place(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer), (0, ""))
        self.assertEqual(home.versions(), [OLD])
        self.assertEqual(home.command(), home.program(OLD))
        entry = home.read(".local", "share", "applications", IDENTIFIER + ".desktop")
        quoted = home.path(".local", "bin", PACKAGE).replace("\\", "\\\\\\\\").replace('"', '\\\\"') \
            .replace("`", "\\\\`").replace("$", "\\\\$").replace("%", "%%")
        self.assertIn('\nExec="%s"\n' % quoted, entry)
        self.assertIn("\nIcon=%s\n" % IDENTIFIER, entry)
        for size in (16, 32, 48, 128, 256, 512):
            self.assertTrue(os.path.isfile(home.path(".local", "share", "icons", "hicolor", "%dx%d" % (size, size),
                                                     "apps", IDENTIFIER + ".png")), size)
        self.assertFalse(os.path.exists(home.path(".config", "autostart")), "no start at sign-in was asked for")
        self.assertFalse(os.path.exists(home.path("started")), "started without --passive")

    def test_the_data_folder_setting_is_honoured(self):
        home = self.home
        home.env["XDG_DATA_HOME"] = home.path("data")
        self.assertEqual(home.install(ARGS.installer), (0, ""))
        self.assertTrue(os.path.isfile(home.path("data", "applications", IDENTIFIER + ".desktop")))
        self.assertTrue(os.path.isdir(home.path("data", "icons", "hicolor", "48x48", "apps")))

    def test_a_newer_version_replaces_the_older_one(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        os.makedirs(home.path(".local", "lib", PACKAGE, ".install-left-by-a-killed-run"))
        self.assertEqual(home.install(ARGS.next_installer), (0, ""))
        self.assertEqual(home.versions(), [NEW])
        self.assertEqual(os.listdir(home.path(".local", "lib", PACKAGE)), [NEW])
        self.assertEqual(home.command(), home.program(NEW))

    def test_a_damaged_installer_fails_and_leaves_the_installed_version_working(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        launcher = home.read(".local", "share", "applications", IDENTIFIER + ".desktop")
        for how in ("flipped", "cut"):
            with self.subTest(how):
                code, err = home.install(damaged(ARGS.next_installer, home.root, how))
                self.assertEqual(code, 1)
                self.assertIn("the installer is damaged", err)
                self.assertEqual(home.versions(), [OLD])
                self.assertEqual(home.command(), home.program(OLD))
                self.assertEqual(home.read(".local", "share", "applications", IDENTIFIER + ".desktop"), launcher)
                subprocess.run([home.path(".local", "bin", PACKAGE)], env=home.env, check=True, timeout=TIMEOUT)
                self.assertEqual(home.starts(1)[-1], home.program(OLD))
                os.remove(home.path("started"))

    def test_an_update_points_the_start_at_sign_in_entry_at_the_new_version_and_keeps_the_rest(self):
        home = self.home
        entry = os.path.join(".config", "autostart", "Varno.desktop")
        os.makedirs(os.path.dirname(home.path(entry)))
        another = "[Desktop Entry]\nType=Application\nName=Varno\nExec=/usr/bin/varno-desktop --tray\n"
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        installed = OLD
        # Each case updates to the other version. Desktops record "off" in the user's copy of the entry.
        for case, added, own in (("as the program writes it", "", True),
                                 ("turned off", "Hidden=true\n", True),
                                 ("turned off as GNOME records it", "X-GNOME-Autostart-enabled=false\n", True),
                                 ("another program's", "", False)):
            with self.subTest(case):
                update, installer = (NEW, ARGS.next_installer) if installed == OLD else (OLD, ARGS.installer)
                if own:
                    expected_env = dict(home.env, XDG_CONFIG_HOME=home.path("expected"))
                    subprocess.run([ARGS.autostart_probe, "Varno", home.program(update)], env=expected_env,
                                   check=True)
                    subprocess.run([ARGS.autostart_probe, "Varno", home.program(installed)], env=home.env, check=True)
                    before = home.read(entry) + added
                    expected = home.read("expected", "autostart", "Varno.desktop") + added
                else:
                    before = expected = another
                with open(home.path(entry), "w", encoding="utf-8") as out:
                    out.write(before)
                os.chmod(home.path(entry), 0o600)
                self.assertEqual(home.install(installer), (0, ""))
                installed = update
                self.assertEqual(home.read(entry), expected)
                self.assertEqual(os.stat(home.path(entry)).st_mode & 0o777, 0o600)

    def test_links_planted_where_the_installer_used_to_write_are_not_written_through(self):
        home = self.home
        subprocess.run([ARGS.autostart_probe, "Varno", home.program(OLD)], env=home.env, check=True)
        planted = [os.path.join(".local", "share", "applications", IDENTIFIER + ".desktop.tmp"),
                   os.path.join(".local", "share", "icons", "hicolor", "48x48", "apps", "." + IDENTIFIER + ".png"),
                   os.path.join(".config", "autostart", "Varno.desktop.tmp"),
                   os.path.join(".local", "lib", PACKAGE, ".lock")]
        for number, link in enumerate(planted):
            with open(home.path("victim-%d" % number), "wb") as out:
                out.write(b"kept")
            os.makedirs(os.path.dirname(home.path(link)), exist_ok=True)
            os.symlink(home.path("victim-%d" % number), home.path(link))
        self.assertEqual(home.install(ARGS.installer), (0, ""))
        for number, link in enumerate(planted):
            with self.subTest(link), open(home.path("victim-%d" % number), "rb") as victim:
                self.assertEqual(victim.read(), b"kept")
        self.assertFalse(os.path.islink(home.path(".local", "share", "applications", IDENTIFIER + ".desktop")))
        self.assertIn("\nIcon=%s\n" % IDENTIFIER, home.read(".local", "share", "applications", IDENTIFIER + ".desktop"))

    def test_passive_waits_for_the_running_program_and_then_starts_the_new_version(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        running = subprocess.Popen([home.program(OLD), "--sleep", "2"], env=home.env)
        self.addCleanup(running.wait)
        # No session bus: the notification is left out, the installation goes on.
        self.assertEqual(home.install(ARGS.next_installer, "--passive"), (0, ""))
        self.assertIsNotNone(running.poll(), "installed while the old version ran")
        self.assertEqual(home.starts(2), [home.program(OLD) + " --sleep 2", home.program(NEW)])
        self.assertEqual(home.inherited(), ["", ""], "the installer's lock outlives it in the program")

    def test_a_failed_passive_installation_starts_the_installed_version_again(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        code, err = home.install(damaged(ARGS.next_installer, home.root, "flipped"), "--passive")
        self.assertEqual(code, 1)
        self.assertIn("the installer is damaged", err)
        self.assertEqual(home.starts(1), [home.program(OLD)])
        self.assertEqual(home.inherited(), [""], "the installer's lock outlives it in the program")

    def test_run_from_memory_as_the_updater_starts_it_and_the_program_started_does_not_keep_that_memory(self):
        home = self.home
        self.assertEqual(home.install(ARGS.installer)[0], 0)
        with self.subTest("damaged: the installed version starts again"):
            code, err = home.install_from_memory(damaged(ARGS.next_installer, home.root, "flipped"), "--passive")
            self.assertEqual(code, 1)
            self.assertIn("the installer is damaged", err)
            self.assertEqual(home.starts(1), [home.program(OLD)])
            self.assertEqual(home.inherited(), [""], "the installer outlives it in the program")
        with self.subTest("whole: the new version is installed and starts"):
            self.assertEqual(home.install_from_memory(ARGS.next_installer, "--passive"), (0, ""))
            self.assertEqual(home.versions(), [NEW])
            self.assertEqual(home.starts(2), [home.program(OLD), home.program(NEW)])
            self.assertEqual(home.inherited(), ["", ""], "the installer outlives it in the program")

    def test_a_home_whose_path_holds_a_newline_is_installed_in(self):
        home = Home("a home\nacross two lines")
        self.addCleanup(home.remove)
        self.assertEqual(home.install(ARGS.installer), (0, ""))
        self.assertEqual(home.command(), home.program(OLD))

    def test_an_installer_piped_into_bash_asks_to_be_run_as_a_file(self):
        home = self.home
        with open(ARGS.installer, "rb") as installer:
            done = subprocess.run(["bash"], env=home.env, input=installer.read(), capture_output=True,
                                  timeout=TIMEOUT)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"must be run as a file", done.stderr)
        self.assertFalse(os.path.exists(home.path(".local")))

    def test_an_unknown_argument_installs_nothing(self):
        home = self.home
        code, err = home.install(ARGS.installer, "--quiet")
        self.assertEqual(code, 2)
        self.assertIn("usage:", err)
        self.assertFalse(os.path.exists(home.path(".local")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--installer", "--next-installer", "--autostart-probe"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
