#!/usr/bin/python3
"""Benchmark: how long a notification takes from the service to the desktop.

Runs the bench build of the program (varno-desktop-bench) in the end-to-end harness's session against the
stand-in over TLS (its certificate signed by the build's test authority, --tls: the build's test-tls folder;
the program's web view validates it against the system's bundle, which the whole benchmark extends in a private
mount namespace, see over_tls.py), signs in on the stand-in's page, and then pushes batches of one new notification one at a time; for each, the time from
the stand-in writing the frame to the test notification server receiving the Notify call (both on the
monotonic clock of this machine; the server stamps the call as its connection reads it, and again as its
handler runs on its loop thread). Prints p50, p99 and the largest over the batches. Aim: p99 under 5 ms.
With --records N the program starts with a delivery history of N records of the last 48 hours (so entries
fall due as the run goes on), as a user of that many notifications in two days would.

    /usr/bin/python3 bench/delivery_latency.py --program build-bench/bench/varno-desktop-bench \
                     --tls build-bench/test-tls [--batches 1000] [--records 100000] [--port PORT] [--dump FILE]

The stand-in listens on the port the program was built for (28447 by default), so no end-to-end test may use
it meanwhile. It also serves the program's update check, as the service does: the manifest the build wrote
beside the program, nothing newer. The TLS version of the stream requests the stand-in saw is printed.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dbus_peers"))

import delivery_e2e  # noqa: E402
import harness  # noqa: E402
import over_tls  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def seed_history(session, records):
    """delivered.json of `records` entries recorded over the last 48 hours, before the program's start."""
    lifetime = 172800
    now = int(time.time())
    ids = {"%s:seed-%d" % (delivery_e2e.AUDIENCE, n): now - lifetime + 1 + n * lifetime // records
           for n in range(records)}
    folder = os.path.join(session.data_home(), harness.IDENTIFIER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "delivered.json"), "w") as out:
        out.write(json.dumps({"ids": dict(sorted(ids.items(), key=lambda item: item[0].encode()))},
                             separators=(",", ":")))


def measure(session, args):
    from notifications import NotificationServer
    from status_notifier import StatusNotifierWatcher

    service = delivery_e2e.Service(session.start_stand_in(
        os.path.join(HERE, "..", "tests", "service", "stand_in.py"), args.port,
        options=["--updates", over_tls.updates_folder(args.program)], tls=args.tls))
    address = session.env["DBUS_SESSION_BUS_ADDRESS"]
    watcher = StatusNotifierWatcher(address)
    server = NotificationServer(address)
    try:
        if args.records:
            seed_history(session, args.records)
        session.start("program", [args.program])
        main = session.window_id(harness.MAIN_TITLE)
        item = watcher.wait_for_item()
        delivery_e2e.sign_in(session, main)
        harness.wait_for("the connection", lambda: item.tooltip() == harness.CONNECTED)
        service.wait_until_open(0)
        batches = []
        for number in range(args.batches):
            service.push([delivery_e2e.notification(number)])
            shown = server.wait_for_notifications(number + 1)[-1]
            written = service.control("stamps")[-1]
            batches.append({"written": written, "arrived": server.arrived[shown["id"]], "handled": shown["received"]})
        session.evidence["batches"] = batches
        # The batch being pushed when the program's update check reached the stand-in (its own TLS connection
        # on the same HTTP thread as the stream).
        stamps = service.control("stamps")
        session.evidence["update-checks"] = [
            sum(1 for stamp in stamps if stamp <= entry["at"]) - 1
            for entry in session.service_log() if entry["path"].startswith("/desktop/updates/")]
        session.evidence["tls"] = over_tls.tls_seen(session)
    finally:
        server.stop()
        watcher.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tls", required=True, help="the build's test-tls folder")
    parser.add_argument("--port", type=int, default=28447)
    parser.add_argument("--batches", type=int, default=1000)
    parser.add_argument("--records", type=int, default=0)
    parser.add_argument("--dump", help="a JSON file for each batch's stamps (monotonic clock)")
    args = parser.parse_args()
    over_tls.enter_trust_namespace(args.tls)
    session = harness.Session(os.path.join(HERE, "..", "test-output", "bench", "delivery"))
    delivery_e2e.product_e2e.ARGS = args
    harness.run_scenario(session, lambda s: measure(s, args), 600 + args.batches)
    if "failure" in session.evidence:
        print(session.evidence["failure"], file=sys.stderr)
        return 1
    batches = session.evidence["batches"]
    if args.dump:
        with open(args.dump, "w") as out:
            json.dump(batches, out)
    # To the Notify call's arrival on the server's connection; before, the figure ran to the server's handler,
    # which adds the test process's hand-over to its loop thread (printed beside it, for comparison).
    latencies = [(batch["arrived"] - batch["written"]) * 1000 for batch in batches]
    handled = [(batch["handled"] - batch["written"]) * 1000 for batch in batches]
    print("records kept %d, batches %d: p50 %.2f ms, p99 %.2f ms, max %.2f ms" % (
        args.records, len(latencies), percentile(latencies, 0.5), percentile(latencies, 0.99), max(latencies)))
    print("to the server's handler: p50 %.2f ms, p99 %.2f ms, max %.2f ms" % (
        percentile(handled, 0.5), percentile(handled, 0.99), max(handled)))
    # Where the slow ones fall: at the start (the shown window's start still going on), together, or spread.
    slowest = sorted(range(len(latencies)), key=lambda number: -latencies[number])[:max(1, len(latencies) // 100)]
    print("the slowest 1 %, (batch, ms): " + ", ".join("(%d, %.2f)" % (n, latencies[n]) for n in sorted(slowest)))
    print("update checks during batch: %s" % session.evidence["update-checks"])
    print("requests the stand-in saw, by TLS version: " + json.dumps(session.evidence["tls"], sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
