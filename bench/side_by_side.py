#!/usr/bin/python3
"""Benchmark: the program side by side with Chromium, a bare WebKitGTK window (the floor) and the same window with
what the program asks of its own (the like floor).

In one end-to-end harness session (Xvfb, a private D-Bus with the test tray watcher and notification server, the
stand-in service over HTTPS on the program's port) each subject opens the stand-in's sign-in page, "/sign-in":
the page the program's main window opens at every start, signed in or not, and one that needs no session, so
the references load the very same page. The program runs signed in (its session is made once, through the
sign-in form, before the first repetition), so its notification stream is open meanwhile.

The floor is bench/floor's window with nothing but --hide-on-close; the like floor the same binary with
--like-program besides (the program's header bar, title, dark theme and colours, its window's icon, sizes and
box, its web context's settings and its spell checking, each as floor.cpp says), or with the options given by
--like-floor-option. The ratios program ÷ floor and program ÷ like floor of the same repetition tell how much of
the program's cost is what it asks of the engine and the toolkit and how much is its own.

Everything goes over TLS, the stand-in's certificate signed by the build's test authority (--tls, the build's
test-tls folder). The program is the bench build (varno-desktop-bench): its HTTP client trusts the test
authority besides its compiled-in roots. The web views (floor, program) validate the certificate the normal
way, against the system's bundle: the whole benchmark runs in a private mount namespace in which that bundle
holds the test authority too (over_tls.py), set up before anything starts. Chromium does not read that bundle
(NSS, its own roots): the test authority is added to the NSS database of the session's home, where Chromium
looks for roots a user added, so it too validates the chain, names and dates the normal way. The program's
update check (30 s after each start) asks the same stand-in, which serves the manifest the build wrote beside
the program: nothing newer than the running version. How many stream requests, page reports and update checks
the stand-in saw, by TLS version, is in the JSON ("tls") and printed last.

Every subject runs warm: before the first repetition each is started once, unmeasured, and its profile is kept
for the rest of the run (the program's first start is its sign-in; Chromium gets one --user-data-dir for the
whole run; the floors' data and cache folders are the session's). A user's every start but the very first is
warm, and a cold program would have to sign in again, which is not the start being measured. The subjects run
in a rotated order, one more step each repetition. For each subject and repetition it measures:

  map          seconds from the start to the MapNotify of the subject's first top-level window
  load         seconds from the start to the page's load event (the page's "sign-in-ready" report, stamped by
               the stand-in on this machine's monotonic clock)
  unshareable  the tree's memory that no process outside it could be sharing, in MiB, at the end of the idle
               window: Private_Dirty of every mapping, plus the dirty pages its processes share only among
               themselves (Chromium's zygote forks its renderers), each page once; see unshareable_memory()
  pss          the tree's PSS in MiB (smaps_rollup), which splits a library's pages with every process on the
               machine that maps it, other subjects' and other builds' included
  rss          the first (UI, browser) process's RSS in MiB
  cpu          the tree's CPU time over the idle window, in % of one core, from each process's CPU clock (the
               time of all its threads, those that ended during the window included)
  wakes        the tree's context switches per second over the idle window, from the threads alive at its end
               (the kernel keeps no per-process count that the threads ended meanwhile add to: a lower bound)

and, for the floors and the program, after the same visible idle window, the window closed (a close request as
a window manager sends it: the program hides its window with the stream connected, the floor's
--hide-on-close does the same), the same settling and a hidden idle window: hidden-unshareable, hidden-pss,
hidden-cpu, hidden-wakes; and for the program a start as from the autostart entry ("--tray" with the autostart
marker: no window is ever mapped) with the same figures. ui-unshareable and hidden-ui-unshareable are the UI
process's own unshareable memory. The stream sends a keep-alive comment every
--comment-every seconds, as the service does. A subject's processes are those of the session it was started
in and those that carry its marker in their environment.

--load N runs N busy-loop processes at normal priority for the whole run, the same for every subject, so that a
loaded run can be made again; --timings-only measures map and load only (no settling, no idle windows), for
loaded runs: unshareable memory does not depend on the machine's load, the times do, and CPU time somewhat
(contention for cores and caches), so CPU figures are compared within one run. Prints the expected duration
first, then every run, then the medians with the 1-minute load average at each run's start, then the program's
figures over the floor's and over the like floor's of the same repetition for map, load, UI unshareable memory
and hidden CPU (the median of those ratios, with the quartiles from 4 repetitions up), and writes every figure,
the ratios, each process's memory (by mapping too), each process's CPU time and each thread's context switches and
CPU time over each idle window (with the threads that ended meanwhile) to side-by-side.json in the output folder.

    /usr/bin/python3 bench/side_by_side.py --program build-bench/bench/varno-desktop-bench \\
        --floor build-bench/bench/floor/varno-bench-floor --tls build-bench/test-tls [--port 28447] \\
        [--repetitions 3] [--idle-seconds 30] \\
        [--hidden-seconds 30] [--settle-seconds 15] [--subjects floor,like-floor,program,tray] [--load N] \\
        [--timings-only] [--program-env NAME=VALUE ...] [--floor-option=OPTION ...] \\
        [--like-floor-option=OPTION ...]

The subjects are some of floor, like-floor, chromium, program and tray; all but chromium by default.

The program must be built against the stand-in on --port; no end-to-end test may use that port meanwhile.
"""

import argparse
import contextlib
import ctypes
import json
import os
import select
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dbus_peers"))

import delivery_e2e  # noqa: E402
import harness  # noqa: E402
import over_tls  # noqa: E402

MARKER = "VARNO_BENCH_SUBJECT"
PAGE = "sign-in"
SUBJECTS = ("floor", "like-floor", "chromium", "program", "tray")
DEFAULT_SUBJECTS = ("floor", "like-floor", "program", "tray")
LIKE_PROGRAM = "--like-program"
# The program's figures over a floor's of the same repetition, and the JSON key of each.
RATIOS = (("map", "map"), ("load", "load"), ("UI unshareable", "ui-unshareable"), ("hidden CPU", "hidden-cpu"))
# What is read of /proc, each file whole up to this: Chromium's browser process has the longest smaps, a few MiB.
PROC_FILE_LIMIT = 64 << 20
# Seconds a start and an end take besides the measured windows, for the expected duration.
START_AND_END_SECONDS = 6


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
        """(when, window) of the first window mapped after the moment, or None."""
        return next(((at, window) for at, window in list(self.maps) if at > moment), None)

    def windows_after(self, moment):
        """The windows mapped after the moment, first mapped first."""
        return [window for at, window in list(self.maps) if at > moment]

    def stop(self):
        self.running = False
        self.thread.join()
        self.x.close()


def read_proc(path):
    """A /proc file's text, '' when the process is gone."""
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            return source.read(PROC_FILE_LIMIT)
    except OSError:
        return ""


def subject_pids(marked, leader):
    """The subject's processes, the first started first: those of the session its leader began (the harness
    starts each subject in a session of its own; Chromium's zygotes replace their children's environment) and
    those whose environment carries its marker `marked` (a process that began a session of its own)."""
    marker = ("%s=%s" % (MARKER, marked)).encode()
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
                    if marker not in environ.read(PROC_FILE_LIMIT).split(b"\0"):
                        continue
            found.append((started, int(pid)))
        except (OSError, IndexError, ValueError):
            pass
    return [pid for _, pid in sorted(found)]


def read_fields(path, names):
    values = {}
    for line in read_proc(path).splitlines():
        name, _, rest = line.partition(":")
        if name in names:
            values[name] = int(rest.split()[0])
    return values


MEMORY_FIELDS = ("Pss", "Pss_Dirty", "Private_Clean", "Private_Dirty", "Shared_Dirty")


def mappings(pid):
    """A process's mappings from /proc/PID/smaps: (shared, (device, inode), {field: kB}, "path permissions")."""
    found = []
    for line in read_proc("/proc/%d/smaps" % pid).splitlines():
        words = line.split()
        if not words:
            continue
        if not words[0].endswith(":"):  # a mapping's heading: range, permissions, offset, device, inode, path
            label = "%s %s" % (" ".join(words[5:]) or "[anonymous]", words[1])
            found.append((words[1].endswith("s"), (words[3], int(words[4])), dict.fromkeys(MEMORY_FIELDS, 0), label))
        elif found and words[0][:-1] in MEMORY_FIELDS:
            found[-1][2][words[0][:-1]] = int(words[1])
    return found


def mapped_outside(tree, keys):
    """Those of the (device, inode) keys that some process outside the tree maps shared."""
    found = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in tree:
            continue
        for line in read_proc("/proc/%s/maps" % pid).splitlines():
            words = line.split()
            if len(words) >= 5 and words[1].endswith("s") and (words[3], int(words[4])) in keys:
                found.add((words[3], int(words[4])))
    return found


def unshareable_memory(pids):
    """Per process (pid -> {field: MiB}) and for the whole tree: unshareable, pss, uss, private-dirty and
    shared-dirty-in-tree; per process also its unshareable kB by mapping (by-mapping-kb).

    A dirty page that several processes map is counted once, by its proportional share in each (Pss_Dirty less
    Private_Dirty is a mapping's share of its shared dirty pages). It is the tree's when no process outside the
    tree can map it: in a private mapping a shared dirty page is a copy-on-write page a fork left shared, and
    the tree holds its processes' forks (the subject was started by exec, which shares nothing); in a shared
    mapping (shared memory, memfd) it is the tree's when no process outside the tree maps the same object.
    The approximation: a shared mapping that one outside process also maps counts wholly out (the X server's
    shared-memory images with the UI process, say), even for pages the outsider does not map."""
    tree = set(pids)
    per_process = {pid: mappings(pid) for pid in pids}
    keys = {key for maps in per_process.values() for shared, key, fields, _ in maps if shared and fields["Shared_Dirty"]}
    outside = mapped_outside(tree, keys) if keys else set()

    def in_tree(shared, key, fields):
        return fields["Pss_Dirty"] - fields["Private_Dirty"] if fields["Shared_Dirty"] and not (shared and key in outside) else 0

    figures = {}
    for pid, maps in per_process.items():
        private_dirty = sum(fields["Private_Dirty"] for _, _, fields, _ in maps)
        shared_in_tree = sum(in_tree(shared, key, fields) for shared, key, fields, _ in maps)
        figures[pid] = {"unshareable": (private_dirty + shared_in_tree) / 1024,
                        "private-dirty": private_dirty / 1024,
                        "shared-dirty-in-tree": shared_in_tree / 1024,
                        "pss": sum(fields["Pss"] for _, _, fields, _ in maps) / 1024,
                        "uss": sum(fields["Private_Clean"] + fields["Private_Dirty"] for _, _, fields, _ in maps) / 1024}
    total = {name: sum(one[name] for one in figures.values())
             for name in ("unshareable", "private-dirty", "shared-dirty-in-tree", "pss", "uss")}
    # Each process's unshareable kB by mapping, path and permissions, to attribute it.
    for pid, maps in per_process.items():
        by_mapping = {}
        for shared, key, fields, label in maps:
            kb = fields["Private_Dirty"] + in_tree(shared, key, fields)
            if kb:
                by_mapping[label] = by_mapping.get(label, 0) + kb
        figures[pid]["by-mapping-kb"] = dict(sorted(by_mapping.items(), key=lambda kv: -kv[1]))
    return figures, total


def process_name(pid):
    return read_proc("/proc/%d/comm" % pid).strip() or "?"


def rss_mib(pid):
    return read_fields("/proc/%d/status" % pid, ("VmRSS",)).get("VmRSS", 0) / 1024


def process_cpu_ns(pid):
    """The CPU time of all the process's threads, those that ended included, from its process CPU clock (the
    clock /proc/PID/stat's utime and stime are rounded from, to the clock tick); None when it is gone."""
    try:
        return time.clock_gettime_ns(((~pid) << 3) | 2)  # the process's scheduler clock
    except OSError:
        return None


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
            name, schedstat = read_proc(base + "comm").strip(), read_proc(base + "schedstat").split()
            if not schedstat:
                continue
            switches = read_fields(base + "status", ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
            found[(pid, int(tid))] = (process, name, int(schedstat[0]), sum(switches.values()))
    return found


def idle(pids, seconds):
    """CPU (% of one core), context switches per second and the per-thread figures of a process tree (pids():
    its processes) over `seconds` of nothing happening."""
    before_pids = pids()
    before_cpu = {pid: process_cpu_ns(pid) for pid in before_pids}
    before = threads(before_pids)
    time.sleep(seconds)
    after_pids = pids()
    after_cpu = {pid: process_cpu_ns(pid) for pid in after_pids}
    after = threads(after_pids)
    cpu_by_process = {"%s %d" % (process_name(pid), pid): ns - (before_cpu.get(pid) or 0)
                      for pid, ns in after_cpu.items() if ns is not None}
    cpu = sum(cpu_by_process.values())
    switches = threads_cpu = 0
    per_thread = {}
    for key, (process, name, ns, count) in after.items():
        _, _, ns_before, count_before = before.get(key, (None, None, 0, 0))
        threads_cpu += ns - ns_before
        switches += count - count_before
        if count != count_before:
            label = "%s %d/%s %d" % (process, key[0], name, key[1])
            per_thread[label] = {"switches": count - count_before, "cpu-ms": (ns - ns_before) / 1e6}
    return {"cpu": 100 * cpu / 1e9 / seconds, "wakes": switches / seconds,
            # What summing the threads alive at the end gives, for comparison: it misses those that ended.
            "cpu-live-threads": 100 * threads_cpu / 1e9 / seconds,
            "threads-ended": len(set(before) - set(after)),
            # The threads that ended meanwhile, with their CPU time (ms) up to the window's start.
            "threads-ended-before": {"%s %d/%s %d" % (before[key][0], key[0], before[key][1], key[1]):
                                     before[key][2] / 1e6 for key in sorted(set(before) - set(after))},
            # Each process's whole CPU time, its ended threads' included, which the threads below miss.
            "processes-cpu-ms": {label: ns / 1e6 for label, ns in cpu_by_process.items()},
            "threads": dict(sorted(per_thread.items(), key=lambda kv: -kv[1]["switches"]))}


def figures(run):
    """A run without its per-thread and per-process details."""
    return {key: value for key, value in run.items() if not isinstance(value, dict)}


def viewable(session, window):
    return "IsViewable" in session.x("xwininfo", "-id", str(window))


class Bench:
    def __init__(self, session, args):
        self.session = session
        self.args = args
        self.watch = MapWatch(session.env["DISPLAY"])
        self.runs = []
        self.leaders = {}
        self.program_env = dict(setting.split("=", 1) for setting in args.program_env)
        self.data_folder = os.path.join(session.data_home(), harness.IDENTIFIER)
        self.tls = {}

    def marked(self, tag):
        """The marker of a subject's start: its tag and this run's private folder, as benches of other work
        trees may be running at the same time with the same tags, whose processes are not this run's to
        measure or end."""
        return "%s %s" % (self.session.tmp, tag)

    def start(self, tag, argv, env=()):
        saved = self.session.env
        self.session.env = dict(saved, **dict(env), **{MARKER: self.marked(tag)})
        try:
            process = self.session.start(tag, argv)
        finally:
            self.session.env = saved
        self.leaders[tag] = process.pid
        return process

    def pids(self, tag):
        return subject_pids(self.marked(tag), self.leaders[tag])

    def end(self, tag, process):
        self.session.stop(process)
        for pid in self.pids(tag):  # those that left the group
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def footprint(self, tag, run, prefix=""):
        pids = self.pids(tag)
        per_process, total = unshareable_memory(pids)
        run[prefix + "per-process"] = {"%s %d" % (process_name(pid), pid): one for pid, one in per_process.items()}
        for name, value in total.items():
            run[prefix + name] = value
        run[prefix + "ui-unshareable"] = per_process[pids[0]]["unshareable"]
        if not prefix:
            run["processes"] = len(pids)
            run["rss"] = rss_mib(pids[0])

    def idle_figures(self, tag, run, seconds, prefix=""):
        measured = idle(lambda: self.pids(tag), seconds)
        for name, value in measured.items():
            run[prefix + name] = value

    def loads(self):
        return [entry["at"] for entry in self.session.service_log() if entry["path"].startswith("/report?check=sign-in-ready")]

    def visible_run(self, subject, argv, repetition, hidden_then=False, env=()):
        tag = "%s-%d" % (subject, repetition)
        self.session.step("the %s, repetition %d" % (subject, repetition))
        run = {"subject": subject, "repetition": repetition, "load-average": os.getloadavg()}
        loads_before = len(self.loads())
        started = time.monotonic()
        process = self.start(tag, argv, env)
        try:
            mapped, window = harness.wait_for("the window of " + tag, lambda: self.watch.first_after(started))
            loaded = harness.wait_for("the page in " + tag, lambda: (self.loads()[loads_before:] or [None])[0])
            run["map"] = mapped - started
            run["load"] = loaded - started
            if not self.args.timings_only:
                time.sleep(self.args.settle_seconds)
                self.idle_figures(tag, run, self.args.idle_seconds)
                self.footprint(tag, run)
                if hidden_then:
                    # The window first mapped may be gone by now (replaced by another): close the one shown.
                    mapped_since = self.watch.windows_after(started)
                    shown = [one for one in mapped_since if viewable(self.session, one)]
                    run["windows-mapped"] = len(mapped_since)
                    if not shown:
                        raise RuntimeError("no window of %s is shown now of %s" % (tag, mapped_since))
                    self.hidden_after_visible(tag, shown[-1], run)
        finally:
            self.end(tag, process)
        self.runs.append(run)
        print(json.dumps(figures(run)), flush=True)

    def hidden_after_visible(self, tag, window, run):
        """The window closed as a window manager closes it: the program's stream stays connected."""
        self.session.display.request_close(window)
        harness.wait_for("the window of %s to go" % tag, lambda: not viewable(self.session, window))
        if run["subject"] == "program":
            harness.wait_for("an open stream", lambda: self.service.control("state")["open"])
        time.sleep(self.args.settle_seconds)
        self.idle_figures(tag, run, self.args.hidden_seconds, "hidden-")
        self.footprint(tag, run, "hidden-")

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
            self.idle_figures(tag, run, self.args.hidden_seconds)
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

    def warm_up(self, subject, argv):
        """One unmeasured start to the page's load, so that the measured starts find the profile made."""
        tag = subject + "-warm-up"
        self.session.step("warming up the " + subject)
        loads_before = len(self.loads())
        process = self.start(tag, argv)
        try:
            harness.wait_for("the page in " + tag, lambda: self.loads()[loads_before:])
            time.sleep(2)  # what the page's load sets off to write
        finally:
            self.end(tag, process)

    @contextlib.contextmanager
    def world(self):
        """The stand-in over TLS on --port, the tray watcher and the notification server, for the starts made
        inside; yields the subjects' command lines ({subject: argv}) for the page."""
        from notifications import NotificationServer
        from status_notifier import StatusNotifierWatcher

        args = self.args
        # A file's pages stay dirty in the page cache until written back (up to 10 minutes on this machine,
        # vm.dirty_expire_centisecs), and smaps counts a dirty page-cache page of a file mapped by one process
        # alone as that process's Private_Dirty: a binary linked just before the run would count its every
        # touched page as unshareable. Written back now, they are clean page cache, shareable as they are.
        os.sync()
        origin = self.session.start_stand_in(os.path.join(HERE, "..", "tests", "service", "stand_in.py"), args.port,
                                             options=["--updates", over_tls.updates_folder(args.program)], tls=args.tls)
        self.service = delivery_e2e.Service(origin)
        self.service.control("comments?every=%g" % args.comment_every)
        address = self.session.env["DBUS_SESSION_BUS_ADDRESS"]
        watcher = server = None
        try:
            watcher, server = StatusNotifierWatcher(address), NotificationServer(address)
            page = origin + PAGE
            yield {
                "floor": [args.floor, "--hide-on-close"] + args.floor_option + [page],
                "like-floor": [args.floor, "--hide-on-close"] + args.floor_option + args.like_floor_option + [page],
                "chromium": [args.chromium, "--app=" + page, "--user-data-dir=" + self.session.path("chromium-profile"),
                             "--no-first-run", "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--window-size=1280,850"]
                            + (["--no-sandbox"] if os.geteuid() == 0 else []),
                "program": [args.program],
            }
        finally:
            harness.stop_peers(server, watcher)
            self.watch.stop()
            self.tls = over_tls.tls_seen(self.session)

    def prepare(self, subjects, argv):
        """The program signed in and every other subject's profile made, before the first measured start."""
        if subjects & {"program", "tray"}:
            self.sign_in_once()
        for subject in ("floor", "like-floor", "chromium"):
            if subject in subjects:
                if subject == "chromium":
                    over_tls.trust_in_nss_db(self.session.env["HOME"], self.args.tls)
                self.warm_up(subject, argv[subject])

    def measure(self):
        args = self.args
        with self.world() as argv:
            self.prepare(args.subjects, argv)
            for repetition in range(args.repetitions):
                for subject in rotated(args.subjects, repetition):
                    if subject in ("floor", "like-floor", "program"):
                        self.visible_run(subject, argv[subject], repetition, hidden_then=True,
                                         env=self.program_env if subject == "program" else ())
                    elif subject == "chromium":
                        self.visible_run("chromium", argv["chromium"], repetition)
                    elif not args.timings_only:  # the tray start has no window to time
                        self.tray_run(repetition)


def rotated(subjects, repetition):
    order = [subject for subject in SUBJECTS if subject in subjects]
    shift = repetition % len(order)
    return order[shift:] + order[:shift]


def expected_seconds(args):
    """How long the whole run should take: the measured windows and each start's and end's own time."""
    if args.timings_only:
        per_repetition = START_AND_END_SECONDS * len(args.subjects - {"tray"})
    else:
        visible = args.settle_seconds + args.idle_seconds
        hidden = args.settle_seconds + args.hidden_seconds
        each = {"floor": visible + hidden, "like-floor": visible + hidden, "chromium": visible,
                "program": visible + hidden, "tray": hidden}
        per_repetition = sum(each[subject] + START_AND_END_SECONDS for subject in args.subjects)
    warm_ups = (30 * bool(args.subjects & {"program", "tray"})
                + 10 * len(args.subjects & {"floor", "like-floor", "chromium"}))
    return 10 + warm_ups + args.repetitions * per_repetition


def medians(runs):
    table = {}
    for run in runs:
        row = table.setdefault(run["subject"], {})
        for key, value in run.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool) and key != "repetition":
                row.setdefault(key, []).append(value)
        row.setdefault("load-average", []).append(run["load-average"][0])
    return {subject: {key: statistics.median(values) for key, values in row.items()} for subject, row in table.items()}


def ratios(runs):
    """For each floor run: the program's figure over that floor's of the same repetition, per figure of RATIOS,
    each pair's ratio, their median and, from 4 pairs up, their quartiles."""
    found = {}
    by_repetition = {(run["subject"], run["repetition"]): run for run in runs}
    for floor in ("floor", "like-floor"):
        per_figure = {}
        for _, key in RATIOS:
            pairs = []
            for (subject, repetition), program in sorted(by_repetition.items()):
                reference = by_repetition.get((floor, repetition))
                if subject == "program" and reference and key in program and reference.get(key):
                    pairs.append(program[key] / reference[key])
            if pairs:
                figure = {"pairs": pairs, "median": statistics.median(pairs)}
                if len(pairs) >= 4:
                    figure["quartiles"] = statistics.quantiles(pairs, n=4, method="inclusive")[::2]
                per_figure[key] = figure
        if per_figure:
            found["program/" + floor] = per_figure
    return found


def print_ratios(found):
    if not found:
        return
    print("\nthe program's figure over the floor's of the same repetition: median [quartiles] (pairs)")
    print("%-17s" % "" + "".join("%-28s" % name for name, _ in RATIOS))
    for pair, per_figure in found.items():
        cells = []
        for _, key in RATIOS:
            figure = per_figure.get(key)
            if not figure:
                cells.append("-")
            elif "quartiles" in figure:
                cells.append("%.3f [%.3f-%.3f] (%d)" % (figure["median"], *figure["quartiles"], len(figure["pairs"])))
            else:
                cells.append("%.3f (%d)" % (figure["median"], len(figure["pairs"])))
        print("%-17s" % pair.replace("program/", "over ") + "".join("%-28s" % cell for cell in cells))


def start_load(count):
    """`count` busy loops at normal priority, which end with this script."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=harness.die_with_parent) for _ in range(count)]


def stop_load(loops):
    for loop in loops:
        loop.kill()
        loop.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--tls", required=True, help="the build's test-tls folder (its test authority and server certificate)")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--port", type=int, default=28447)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--hidden-seconds", type=float, default=30)
    parser.add_argument("--settle-seconds", type=float, default=15)
    parser.add_argument("--comment-every", type=float, default=15)
    parser.add_argument("--subjects", default=",".join(DEFAULT_SUBJECTS),
                        help="which runs to make, of floor, like-floor and program (visible, then hidden), chromium "
                             "and tray")
    parser.add_argument("--load", type=int, default=0, metavar="N",
                        help="N busy-loop processes at normal priority for the whole run")
    parser.add_argument("--timings-only", action="store_true",
                        help="measure the times to the window and to the page only: no settling, no idle windows")
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program's runs only, to see what an engine setting costs")
    parser.add_argument("--floor-option", action="append", default=[], metavar="OPTION",
                        help="an option of the floor's (--floor-option=--spell-checking, say), to see what an engine "
                             "feature costs; the like floor gets it too)")
    parser.add_argument("--like-floor-option", action="append", default=[], metavar="OPTION",
                        help="the like floor's options, in place of " + LIKE_PROGRAM)
    parser.add_argument("--output", default=os.path.join(HERE, "..", "test-output", "bench", "side-by-side"))
    args = parser.parse_args()
    args.subjects = set(args.subjects.split(","))
    args.like_floor_option = args.like_floor_option or [LIKE_PROGRAM]
    if not args.subjects or not args.subjects <= set(SUBJECTS):
        parser.error("--subjects takes some of " + ",".join(SUBJECTS))
    if args.timings_only and args.subjects == {"tray"}:
        parser.error("--timings-only has no window to time in a --tray start")
    over_tls.enter_trust_namespace(args.tls)
    expected = expected_seconds(args)
    print("expected duration: about %.0f minutes" % (expected / 60), flush=True)
    settings = {"repetitions": args.repetitions, "load": args.load, "timings-only": args.timings_only,
                "idle-seconds": args.idle_seconds, "hidden-seconds": args.hidden_seconds,
                "settle-seconds": args.settle_seconds, "profiles": "warm", "cores": os.cpu_count(),
                "floor-options": args.floor_option, "like-floor-options": args.like_floor_option,
                "program-env": args.program_env}
    session = harness.Session(args.output)
    bench = None

    def scenario(s):
        nonlocal bench
        bench = Bench(s, args)
        bench.measure()

    began = time.monotonic()
    loops = start_load(args.load)
    try:
        harness.run_scenario(session, scenario, int(300 + 2 * expected))
    finally:
        stop_load(loops)
    settings["duration-seconds"] = time.monotonic() - began
    runs = bench.runs if bench else []
    tls = bench.tls if bench else {}
    with open(os.path.join(args.output, "side-by-side.json"), "w") as out:
        json.dump({"settings": settings, "runs": runs, "medians": medians(runs), "ratios": ratios(runs), "tls": tls,
                   "evidence": session.evidence}, out, indent=1)
    if "failure" in session.evidence:
        print(session.evidence["failure"], file=sys.stderr)
        return 1
    print("\nmedians of %d repetitions, --load %d%s, warm profiles, %.1f minutes (load average: the 1-minute "
          "figure at each run's start)" % (args.repetitions, args.load, ", timings only" * args.timings_only,
                                          settings["duration-seconds"] / 60))
    columns = ["load-average", "map", "load"]
    if not args.timings_only:
        columns += ["unshareable", "ui-unshareable", "pss", "rss", "cpu", "wakes", "hidden-unshareable",
                    "hidden-ui-unshareable", "hidden-pss", "hidden-cpu", "hidden-wakes"]
    widths = [max(9, len(c) + 1) for c in columns]
    print("%-15s" % "" + "".join("%*s" % (w, c) for w, c in zip(widths, columns)))
    for subject, row in medians(runs).items():
        print("%-15s" % subject + "".join("%*s" % (w, "%.3f" % row[c] if c in row else "-")
                                          for w, c in zip(widths, columns)))
    print_ratios(ratios(runs))
    print("requests the stand-in saw, by TLS version: " + json.dumps(tls, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
