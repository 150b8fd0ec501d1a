#!/usr/bin/python3
"""End-to-end checks of the desktop's proxy settings: the program's own requests take the proxy its page takes.

Runs the program against the stand-in service and its update server in the harness's session, whose desktop is
GNOME with its settings in the session's own GSettings key file (the keyfile backend): manual proxies for HTTP
and HTTPS, both the recording proxy (tests/service/recording_proxy.py), and no hosts left out. Signs in on the
page and waits for the notification stream and the automatic update check: the page, the session check and the
stream must be forwarded by the proxy and the update check tunnelled through it, while the proxy variables name a
proxy that does not exist. Then runs the program again with 127.0.0.1 among the hosts left out: the same
requests reach the stand-ins while the proxy sees none. Last runs it with the desktop's proxy script (GNOME's
"auto" mode, answered by a test PAC runner on the session bus) naming a proxy that is down and then DIRECT: the
program's requests must go on to DIRECT, and the notification stream connect.

    proxy_e2e.py --program PROGRAM --port PORT --updates-port PORT --tls FOLDER --proxy RECORDING_PROXY.py
                 --service STAND_IN.py --peers DBUS_PEERS --output FOLDER

CTest runs it as the test proxy_e2e (label e2e).
"""

import os
import socket
import subprocess
import sys
import time

import delivery_e2e
import harness
from harness import MAIN_TITLE, SETUP_TITLE

RUN_SECONDS = 220  # for the whole scenario, well inside the test's own time-out
MANIFEST = "/desktop/updates/latest.json"
# The automatic update check comes with the loop's first pass after the start, 30 s, or the next, once signed in.
UPDATE_CHECK_SECONDS = 75
SESSION_CHECK = "/api/auth/get-session"
STREAM = "/api/v1/notifications/desktop-stream"

ARGS = None


def use_desktop_proxy(session, port, ignored_hosts):
    """GNOME's proxy settings in the session's key file: the proxy on `port` for HTTP and HTTPS, with
    `ignored_hosts` left out (GNOME's default would leave loopback out)."""
    folder = session.path("config", "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    hosts = ", ".join("'%s'" % host for host in ignored_hosts)
    with open(os.path.join(folder, "keyfile"), "w") as out:
        out.write("[system/proxy]\nmode='manual'\nignore-hosts=@as [%s]\n\n" % hosts)
        for kind in ("http", "https"):
            out.write("[system/proxy/%s]\nhost='127.0.0.1'\nport=%d\n\n" % (kind, port))
    session.env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})


def use_desktop_proxy_script(session):
    """GNOME's proxy settings in the session's key file: the "auto" mode, whose answers come from the desktop's
    PAC runner, with no hosts left out."""
    folder = session.path("config", "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "w") as out:
        out.write("[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:9/proxy.pac'\nignore-hosts=@as []\n")
    session.env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"})


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_recording_proxy(session):
    """The recording proxy on a free loopback port, its log "proxy.log" in the private folder; its port."""
    process = session.start("recording-proxy", ["/usr/bin/python3", ARGS.proxy, "--log", session.path("proxy.log")],
                            stdout=subprocess.PIPE)
    said = process.stdout.readline().decode().strip()
    if not said.isdigit():
        raise RuntimeError("the recording proxy did not start")
    return int(said)


def proxied_since(session, moment):
    return [entry for entry in harness.read_json_lines(session.path("proxy.log")) if entry["at"] >= moment]


def paths_since(session, log, moment):
    return [entry["path"] for entry in harness.read_json_lines(session.path(log)) if entry["at"] >= moment]


def wait_for_update_check(session, moment):
    harness.wait_for("the automatic update check", lambda: MANIFEST in paths_since(session, "updates.log", moment),
                     UPDATE_CHECK_SECONDS)


def scenario(session):
    evidence = session.evidence
    session.step("starting the proxy, the stand-ins and the program")
    port = start_recording_proxy(session)
    use_desktop_proxy(session, port, [])
    # Where the desktop has settings, the proxy variables count for nothing.
    nowhere = "http://127.0.0.1:9/"
    session.env.update({"http_proxy": nowhere, "https_proxy": nowhere, "no_proxy": "127.0.0.1"})
    service = delivery_e2e.Service(session.start_stand_in(ARGS.service, ARGS.port))
    served = session.path("served")
    os.makedirs(served)
    harness.start_update_stand_in(session, ARGS.service, ARGS.updates_port, ARGS.tls, served)
    started = time.monotonic()
    program = session.start("program", [ARGS.program])
    main = session.window_id(MAIN_TITLE)

    session.step("signing in through the proxy")
    delivery_e2e.sign_in(session, main)
    opened = service.wait_until_open(0)["opened"]
    wait_for_update_check(session, started)
    evidence["proxied"] = proxied_since(session, started)
    evidence["service-port"] = ARGS.port
    evidence["updates-port"] = ARGS.updates_port

    session.step("the program again, with loopback left out")
    session.stop(program)
    use_desktop_proxy(session, port, ["127.0.0.1"])
    again = time.monotonic()
    program = session.start("program-direct", [ARGS.program])
    # Signed in with the setup unfinished, the program opens the setup in place of the main window.
    session.window_id(SETUP_TITLE)
    opened = service.wait_until_open(opened)["opened"]
    wait_for_update_check(session, again)
    evidence["direct-proxied"] = proxied_since(session, again)
    evidence["direct-service"] = paths_since(session, "service.log", again)

    session.step("the program again, the desktop's proxy script naming a proxy that is down, then DIRECT")
    from pac_runner import PacRunner
    session.stop(program)
    dead = "127.0.0.1:%d" % closed_port()
    runner = PacRunner(session.env["DBUS_SESSION_BUS_ADDRESS"], ["http://" + dead, "direct://"])
    try:
        use_desktop_proxy_script(session)
        listed = time.monotonic()
        program = session.start("program-listed", [ARGS.program])
        session.window_id(SETUP_TITLE)
        service.wait_until_open(opened)
        evidence["listed-after"] = time.monotonic() - listed
        evidence["listed-lookups"] = [url for _, url in runner.lookups.items()]
        evidence["listed-service"] = paths_since(session, "service.log", listed)
        evidence["listed-proxied"] = proxied_since(session, listed)
    finally:
        runner.stop()


def setUpModule():
    sys.path.insert(0, ARGS.peers)
    harness.run_scenario(harness.Session(ARGS.output), scenario, RUN_SECONDS)


class ProxyEndToEnd(harness.EndToEnd):
    def forwarded(self):
        """The paths on the service that the proxy forwarded."""
        origin = "http://127.0.0.1:%d" % self.evidence["service-port"]
        return [entry["target"][len(origin):] for entry in self.evidence["proxied"]
                if entry["kind"] == "forward" and entry["target"].startswith(origin + "/")]

    def test_the_session_check_and_the_stream_take_the_desktops_proxy_as_the_page_does(self):
        # What each request is tells whose it is: the sign-in page is the web view's, the session check and the
        # notification stream the program's own (the stand-in's pages ask for neither).
        forwarded = self.forwarded()
        self.assertIn("/sign-in", forwarded)
        self.assertIn(SESSION_CHECK, forwarded)
        self.assertIn(STREAM, forwarded)

    def test_the_update_check_is_tunnelled_through_connect(self):
        tunnels = [entry["target"] for entry in self.evidence["proxied"] if entry["kind"] == "connect"]
        self.assertIn("127.0.0.1:%d" % self.evidence["updates-port"], tunnels)
        forwarded = [entry["target"] for entry in self.evidence["proxied"] if entry["kind"] == "forward"]
        self.assertEqual([target for target in forwarded if not target.startswith("http://")], [])
        self.assertEqual([target for target in forwarded if ":%d/" % self.evidence["updates-port"] in target], [])

    def test_a_proxy_script_whose_proxy_is_down_goes_on_to_direct_and_the_notifications_connect(self):
        origin = "http://127.0.0.1:%d" % self.evidence["service-port"]
        # The resolver was asked for the program's own requests, and its answer's DIRECT was taken.
        self.assertIn(origin + SESSION_CHECK, self.evidence["listed-lookups"])
        self.assertIn(origin + STREAM, self.evidence["listed-lookups"])
        self.assertIn(SESSION_CHECK, self.evidence["listed-service"])
        self.assertIn(STREAM, self.evidence["listed-service"])
        self.assertEqual(self.evidence["listed-proxied"], [])
        self.assertLess(self.evidence["listed-after"], 60)

    def test_with_the_host_left_out_everything_goes_direct(self):
        self.assertEqual(self.evidence["direct-proxied"], [])
        self.assertIn(SESSION_CHECK, self.evidence["direct-service"])
        self.assertIn(STREAM, self.evidence["direct-service"])


if __name__ == "__main__":
    harness.main(globals(), "--program", "--port", "--updates-port", "--tls", "--proxy", "--service", "--peers",
                 "--output", numbers=("--port", "--updates-port"))
