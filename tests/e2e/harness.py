"""The end-to-end harness that the shell layer's and the program's end-to-end tests share.

A Session is one test run's world: a private home and private XDG folders, a virtual display (Xvfb), a
private D-Bus session bus, the stand-in service and the programs under test, each process in a process
group of its own. A test desktop entry is the default handler of http, https, mailto and ftp links and of
folders; it writes every URL it is given to a file, so a test sees what reached the system's opener. The
session looks at everything from outside: the X windows, the stand-in's request log, the opener's file and
screenshots written to the output folder. Every process it started is gone when it finishes.

A test script runs its scenario once (run_scenario) and then checks what it saw in test cases derived from
EndToEnd.
"""

import argparse
import base64
import contextlib
import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from array import array
from urllib.parse import parse_qs, urlsplit

# The private session bus and the child-process helpers are shared with the D-Bus test peers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dbus_peers"))
from private_bus import CONFIG as BUS_CONFIG, die_with_parent, read_line  # noqa: E402

# The program under test: its identifier (also its data folder's name), its windows' titles, its connected status.
IDENTIFIER = "app.tamsel.desktop"
MAIN_TITLE = "Varno"
SETUP_TITLE = "Welcome to Varno"
SETTINGS_TITLE = "Varno desktop settings"
CONNECTED = "Varno · Notifications connected"

DEADLINE_SECONDS = 45  # for any one thing to happen; each takes a fraction of that
# Typing into a field: the tries, and how long each waits for the field to read back what was typed.
TYPING_TRIES = 3
TYPED_SECONDS = 10

OPENER_SCHEMES = ("http", "https", "mailto", "ftp")
# A file URL of a folder would be opened by the first type's handler; a downloaded report by the second's.
OPENER_TYPES = ("inode/directory", "application/pdf")


def first_true(probe, seconds=DEADLINE_SECONDS):
    """The first true result of probe(), polled; None when none comes in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    return None


def wait_for(what, probe, seconds=DEADLINE_SECONDS):
    """The first true result of probe(), polled; an error when none comes in time."""
    found = first_true(probe, seconds)
    if not found:
        raise RuntimeError("timed out waiting for " + what)
    return found


def settled(what, read):
    """read()'s result once two reads half a second apart agree, a None never: a window manager may still move
    or resize a window it has just mapped."""
    last = [None]

    def same():
        now = read()
        agreed = now is not None and now == last[0]
        last[0] = now
        if not agreed:
            time.sleep(0.5)
        return now if agreed else None

    return wait_for(what, same)


class Session:
    """One test run's world; begin() starts its display and bus, finish() ends everything it started."""

    def __init__(self, output, screen="1920x1200"):
        self.output = output
        self.screen = screen  # the virtual display's width x height
        self.tmp = tempfile.mkdtemp(prefix="varno-e2e-")
        self.processes = []  # each the leader of a process group
        self.adopted = []  # ids of processes that left our process groups (started detached by a program)
        self.evidence = {}
        self.current_step = "the start of the session"
        shutil.rmtree(output, ignore_errors=True)
        os.makedirs(output)
        for folder in ("home", "config", "cache", "runtime", "share"):
            os.makedirs(self.path(folder), mode=0o700)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.path("home"),
            # Absent until a program creates it.
            "XDG_DATA_HOME": self.path("home", ".local", "share"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "XDG_DATA_DIRS": self.path("share") + ":/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
            "VARNO_E2E_RUN": self.tmp,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # Without a compositing manager, pages drawn in compositing mode are not repainted when an
            # overlapping window moves away, which spoils screenshots.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        self.install_opener()
        self.display = None

    def begin(self):
        """Starts the display and the session bus."""
        self.start_display()
        self.start_bus()
        self.display = Display(self.env["DISPLAY"])

    def step(self, name):
        """Names what the scenario does now, for the report of a failure."""
        self.current_step = name

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def data_home(self):
        return self.env["XDG_DATA_HOME"]

    # --- processes

    def start(self, name, argv, pass_fds=(), stdout=None):
        """Starts argv in a process group of its own; its output goes to <name>.log in the output folder."""
        with open(os.path.join(self.output, name + ".log"), "wb") as log:
            process = subprocess.Popen(
                argv,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=stdout or log,
                stderr=log,
                start_new_session=True,
                preexec_fn=die_with_parent,
                pass_fds=pass_fds,
            )
        self.processes.append(process)
        return process

    def run(self, name, argv):
        """Runs argv to its end in a process group of its own: (exit code, standard output, standard error)."""
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True, preexec_fn=die_with_parent)
        self.processes.append(process)
        out, err = process.communicate(timeout=DEADLINE_SECONDS)
        with open(os.path.join(self.output, name + ".log"), "wb") as log:
            log.write(out + err)
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def stop(self, process):
        """Ends a process and everything in its group, and waits until the group is empty."""
        self.signal_group(process, signal.SIGTERM)
        try:
            process.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            self.signal_group(process, signal.SIGKILL)
            process.wait(timeout=5)
        wait_for("the end of the group of " + str(process.args[0]), lambda: not self.group_alive(process))

    @staticmethod
    def signal_group(process, number):
        try:
            os.killpg(process.pid, number)
        except ProcessLookupError:
            pass

    @staticmethod
    def group_alive(process):
        try:
            os.killpg(process.pid, 0)
            return True
        except ProcessLookupError:
            return False

    @staticmethod
    def descendants(pid):
        """The processes started, directly or not, by pid, as {pid: command name}."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as stat:
                    text = stat.read()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            parent = int(text[text.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append((int(entry), name))
        found, waiting = {}, [pid]
        while waiting:
            for child, name in children.get(waiting.pop(), []):
                found[child] = name
                waiting.append(child)
        return found

    def end_all(self):
        for process in reversed(self.processes):
            if process.stdout:
                process.stdout.close()
            self.signal_group(process, signal.SIGTERM)
        deadline = time.monotonic() + 5
        for process in reversed(self.processes):
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
            self.signal_group(process, signal.SIGKILL)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass

    def leftovers(self):
        """Processes that still carry this run's marker in their environment."""
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                if self.marked(pid):
                    with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                        found.append(pid + " " + cmdline.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                pass
        return found

    def adopt(self, pid):
        """Ends the process with this id at the finish, like those the session started."""
        self.adopted.append(pid)

    def running(self, executable):
        """The ids of this run's processes whose program is the file `executable`."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.readlink("/proc/%s/exe" % pid) == executable and self.marked(pid):
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def marked(self, pid):
        """Whether the process carries this run's marker in its environment."""
        with open("/proc/%s/environ" % pid, "rb") as environ:
            return ("VARNO_E2E_RUN=" + self.tmp).encode() in environ.read().split(b"\0")

    def finish(self, keep=()):
        """Ends every process, records what is left, copies the named files to the output folder and
        removes the private folders."""
        if self.display:
            self.display.close()
        for pid in self.adopted:
            # Only while it is still ours: an ended process's id may have gone to another.
            with contextlib.suppress(OSError):
                if self.marked(pid):
                    os.kill(pid, signal.SIGKILL)
        self.end_all()
        self.evidence["leftovers"] = self.leftovers()
        for name in keep:
            if os.path.exists(self.path(name)):
                shutil.copy(self.path(name), os.path.join(self.output, name))
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the display, the bus, the stand-in and the opener

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen + "x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,))
        os.close(write_end)
        self.env["DISPLAY"] = ":" + read_line(read_end, "Xvfb", DEADLINE_SECONDS)

    def start_window_manager(self, bottom_margin=0):
        """Starts a real window manager (openbox) that keeps `bottom_margin` pixels at the bottom of the screen
        free, as a panel would; once it manages the screen, its work area (x, y, width, height)."""
        config = self.path("openbox.xml")
        with open(config, "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                      '<openbox_config xmlns="http://openbox.org/3.4/rc">\n'
                      '  <margins><top>0</top><bottom>%d</bottom><left>0</left><right>0</right></margins>\n'
                      '</openbox_config>\n' % bottom_margin)
        self.start("openbox", ["openbox", "--config-file", config])
        return wait_for("the window manager's work area", self.work_area)

    def work_area(self):
        """The work area of the screen's first desktop, (x, y, width, height), as the window manager
        publishes it; None without one."""
        said = self.x("xprop", "-root", "_NET_WORKAREA")
        if "=" not in said:
            return None
        return tuple(int(value) for value in said.split("=", 1)[1].split(",")[:4])

    def start_bus(self):
        config = self.path("session.conf")
        with open(config, "w") as out:
            out.write(BUS_CONFIG % self.path("runtime"))
        read_end, write_end = os.pipe()
        self.start("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_end],
                   pass_fds=(write_end,))
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_end, "dbus-daemon", DEADLINE_SECONDS)

    def start_stand_in(self, script, port=0, name="stand-in", log="service.log", options=(), tls=None):
        """Starts the stand-in service on 127.0.0.1 (any free port for 0) as the process `name`, its requests
        logged to `log` in the private folder, with further stand-in options; its origin with a trailing "/".
        With `tls`, the folder of the build's test authority, it serves HTTPS with that folder's server
        certificate."""
        if tls:
            options = ["--cert", os.path.join(tls, "server.pem"), "--key", os.path.join(tls, "server.key")] + list(options)
        process = self.start(name, ["/usr/bin/python3", script, "--log", self.path(log), "--port", str(port)]
                             + list(options), stdout=subprocess.PIPE)
        said = process.stdout.readline().decode().strip()
        if not said.isdigit():
            process.wait(timeout=DEADLINE_SECONDS)
            with open(os.path.join(self.output, name + ".log"), encoding="utf-8", errors="replace") as log:
                raise RuntimeError("the %s did not start: %s" % (name, log.read().strip()))
        return "%s://127.0.0.1:%s/" % ("https" if tls else "http", said)

    def service_log(self):
        return read_json_lines(self.path("service.log"))

    def service_reports(self, check):
        """The reports the stand-in's pages sent for one check, in order, each a dict of its fields."""
        found = []
        for entry in self.service_log():
            parts = urlsplit(entry["path"])
            if parts.path == "/report":
                fields = {key: values[0] for key, values in parse_qs(parts.query).items()}
                if fields.get("check") == check:
                    found.append(fields)
        return found

    def install_opener(self):
        """A desktop entry, the default handler of the opener's schemes and types, that writes each URL it
        is given to a file."""
        script = self.path("opener.sh")
        with open(script, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.path("opened.txt"))
        os.chmod(script, 0o755)
        kinds = ["x-scheme-handler/" + scheme for scheme in OPENER_SCHEMES] + list(OPENER_TYPES)
        applications = self.path("share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "varno-e2e-opener.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Varno e2e opener\nExec=%s %%u\n"
                      "MimeType=%s;\nNoDisplay=true\n" % (script, ";".join(kinds)))
        with open(self.path("config", "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            for kind in kinds:
                out.write("%s=varno-e2e-opener.desktop\n" % kind)

    def opened(self):
        """What reached the opener, in order, a line each (the desktop hands it a local file as its path, which
        may hold spaces)."""
        try:
            with open(self.path("opened.txt")) as opened:
                return opened.read().splitlines()
        except FileNotFoundError:
            return []

    # --- windows

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                              timeout=DEADLINE_SECONDS).stdout

    def visible_windows(self, title):
        return self.x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title).split()

    def windows(self, title):
        """Windows of this title, shown or not."""
        return self.x("xdotool", "search", "--name", "^%s$" % title).split()

    def window_id(self, title):
        """The visible window of this title, once there is one."""
        return wait_for("the window " + title, lambda: (self.visible_windows(title) or [None])[0])

    def focused_window(self):
        return self.x("xdotool", "getwindowfocus").strip()

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        info = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            if ":" in line:
                key, value = line.strip().split(":", 1)
                info[key.strip()] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def size_hints(self, window):
        """The window's minimum and maximum size as its program asks the window manager for them: {"minimum":
        (width, height), "maximum": ...}, each only when given."""
        hints = {}
        for line in self.x("xprop", "-id", window, "WM_NORMAL_HINTS").splitlines():
            for kind in ("minimum", "maximum"):
                prefix = "program specified %s size:" % kind
                if line.strip().startswith(prefix):
                    width, height = line.strip()[len(prefix):].split("by")
                    hints[kind] = (int(width), int(height))
        return hints

    def click(self, x, y):
        self.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def type_text(self, text, reads):
        """Types text into the focused field and waits until reads(), what the field holds, gives it back; whether
        it did. On a loaded machine a key can go missing, or reach the page after the click that follows: a field
        that does not read back the text in time is emptied and typed into again."""
        for attempt in range(TYPING_TRIES):
            if attempt:
                self.x("xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace")
            # A modifier that an earlier key combination left pressed would turn the letters into shortcuts.
            self.x("xdotool", "type", "--clearmodifiers", "--delay", "20", text)
            if first_true(lambda: reads() == text, TYPED_SECONDS):
                return True
        return False

    def page_field(self, field):
        """A reader of what the stand-in page's field of this id holds, from the changes the page reports from now
        on; None before the first."""
        seen = len(self.service_reports("typed"))

        def reads():
            changes = [change for change in self.service_reports("typed")[seen:] if change["field"] == field]
            return max(changes, key=lambda change: int(change["n"]))["value"] if changes else None
        return reads

    def press_keys(self, window, keys):
        """Focuses the window and presses a key combination on the keyboard, such as "ctrl+plus"."""
        self.x("xdotool", "windowfocus", "--sync", window)
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def screenshot(self, window, name):
        """An Image of the window, also written to the output folder as a PNG."""
        subprocess.run(["xdotool", "windowraise", window], env=self.env, timeout=DEADLINE_SECONDS)
        time.sleep(0.5)  # let the server repaint what was below
        dump = subprocess.run(["xwd", "-id", window, "-silent"], env=self.env, capture_output=True,
                              timeout=DEADLINE_SECONDS).stdout
        image = read_xwd(dump)
        write_png(os.path.join(self.output, name), image)
        return image


def read_json_lines(path):
    try:
        with open(path, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.strip()]
    except FileNotFoundError:
        return []


class Display:
    """The harness's own connection to the X server, for what the command-line tools cannot do: a close
    request as a window manager sends it, and watching which windows are mapped."""

    CLIENT_MESSAGE = 33
    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    SUBSTRUCTURE_REDIRECT_MASK = 1 << 20

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class MapEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                    ("override_redirect", ctypes.c_int)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("map", MapEvent),
                      ("pad", ctypes.c_long * 24)]

    def __init__(self, name):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(Display.Event)]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Display.Event)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.connection = x.XOpenDisplay(name.encode())
        if not self.connection:
            raise RuntimeError("cannot open the display " + name)
        self.root = x.XDefaultRootWindow(self.connection)

    def close(self):
        if self.connection:
            self.x.XCloseDisplay(self.connection)
            self.connection = None

    def request_close(self, window):
        """WM_DELETE_WINDOW, as a window manager sends it when its close button is pressed."""
        event = self.client_message(window, b"WM_PROTOCOLS", b"WM_DELETE_WINDOW")
        self.x.XSendEvent(self.connection, int(window), 0, 0, ctypes.byref(event))
        self.x.XSync(self.connection, 0)

    def maximize(self, window):
        """The request to maximize a window that a window's own button or a pager sends its window manager."""
        add, from_application = 1, 1
        event = self.client_message(window, b"_NET_WM_STATE", add, b"_NET_WM_STATE_MAXIMIZED_VERT",
                                    b"_NET_WM_STATE_MAXIMIZED_HORZ", from_application)
        self.x.XSendEvent(self.connection, self.root, 0,
                          Display.SUBSTRUCTURE_NOTIFY_MASK | Display.SUBSTRUCTURE_REDIRECT_MASK, ctypes.byref(event))
        self.x.XSync(self.connection, 0)

    def client_message(self, window, kind, *data):
        """A client message about the window of the type named `kind`, its data 32-bit numbers or the names
        of atoms."""
        event = Display.Event()
        event.client.type = Display.CLIENT_MESSAGE
        event.client.window = int(window)
        event.client.format = 32
        event.client.message_type = self.x.XInternAtom(self.connection, kind, 0)
        for at, value in enumerate(data):
            event.client.data[at] = self.x.XInternAtom(self.connection, value, 0) if isinstance(value, bytes) else value
        return event

    def watch_maps(self):
        """From now on, keeps the windows that are mapped on the screen for mapped_windows()."""
        self.drain()
        self.x.XSelectInput(self.connection, self.root, Display.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.connection, 0)

    def newly_mapped(self):
        """The windows mapped since watch_maps() or the last look, watching on."""
        self.x.XSync(self.connection, 0)
        return self.drain()

    def mapped_windows(self):
        """The windows mapped since watch_maps(), and stops watching."""
        self.x.XSync(self.connection, 0)
        mapped = self.drain()
        self.x.XSelectInput(self.connection, self.root, 0)
        self.x.XSync(self.connection, 0)
        self.drain()
        return mapped

    def drain(self):
        mapped = []
        event = Display.Event()
        while self.x.XPending(self.connection):
            self.x.XNextEvent(self.connection, ctypes.byref(event))
            if event.type == Display.MAP_NOTIFY:
                mapped.append(str(event.map.window))
        return mapped


# --- images

class Image:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels  # pixels: (r, g, b) row by row

    def bounds_of(self, colour):
        """(x, y, width, height) of the smallest rectangle holding every pixel of the colour, or None."""
        rows = [y for y in range(self.height) if colour in self.pixels[y * self.width:(y + 1) * self.width]]
        if not rows:
            return None
        columns = [x for x in range(self.width) if colour in self.pixels[x::self.width]]
        return columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1

    def colour_counts(self):
        counts = {}
        for pixel in self.pixels:
            counts[pixel] = counts.get(pixel, 0) + 1
        return counts


def read_xwd(data):
    header = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    ncolors = header[19]
    if pixmap_format != 2 or bits_per_pixel != 32 or bytes_per_line != width * 4:
        raise RuntimeError("unexpected screenshot format")
    start = header_size + 12 * ncolors
    values = array("I", data[start:start + height * bytes_per_line])
    if (byte_order == 0) != (sys.byteorder == "little"):
        values.byteswap()
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    (rm, gm, bm), (rs, gs, bs) = masks, shifts
    pixels = [((v & rm) >> rs, (v & gm) >> gs, (v & bm) >> bs) for v in values]
    return Image(width, height, pixels)


def write_png(path, image):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(image.height):
        raw.append(0)
        for r, g, b in image.pixels[y * image.width:(y + 1) * image.width]:
            raw += bytes((r, g, b))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        out.write(chunk(b"IEND", b""))


# --- updates

def publish_update(session, installer, version, key, port, query=""):
    """A folder for the update stand-in that offers the installer file as `version`, signed with the minisign
    key `key` as a release is; `query` goes on the download's address."""
    served = session.path("served")
    os.makedirs(served, exist_ok=True)
    name = os.path.basename(installer)
    shutil.copy(installer, os.path.join(served, name))
    subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(served, name), "-t", "version:" + version],
                   check=True, capture_output=True, timeout=DEADLINE_SECONDS)
    with open(os.path.join(served, name + ".minisig"), "rb") as signature:
        signed = base64.b64encode(signature.read()).decode()
    address = "https://127.0.0.1:%d/desktop/updates/%s%s" % (port, name, query)
    with open(os.path.join(served, "latest.json"), "w") as out:
        json.dump({"version": version, "notes": "", "pub_date": "2026-01-01T00:00:00Z",
                   "platforms": {"linux-x86_64": {"url": address, "signature": signed}}}, out)
    return served


def start_update_stand_in(session, script, port, tls, served):
    """The stand-in's update server over TLS (the build's test authority) on `port`, serving `served`."""
    session.start_stand_in(script, port, name="update-stand-in", log="updates.log", options=["--updates", served],
                           tls=tls)


# --- desktop entries

def desktop_entry(path):
    """The keys of a desktop entry file's [Desktop Entry] group, their string escapes undone."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    found = {}
    group = None
    with open(path, encoding="utf-8") as source:
        for line in source.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                text, at = [], 0
                while at < len(value):
                    if value[at] == "\\" and at + 1 < len(value):
                        text.append(escapes.get(value[at + 1], "\\" + value[at + 1]))
                        at += 2
                    else:
                        text.append(value[at])
                        at += 1
                found[key.strip()] = "".join(text)
    return found


def exec_argv(value):
    """The command line of an Exec value: its quoting undone, its field codes dropped."""
    argv, word, quoted, at, started = [], [], False, 0, False
    while at < len(value):
        c = value[at]
        if quoted and c == "\\" and at + 1 < len(value):
            word.append(value[at + 1])
            at += 1
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                argv.append("".join(word))
            word, started = [], False
        else:
            word.append(c)
            started = True
        at += 1
    if started:
        argv.append("".join(word))
    codes = {"%%" + code for code in "fFuUdDnNickvm"}
    return [arg.replace("%%", "%") for arg in argv if arg not in codes]


# --- the accessibility tree

def start_accessibility(session):
    """Starts the desktop's accessibility bus in the session and joins it; the Atspi module, through which
    the programs' pages are read and driven as a screen reader would."""
    address = session.env["DBUS_SESSION_BUS_ADDRESS"]
    session.start("a11y-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility bus", lambda: accessibility_bus_up(address))
    del session.env["NO_AT_BRIDGE"]
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["DISPLAY"] = session.env["DISPLAY"]
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()
    return Atspi


def accessibility_bus_up(address):
    from gi.repository import Gio, GLib
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    try:
        (owned,) = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)), GLib.VariantType("(b)"),
                                 Gio.DBusCallFlags.NONE, -1, None).unpack()
        return owned
    finally:
        bus.close_sync(None)


class Page:
    """A window's web page as its accessibility tree shows it."""

    def __init__(self, atspi, title):
        self.atspi = atspi
        self.title = title

    def frame(self):
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            for j in range(app.get_child_count() if app else 0):
                frame = app.get_child_at_index(j)
                if frame and self.is_mine(frame):
                    return frame
        return None

    def is_mine(self, frame):
        return frame.get_name() == self.title

    def nodes(self):
        found = []

        def walk(node, depth):
            if node is None or depth > 60:
                return
            found.append(node)
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)

        try:
            walk(self.frame(), 0)
        except Exception:  # the tree changes while it is read; the next look reads it again
            return []
        return found

    def texts(self):
        """Every text of the page, in tree order, each line apart."""
        texts = []
        for node in self.nodes():
            try:
                text = self.atspi.Text.get_text(node, 0, self.atspi.Text.get_character_count(node))
            except Exception:
                text = None
            if not text:
                try:
                    text = node.get_name()
                except Exception:
                    text = None
            for line in (text or "").replace("\ufffc", "\n").split("\n"):
                if line.strip():
                    texts.append(line.strip())
        return texts

    def control(self, name):
        for node in self.nodes():
            try:
                if node.get_name() == name and node.get_role_name() in ("push button", "button", "link", "entry"):
                    return node
            except Exception:
                pass
        return None

    def enabled(self, name):
        node = self.control(name)
        return node is not None and node.get_state_set().contains(self.atspi.StateType.ENABLED)

    def press(self, name):
        node = wait_for("the control " + name, lambda: self.control(name))
        node.do_action(0)

    def viewport_extents(self):
        """(x, y, width, height) on the screen of the view that shows the page's document: the window's inner
        area."""
        for node in self.nodes():
            try:
                if node.get_role_name() == "document web":
                    box = node.get_parent().get_extents(self.atspi.CoordType.SCREEN)
                    return box.x, box.y, box.width, box.height
            except Exception:
                pass
        return None

    def progress(self):
        for node in self.nodes():
            try:
                if node.get_role_name() == "progress bar":
                    return self.atspi.Value.get_current_value(node)
            except Exception:
                pass
        return None


# --- running a scenario once and checking what it saw

def run_scenario(session, scenario, seconds, keep=()):
    """Begins the session, runs scenario(session) under one deadline and finishes the session whatever
    happened; a failure is kept as the evidence "failure", which the checks of EndToEnd see."""
    def out_of_time(*_):
        raise TimeoutError("the scenario took longer than %d s" % seconds)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(seconds)
    try:
        session.begin()
        scenario(session)
    except Exception as failure:
        session.evidence["failure"] = "during %s: %s: %s" % (session.current_step, type(failure).__name__, failure)
    finally:
        signal.alarm(0)
        session.finish(keep)
    EndToEnd.evidence = session.evidence


class EndToEnd(unittest.TestCase):
    """Checks of one scenario's evidence; every check fails when the scenario did not complete, but the
    check that nothing was left behind."""

    evidence = {}

    def setUp(self):
        if "failure" in self.evidence and self._testMethodName != "test_no_process_is_left_behind":
            self.fail("the scenario did not complete: " + self.evidence["failure"])

    def test_no_process_is_left_behind(self):
        self.assertEqual(self.evidence["leftovers"], [])


def stop_peers(*peers):
    """Stops the D-Bus test peers that a scenario started (None where it did not get that far)."""
    for peer in peers:
        if peer:
            peer.stop()


def main(script_globals, *options, numbers=()):
    """Reads the calling script's options (all required; those in `numbers` are integers) into its ARGS, then runs
    its test cases with the rest of the command line as unittest's own arguments."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True, type=int if option in numbers else str)
    script_globals["ARGS"], rest = parser.parse_known_args()
    run_tests(rest)


def run_tests(rest):
    """Runs the calling script's test cases; rest: unittest's own arguments."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so ctest's stop still ends every child
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
