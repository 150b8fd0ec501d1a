"""A private session bus for a test: a dbus-daemon that listens in a folder of the test's own, ends with the
test, and dies with it when the test is killed.

    bus = PrivateSessionBus(folder, log_file)
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    bus.stop()
"""

import ctypes
import os
import signal
import subprocess
import time


CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def die_with_parent():
    """For preexec_fn: the child is killed when the process that started it dies, whatever killed it."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def read_line(fd, what, seconds=20):
    """The first line a child writes to the pipe `fd`, within `seconds`; the pipe is closed after."""
    data = b""
    deadline = time.monotonic() + seconds
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise RuntimeError("no answer from " + what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(what + " ended before it answered")
        data += chunk
    os.close(fd)
    return data.decode().strip()


def end_process(process):
    """Ends a process started in a session of its own, with everything it started."""
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


class PrivateSessionBus:
    def __init__(self, folder, log):
        config = os.path.join(folder, "session.conf")
        with open(config, "w") as out:
            out.write(CONFIG % folder)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_end],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,), start_new_session=True,
            preexec_fn=die_with_parent)
        os.close(write_end)
        self.address = read_line(read_end, "dbus-daemon")

    def stop(self):
        end_process(self.process)
