#!/usr/bin/python3
"""Benchmark: the instructions each subject's UI thread runs from the start to its window's map request.

In the world of bench/side_by_side.py (Xvfb, a private D-Bus with the test tray watcher and notification server,
the stand-in over TLS on --port, the program signed in once and every subject's profile warm), each subject
(floor, like-floor, program; see side_by_side.py) is started once more under callgrind, which writes its
counts, per thread, at every call of --until (XMapWindow); the counts end at the --call'th (the second: the
toolkit maps a top-level window's focus window when it realizes the window, and the window itself when it is
shown), and the subject is then ended. Instruction counts do not depend on the machine's load, so this can be run
while the machine is busy; a count moves by a few million instructions from one start to the next (what the
engine's other processes answered by then).

For each subject it prints the UI (first) thread's instructions to the request; by library (each object's own
instructions); the functions that main called, each with all it called (what ran before main is the loader's
work and the libraries' constructors); and, with --expand NAME, the same for the functions that a function whose
name holds NAME called. Everything goes to first-frame-profile.json in the output folder too, with the
callgrind files beside it (callgrind_annotate reads them).

    /usr/bin/python3 bench/first_frame_profile.py --program build-bench/bench/varno-desktop-bench \\
        --floor build-bench/bench/floor/varno-bench-floor --tls build-bench/test-tls [--port 28447] \\
        [--subjects floor,like-floor,program] [--until XMapWindow] [--expand NAME ...] [--top 12] \\
        [--like-floor-option=OPTION ...] [--floor-option=OPTION ...]

Runs as root (the private mount namespace of over_tls.py). The program must be built against the stand-in on
--port; no end-to-end test may use that port meanwhile.
"""

import argparse
import glob
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import side_by_side  # noqa: E402  (puts the harness on the path)
import harness  # noqa: E402
import over_tls  # noqa: E402

SUBJECTS = ("floor", "like-floor", "program")
# Starting a WebKit program under callgrind to its first window takes about 40 s on this machine, idle.
DUMP_SECONDS = 600
# A callgrind file of one thread to the map request is a few MiB.
PROFILE_LIMIT = 256 << 20
# The inclusive cost of these, when the profile has them, beside main's callees.
NOTED = ("gtk_init_check", "gtk_init", "webkit_web_view_new", "webkit_web_context_new", "gtk_header_bar_new",
         "gtk_window_set_titlebar", "gtk_css_provider_load_from_data", "gtk_icon_theme_lookup_icon",
         "gtk_widget_realize", "gtk_widget_show", "gtk_widget_show_all", "webkit_web_view_load_uri",
         "webkit_web_context_get_cookie_manager", "gtk_settings_get_default", "_dl_start", "_dl_init")


class Profile:
    """One thread's callgrind file: its total, each object's and each function's own instructions, and the
    instructions of each call from one function to another (with all it called)."""

    def __init__(self, paths):
        """`paths`: callgrind files of one thread, each the counts since the one before (the dumps' parts)."""
        self.total = 0
        self.by_object = {}
        self.by_function = {}
        self.calls = {}  # (caller, callee) -> instructions
        self.names = {}  # the file's compressed names: (kind, id) -> name
        for path in paths:
            self.names.clear()
            self.read(path)

    def name(self, kind, text):
        """A name as written ("(id) name", "(id)" once given, or the name itself)."""
        found = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not found:
            return text
        if found.group(2) is not None:
            self.names[(kind, found.group(1))] = found.group(2)
        return self.names.get((kind, found.group(1)), "?")

    def read(self, path):
        obj = function = callee = "?"
        in_call = False
        total = 0
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read(PROFILE_LIMIT)
        for line in text.splitlines():
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if in_call:
                    self.calls[(function, callee)] = self.calls.get((function, callee), 0) + cost
                    in_call = False
                else:
                    self.by_object[obj] = self.by_object.get(obj, 0) + cost
                    self.by_function[function] = self.by_function.get(function, 0) + cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                obj = self.name("ob", value)
            elif key == "cob":
                self.name("ob", value)
            elif key == "fn":
                function = self.name("fn", value)
            elif key == "cfn":
                callee = self.name("fn", value)
            elif key == "calls":
                in_call = True
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = max(total, int(line.split()[1]))
        self.total += total

    def inclusive(self, function):
        """A function's instructions with all it called (a call to itself counted once; a function on a cycle
        through others counts what the cycle repeats twice)."""
        return self.by_function.get(function, 0) + sum(
            cost for (caller, callee), cost in self.calls.items() if caller == function and callee != function)

    def callees(self, function):
        found = {}
        for (caller, callee), cost in self.calls.items():
            if caller == function and callee != function:
                found[callee] = found.get(callee, 0) + cost
        return sorted(found.items(), key=lambda kv: -kv[1])

    def functions_named(self, text):
        return [function for function in self.by_function.keys() | {callee for _, callee in self.calls}
                if text in function]


def summary(profile, top, expand):
    """The figures printed and kept: instructions in all, by object, main's callees, the noted functions."""
    main_total = profile.inclusive("main")
    found = {
        "total": profile.total,
        "by-object": dict(sorted(profile.by_object.items(), key=lambda kv: -kv[1])),
        "main": main_total,
        "before-main": profile.total - main_total,
        "main-callees": dict(profile.callees("main")),
        "noted": {name: profile.inclusive(name) for name in NOTED if profile.inclusive(name)},
        "expanded": {},
    }
    for text in expand:
        for function in profile.functions_named(text)[:3]:
            found["expanded"][function] = {"inclusive": profile.inclusive(function),
                                           "callees": dict(profile.callees(function)[:top])}
    return found


def print_summary(subject, found, top):
    mega = 1e6
    print("\n%s: %.1f M instructions of the UI thread to the map request" % (subject, found["total"] / mega))
    if not found["last-call-in-gtk-widget-map"]:
        print("  (the last call counted to was not made in mapping a widget: see --call)")
    print("  by library (own instructions):")
    for obj, cost in list(found["by-object"].items())[:top]:
        print("    %8.1f M  %s" % (cost / mega, obj))
    print("  before main (the loader, the libraries' constructors): %.1f M; main: %.1f M, of which:" %
          (found["before-main"] / mega, found["main"] / mega))
    for function, cost in list(found["main-callees"].items())[:top]:
        print("    %8.1f M  %s" % (cost / mega, function[:140]))
    if found["noted"]:
        print("  with all they called:")
        for function, cost in sorted(found["noted"].items(), key=lambda kv: -kv[1]):
            print("    %8.1f M  %s" % (cost / mega, function))
    for function, expanded in found["expanded"].items():
        print("  %s: %.1f M, of which:" % (function[:140], expanded["inclusive"] / mega))
        for callee, cost in expanded["callees"].items():
            print("    %8.1f M  %s" % (cost / mega, callee[:140]))


def profile_start(bench, subject, argv, folder, until, call):
    """One start of the subject under callgrind to the `call`th call of `until`; the UI thread's files, one per
    call, and whether the last was made in showing a widget (gtk_widget_map)."""
    tag = subject + "-callgrind"
    bench.session.step("the %s under callgrind" % subject)
    out = os.path.join(folder, subject + ".callgrind")
    for stale in glob.glob(out + "*"):
        os.remove(stale)
    valgrind = ["valgrind", "--tool=callgrind", "--separate-threads=yes", "--dump-before=" + until,
                "--callgrind-out-file=" + out]
    process = bench.start(tag, valgrind + argv, bench.program_env if subject == "program" else ())
    try:
        # Each dump is a part, numbered from 1; the UI thread is the process's first, thread 01.
        parts = ["%s.%d-01" % (out, part) for part in range(1, call + 1)]
        harness.wait_for("the %s's call %d of %s" % (subject, call, until),
                         lambda: os.path.exists(parts[-1]), DUMP_SECONDS)
        time.sleep(2)  # the other threads' files of the same dump
    finally:
        bench.end(tag, process)
    return parts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--tls", required=True,
                        help="the build's test-tls folder (its test authority and server certificate)")
    parser.add_argument("--port", type=int, default=28447)
    parser.add_argument("--subjects", default=",".join(SUBJECTS))
    parser.add_argument("--until", default="XMapWindow", help="the function whose --call'th call ends the count")
    parser.add_argument("--call", type=int, default=2, help="which call of --until ends the count")
    parser.add_argument("--expand", action="append", default=[], metavar="NAME",
                        help="also list what the functions whose name holds NAME called")
    parser.add_argument("--top", type=int, default=12, help="lines of each list")
    parser.add_argument("--floor-option", action="append", default=[], metavar="OPTION")
    parser.add_argument("--like-floor-option", action="append", default=[], metavar="OPTION")
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--output", default=os.path.join(HERE, "..", "test-output", "bench", "first-frame-profile"))
    args = parser.parse_args()
    args.subjects = set(args.subjects.split(","))
    if not args.subjects or not args.subjects <= set(SUBJECTS):
        parser.error("--subjects takes some of " + ",".join(SUBJECTS))
    args.like_floor_option = args.like_floor_option or [side_by_side.LIKE_PROGRAM]
    args.comment_every, args.chromium, args.timings_only = 15, "", True
    over_tls.enter_trust_namespace(args.tls)
    session = harness.Session(args.output)
    folder = os.path.abspath(args.output)
    files = {}

    def scenario(s):
        bench = side_by_side.Bench(s, args)
        with bench.world() as argv:
            bench.prepare(args.subjects, argv)
            for subject in SUBJECTS:
                if subject in args.subjects:
                    files[subject] = profile_start(bench, subject, argv[subject], folder, args.until, args.call)

    harness.run_scenario(session, scenario, DUMP_SECONDS * (len(args.subjects) + 1))
    if "failure" in session.evidence:
        print(session.evidence["failure"], file=sys.stderr)
        return 1
    results = {"settings": {"until": args.until, "call": args.call, "load-average": os.getloadavg(),
                            "floor-options": args.floor_option, "like-floor-options": args.like_floor_option,
                            "program-env": args.program_env},
               "subjects": {}}
    for subject in SUBJECTS:
        if subject in files:
            found = summary(Profile(files[subject]), args.top, args.expand)
            found["files"] = files[subject]
            # The map request is made in mapping the window: the last part has gtk_widget_map on its stack.
            found["last-call-in-gtk-widget-map"] = Profile(files[subject][-1:]).inclusive("gtk_widget_map") > 0
            results["subjects"][subject] = found
            print_summary(subject, found, args.top)
    with open(os.path.join(args.output, "first-frame-profile.json"), "w") as out:
        json.dump(results, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
