"""What the D-Bus test peers share: a GLib main loop on a thread of their own, a connection to a given bus,
owning a name, and the waiting.

A peer's D-Bus objects and signal subscriptions are made on its loop's thread (through PeerLoop.run), so
they are served there while the test's own thread waits for whatever it likes. Debian's /usr/bin/python3
with python3-gi runs them.
"""

import threading
import time

from gi.repository import Gio, GLib

DEADLINE_SECONDS = 20


class PeerLoop:
    def __init__(self, name):
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.thread = threading.Thread(target=self._serve, name=name, daemon=True)
        self.thread.start()

    def _serve(self):
        self.context.push_thread_default()
        try:
            self.loop.run()
        finally:
            self.context.pop_thread_default()

    def run(self, work, *args):
        """Runs work(*args) on the loop's thread and returns its result (or raises what it raised)."""
        done = threading.Event()
        outcome = {}

        def once(*_):
            try:
                outcome["value"] = work(*args)
            except BaseException as error:  # handed to the caller
                outcome["error"] = error
            done.set()
            return GLib.SOURCE_REMOVE

        source = GLib.Idle()
        source.set_callback(once)
        source.attach(self.context)
        if not done.wait(DEADLINE_SECONDS):
            raise TimeoutError("the peer loop %s did not answer" % self.thread.name)
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("value")

    def stop(self):
        self.loop.quit()
        self.thread.join(DEADLINE_SECONDS)


def connect(address):
    """A connection of its own to the message bus at `address`."""
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def own_name(connection, name):
    """Takes `name` on the bus at once; fails when somebody else has it."""
    do_not_queue = 4
    (reply,) = call_bus(connection, "RequestName", GLib.Variant("(su)", (name, do_not_queue)), "(u)")
    if reply != 1:
        raise RuntimeError("could not own " + name)


def name_owner(connection, name):
    """The unique name of the connection that owns `name`."""
    return call_bus(connection, "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]


def round_trip(connection):
    """Returns once the bus has handled everything the connection sent before."""
    call_bus(connection, "GetId", None, "(s)")


def call_bus(connection, method, arguments, reply):
    return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                arguments, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1, None).unpack()


def bus_names(connection):
    return call_bus(connection, "ListNames", None, "(as)")[0]


def interface_info(xml):
    return Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]


class Record:
    """A list that one thread appends to and another waits on."""

    def __init__(self):
        self._items = []
        self._changed = threading.Condition()

    def append(self, item):
        with self._changed:
            self._items.append(item)
            self._changed.notify_all()

    def items(self):
        with self._changed:
            return list(self._items)

    def wait_for(self, count, what):
        """The first `count` items, once there are that many."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        with self._changed:
            while len(self._items) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("waited in vain for %s (have %d of %d)" % (what, len(self._items), count))
                self._changed.wait(left)
            return list(self._items[:count])


def wait_until(check, what):
    """Polls `check` until it returns something true, which is returned."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("waited in vain for " + what)
        time.sleep(0.02)
