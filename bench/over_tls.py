"""What the benchmarks need to run over TLS against the stand-in.

The trust store: the web views validate the stand-in's certificate the normal way, through the system's bundle (GnuTLS, by
way of glib-networking, reads /etc/ssl/certs/ca-certificates.crt), so a benchmark runs whole in a private mount
namespace in which a bundle of the machine's roots and the test authority is bound over that file. It is set
up once, before anything is started, so no subject's start pays for it; outside the namespace the machine's
store is untouched, and the namespace ends with the benchmark.
"""

import os
import subprocess
import sys
import tempfile

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Set in the re-executed benchmark, which is inside the namespace.
INSIDE = "VARNO_BENCH_TRUST_NAMESPACE"
# The machine's bundle is a few hundred KiB, a test authority's certificate under 1 KiB.
BUNDLE_LIMIT = 16 << 20
ROOT_LIMIT = 64 << 10


def read_capped(path, limit):
    with open(path, "rb") as source:
        text = source.read(limit + 1)
    if len(text) > limit:
        sys.exit("%s is over %d bytes" % (path, limit))
    return text


def enter_trust_namespace(tls):
    """Re-executes this benchmark in a private mount namespace (as root) and, once inside, binds a bundle of the
    machine's roots and `tls`/ca.pem over the system's bundle. Returns inside the namespace."""
    if os.environ.get(INSIDE) != "1":
        if os.geteuid() != 0:
            sys.exit("the benchmark extends the system's trust store in a private mount namespace, which needs root")
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                   dict(os.environ, **{INSIDE: "1"}))
    root = read_capped(os.path.join(tls, "ca.pem"), ROOT_LIMIT)
    if b"-----BEGIN CERTIFICATE-----" not in root:
        sys.exit("%s holds no PEM certificate" % os.path.join(tls, "ca.pem"))
    bundle = read_capped(SYSTEM_BUNDLE, BUNDLE_LIMIT)
    with tempfile.NamedTemporaryFile("wb", prefix="varno-bench-roots-", suffix=".crt", delete=False) as out:
        out.write(bundle + (b"" if bundle.endswith(b"\n") else b"\n") + root)
    try:
        os.chmod(out.name, 0o644)
        subprocess.run(["mount", "--bind", out.name, SYSTEM_BUNDLE], check=True, timeout=30)
    finally:
        # The mount keeps the file's contents; nothing is left behind.
        os.unlink(out.name)


def trust_in_nss_db(home, tls):
    """Chromium validates against its own roots and the NSS database in ~/.pki/nssdb, not the system's bundle: the
    test authority goes into that database in `home` as a trusted issuer of server certificates ("C,,"), so
    Chromium too validates the stand-in's chain, names and dates the normal way."""
    folder = os.path.join(home, ".pki", "nssdb")
    os.makedirs(folder, exist_ok=True)
    database = "sql:" + folder
    for argv in (["certutil", "-N", "-d", database, "--empty-password"],
                 ["certutil", "-A", "-d", database, "-n", "Varno Desktop test authority", "-t", "C,,",
                  "-i", os.path.join(tls, "ca.pem")]):
        subprocess.run(argv, check=True, capture_output=True, timeout=30)


def updates_folder(program):
    """What the stand-in serves as the service's updates to the bench program: the folder the build wrote beside
    it, whose manifest offers nothing newer than the program's version."""
    folder = os.path.join(os.path.dirname(os.path.abspath(program)), "updates")
    if not os.path.isfile(os.path.join(folder, "latest.json")):
        sys.exit("no update manifest in %s: --program names the bench build's varno-desktop-bench" % folder)
    return folder


def tls_seen(session):
    """Per kind of request ("stream", "page report", "update check", "other"): how many the stand-in logged, by
    the TLS version of their connection ("none" for plain HTTP)."""
    kinds = {"/api/v1/notifications/desktop-stream": "stream", "/report": "page report",
             "/desktop/updates/": "update check"}
    seen = {}
    for entry in session.service_log():
        kind = next((name for prefix, name in kinds.items() if entry["path"].startswith(prefix)), "other")
        counts = seen.setdefault(kind, {})
        version = entry.get("tls", "none")
        counts[version] = counts.get(version, 0) + 1
    return seen
