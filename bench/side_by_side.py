#!/usr/bin/python3
"""Benchmark: the program side by side with Chromium and with a bare WebKitGTK window (the floor).

In one end-to-end harness session (Xvfb, a private D-Bus with the test tray watcher and notification server, the
stand-in service on the program's port) each subject opens the stand-in's sign-in page, "/sign-in": the page
the program's main window opens at every start, signed in or not, and one that needs no session, so the
references load the very same page. The program runs signed in (its session is made once, through the sign-in
form, before the first repetition), so its notification stream is open meanwhile. For each subject and
repetition it measures:

  map      seconds from the start to the MapNotify of the subject's first top-level window
  load     seconds from the start to the page's load event (the page's "sign-in-ready" report, stamped by the
           stand-in on this machine's monotonic clock)
  pss      the whole process tree's PSS in MiB (the sum of /proc/PID/smaps_rollup Pss over every process of the
           subject, web, network and GPU processes included), at the end of the idle window (shortly after a
           load the web process's heap is still being collected); it shares the libraries'
           pages with every other process that maps them, other subjects' and other builds' included
  uss      the tree's private memory in MiB (Private_Clean and Private_Dirty), which no other process changes
  rss      the first (UI, browser) process's RSS in MiB
  cpu      the whole tree's CPU time over the idle window, in % of one core, from the threads' schedstat
  wakes    the whole tree's context switches per second over the idle window (load does not change these)

and for the program also, after the same visible idle window: its window closed (hidden) with the stream
connected, and a start as from the autostart entry ("--tray" with the autostart marker: no window is ever
mapped), each with pss, cpu and wakes. The stream sends a keep-alive comment every --comment-every seconds, as
the service does. A subject's processes are those of the session it was started in and those that carry its
marker in their environment. Prints the medians, with the load average at the start of each run, and writes
every figure, each process's memory and each thread's context switches and CPU time over each idle window to
side-by-side.json in the output folder.

    /usr/bin/python3 bench/side_by_side.py --program build-bench/tests/e2e/varno-desktop-e2e \\
        --floor build-bench/bench/floor/varno-bench-floor [--port 28447] [--repetitions 3] [--idle-seconds 60] \\
        [--hidden-seconds 90] [--settle-seconds 20] [--subjects floor,chromium,program,tray] \\
        [--program-env NAME=VALUE ...]

The program must be built against the stand-in on --port; no end-to-end test may use that port meanwhile.
"""

import argparse
import ctypes
import json
import os
import select
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dbus_peers"))

import delivery_e2e  # noqa: E402
import harness  # noqa: E402

MARKER = "VARNO_BENCH_SUBJECT"
PAGE = "sign-in"


class MapWatch:
    """Every top-level window mapped on the display, with the moment it was seen, from a connection of its own."""

    def __init__(self, display):
        self.maps = []
        self.x = harness.Display(display)
        self.x.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.fd = self.x.x.XConnectionNumber(self.x.connection)
        self.x.x.XSelectInput(self.x.connection, self.x.root, harness.Display.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.x.XSync(self.x.connection, 0)
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        event = harness.Display.Event()
        while self.running:
            select.select([self.fd], [], [], 0.2)
            while self.x.x.XPending(self.x.connection):
                self.x.x.XNextEvent(self.x.connection, ctypes.byref(event))
                if event.type == harness.Display.MAP_NOTIFY and not event.map.override_redirect:
                    self.maps.append((time.monotonic(), event.map.window))

    def first_after(self, moment):
        return next((at for at, _ in list(self.maps) if at > moment), None)

    def stop(self):
        self.running = False
        self.thread.join()
        self.x.close()


def subject_pids(tag, leader):
    """The subject's processes, the first started first: those of the session its leader began (the harness
    starts each subject in a session of its own; Chromium's zygotes replace their children's environment) and
    those whose environment carries its marker (a process that began a session of its own)."""
    marker = ("%s=%s" % (MARKER, tag)).encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            session, started = int(fields[3]), int(fields[19])
            if session != leader:
                with open("/proc/%s/environ" % pid, "rb") as environ:
                    if marker not in environ.read().split(b"\0"):
                        continue
            found.append((started, int(pid)))
        except OSError:
            pass
    return [pid for _, pid in sorted(found)]


def read_fields(path, names):
    values = {}
    try:
        with open(path) as source:
            for line in source:
                name, _, rest = line.partition(":")
                if name in names:
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values


def pss_mib(pids):
    return sum(read_fields("/proc/%d/smaps_rollup" % pid, ("Pss",)).get("Pss", 0) for pid in pids) / 1024


def uss_mib(pids):
    return sum(sum(read_fields("/proc/%d/smaps_rollup" % pid, ("Private_Clean", "Private_Dirty")).values())
               for pid in pids) / 1024


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def rss_mib(pid):
    return read_fields("/proc/%d/status" % pid, ("VmRSS",)).get("VmRSS", 0) / 1024


def threads(pids):
    """Per thread ((pid, tid) -> (process name, thread name, CPU ns, context switches))."""
    found = {}
    for pid in pids:
        process = process_name(pid)
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "comm") as comm, open(base + "schedstat") as schedstat:
                    name, ns = comm.read().strip(), int(schedstat.read().split()[0])
            except OSError:
                continue
            switches = read_fields(base + "status", ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
            found[(pid, int(tid))] = (process, name, ns, sum(switches.values()))
    return found


def idle(pids, seconds):
    """CPU (% of one core), context switches per second and the per-thread switches of a process tree (pids():
    its processes) over `seconds` of nothing happening."""
    before = threads(pids())
    time.sleep(seconds)
    after = threads(pids())
    cpu = switches = 0
    per_thread = {}
    for key, (process, name, ns, count) in after.items():
        _, _, ns_before, count_before = before.get(key, (None, None, 0, 0))
        cpu += ns - ns_before
        switches += count - count_before
        if count != count_before:
            label = "%s %d/%s %d" % (process, key[0], name, key[1])
            per_thread[label] = {"switches": count - count_before, "cpu-ms": (ns - ns_before) / 1e6}
    return {"cpu": 100 * cpu / 1e9 / seconds, "wakes": switches / seconds,
            "threads": dict(sorted(per_thread.items(), key=lambda kv: -kv[1]["switches"]))}


def figures(run):
    """A run without its per-thread and per-process details."""
    return {key: value for key, value in run.items() if not isinstance(value, dict)}


class Bench:
    def __init__(self, session, args):
        self.session = session
        self.args = args
        self.watch = MapWatch(session.env["DISPLAY"])
        self.runs = []
        self.leaders = {}
        self.program_env = dict(setting.split("=", 1) for setting in args.program_env)
        self.data_folder = os.path.join(session.data_home(), harness.IDENTIFIER)

    def start(self, tag, argv, env=()):
        saved = self.session.env
        self.session.env = dict(saved, **dict(env), **{MARKER: tag})
        try:
            process = self.session.start(tag, argv)
        finally:
            self.session.env = saved
        self.leaders[tag] = process.pid
        return process

    def pids(self, tag):
        return subject_pids(tag, self.leaders[tag])

    def end(self, tag, process):
        self.session.stop(process)
        for pid in self.pids(tag):  # those that left the group
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def footprint(self, tag, run):
        pids = self.pids(tag)
        run["processes"] = len(pids)
        run["per-process"] = {"%s %d" % (process_name(pid), pid): {"pss": pss_mib([pid]), "uss": uss_mib([pid])}
                              for pid in pids}
        run["pss"] = pss_mib(pids)
        run["uss"] = uss_mib(pids)
        run["rss"] = rss_mib(pids[0])

    def loads(self):
        return [entry["at"] for entry in self.session.service_log() if entry["path"].startswith("/report?check=sign-in-ready")]

    def visible_run(self, subject, argv, repetition, then=None, env=()):
        tag = "%s-%d" % (subject, repetition)
        self.session.step("the %s, repetition %d" % (subject, repetition))
        run = {"subject": subject, "repetition": repetition, "load-average": os.getloadavg()}
        loads_before = len(self.loads())
        started = time.monotonic()
        process = self.start(tag, argv, env)
        try:
            mapped = harness.wait_for("the window of " + tag, lambda: self.watch.first_after(started))
            loaded = harness.wait_for("the page in " + tag, lambda: (self.loads()[loads_before:] or [None])[0])
            run["map"] = mapped - started
            run["load"] = loaded - started
            time.sleep(self.args.settle_seconds)
            run.update(idle(lambda: self.pids(tag), self.args.idle_seconds))
            self.footprint(tag, run)
            if then:
                then(run)
        finally:
            self.end(tag, process)
        self.runs.append(run)
        print(json.dumps(figures(run)), flush=True)

    def hidden_after_visible(self, run):
        """The program's window closed, its stream connected."""
        main = self.session.visible_windows(harness.MAIN_TITLE)[0]
        self.session.display.request_close(main)
        harness.wait_for("the main window to go", lambda: not self.session.visible_windows(harness.MAIN_TITLE))
        harness.wait_for("an open stream", lambda: self.service.control("state")["open"])
        time.sleep(self.args.settle_seconds)
        tag = "program-%d" % run["repetition"]
        hidden = idle(lambda: self.pids(tag), self.args.hidden_seconds)
        run["hidden-pss"] = pss_mib(self.pids(tag))
        run["hidden-uss"] = uss_mib(self.pids(tag))
        run["hidden-cpu"], run["hidden-wakes"], run["hidden-threads"] = hidden["cpu"], hidden["wakes"], hidden["threads"]

    def tray_run(self, repetition):
        """A start as from the autostart entry: hidden from the start, stream connected."""
        tag = "program-tray-%d" % repetition
        self.session.step("the program started hidden, repetition %d" % repetition)
        run = {"subject": "program --tray", "repetition": repetition, "load-average": os.getloadavg()}
        opened = self.service.control("state")["opened"]
        started = time.monotonic()
        process = self.start(tag, [self.args.program, "--tray"], self.program_env)
        try:
            self.service.wait_until_open(opened)
            time.sleep(self.args.settle_seconds)
            run.update(idle(lambda: self.pids(tag), self.args.hidden_seconds))
            run["mapped"] = self.watch.first_after(started) is not None
            self.footprint(tag, run)
        finally:
            self.end(tag, process)
        self.runs.append(run)
        print(json.dumps(figures(run)), flush=True)

    def sign_in_once(self):
        """Signs the program in through the form, finishes its setup for the account and marks start at sign-in
        as configured, so later starts connect at once and "--tray" starts hidden."""
        self.session.step("signing the program in")
        process = self.start("program-sign-in", [self.args.program])
        main = self.session.window_id(harness.MAIN_TITLE)
        delivery_e2e.sign_in(self.session, main)
        self.service.wait_until_open(0)
        self.end("program-sign-in", process)
        with open(os.path.join(self.data_folder, "onboarding.json"), "w") as out:
            out.write('{"completed":["%s"]}' % delivery_e2e.AUDIENCE)
        with open(os.path.join(self.data_folder, "autostart-configured"), "w") as out:
            out.write("1")

    def measure(self):
        from notifications import NotificationServer
        from status_notifier import StatusNotifierWatcher

        args = self.args
        origin = self.session.start_stand_in(os.path.join(HERE, "..", "tests", "service", "stand_in.py"), args.port)
        self.service = delivery_e2e.Service(origin)
        self.service.control("comments?every=%g" % args.comment_every)
        address = self.session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher, server = StatusNotifierWatcher(address), NotificationServer(address)
        try:
            self.sign_in_once()
            page = origin + PAGE
            for repetition in range(args.repetitions):
                profile = self.session.path("chromium-%d" % repetition)
                chromium = [args.chromium, "--app=" + page, "--user-data-dir=" + profile, "--no-first-run",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--window-size=1280,850"] + (["--no-sandbox"] if os.geteuid() == 0 else [])
                if "floor" in args.subjects:
                    self.visible_run("floor", [args.floor, page], repetition)
                if "chromium" in args.subjects:
                    self.visible_run("chromium", chromium, repetition)
                if "program" in args.subjects:
                    self.visible_run("program", [args.program], repetition, then=self.hidden_after_visible,
                                     env=self.program_env)
                if "tray" in args.subjects:
                    self.tray_run(repetition)
        finally:
            harness.stop_peers(server, watcher)
            self.watch.stop()


def medians(runs):
    table = {}
    for run in runs:
        row = table.setdefault(run["subject"], {})
        for key, value in run.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool) and key != "repetition":
                row.setdefault(key, []).append(value)
        row.setdefault("load-average", []).append(run["load-average"][0])
    return {subject: {key: statistics.median(values) for key, values in row.items()} for subject, row in table.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--port", type=int, default=28447)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--hidden-seconds", type=float, default=90)
    parser.add_argument("--settle-seconds", type=float, default=20)
    parser.add_argument("--comment-every", type=float, default=15)
    parser.add_argument("--subjects", default="floor,chromium,program,tray",
                        help="which runs to make, of floor, chromium, program (visible, then hidden) and tray")
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program's runs only, to see what an engine setting costs")
    parser.add_argument("--output", default=os.path.join(HERE, "..", "test-output", "bench", "side-by-side"))
    args = parser.parse_args()
    args.subjects = set(args.subjects.split(","))
    session = harness.Session(args.output)
    bench = None

    def scenario(s):
        nonlocal bench
        bench = Bench(s, args)
        bench.measure()

    per_run = 120 + 3 * args.settle_seconds + 2 * args.idle_seconds + 3 * args.hidden_seconds
    harness.run_scenario(session, scenario, int(300 + args.repetitions * per_run))
    runs = bench.runs if bench else []
    with open(os.path.join(args.output, "side-by-side.json"), "w") as out:
        json.dump({"runs": runs, "medians": medians(runs), "evidence": session.evidence}, out, indent=1)
    if "failure" in session.evidence:
        print(session.evidence["failure"], file=sys.stderr)
        return 1
    print("\nmedians of %d repetitions (load average: the 1-minute figure at each run's start)" % args.repetitions)
    columns = ["load-average", "map", "load", "pss", "uss", "rss", "cpu", "wakes", "hidden-pss", "hidden-uss",
               "hidden-cpu", "hidden-wakes"]
    print("%-15s" % "" + "".join("%12s" % c for c in columns))
    for subject, row in medians(runs).items():
        print("%-15s" % subject + "".join("%12s" % ("%.3f" % row[c] if c in row else "-") for c in columns))
    return 0


if __name__ == "__main__":
    sys.exit(main())
