"""A test StatusNotifierWatcher, and a host's view of one registered item and its dbusmenu menu.

    watcher = StatusNotifierWatcher(address)
    item = watcher.wait_for_item()          # the first registration; wait_for_item(2) the second
    item.properties()["ToolTip"]            # ("", [], "Varno — Connecting notifications", "")
    item.menu()                             # [{"id", "label", "enabled", "toggle_type", "toggle_state"}, ...]
    item.click("Start at sign-in")          # a dbusmenu "clicked" event, found by the shown label
    item.activate()                         # a left click on the icon
    print(item.transcript())
    watcher.stop()
"""

from gi.repository import Gio, GLib

from peer_loop import PeerLoop, Record, connect, interface_info, name_owner, own_name, round_trip

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def shown_label(label):
    """A dbusmenu label as a menu shows it: a doubled underscore is one, a single one marks the access key."""
    shown = []
    at = 0
    while at < len(label):
        if label[at] == "_":
            if label[at + 1:at + 2] == "_":
                shown.append("_")
                at += 1
        else:
            shown.append(label[at])
        at += 1
    return "".join(shown)


class StatusNotifierWatcher:
    def __init__(self, address):
        self.registrations = Record()  # (bus name, object path) of each RegisterStatusNotifierItem
        self._loop = PeerLoop("watcher")
        self._loop.run(self._start, address)

    def _start(self, address):
        self.connection = connect(address)
        self.connection.register_object(WATCHER_PATH, interface_info(WATCHER_XML), self._method_call,
                                        self._get_property, None)
        own_name(self.connection, WATCHER_NAME)

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            # Items register a bus name (the object is then /StatusNotifierItem) or an object path of the
            # caller's connection.
            where = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (where[0] + where[1],)))
            self.registrations.append(where)
        else:
            invocation.return_value(None)

    def _get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [bus + path for bus, path in self.registrations.items()])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def wait_for_item(self, count=1):
        """The item of the count-th registration, once it came."""
        bus_name, path = self.registrations.wait_for(count, "registration %d with the watcher" % count)[-1]
        return StatusNotifierItemView(self._loop, self.connection, bus_name, path)

    def stop(self):
        if not self._loop.thread.is_alive():
            return
        """Leaves the bus: the watcher's name goes with its connection."""
        self._loop.run(self.connection.close_sync, None)
        self._loop.stop()


class StatusNotifierItemView:
    """What a host sees of one item and what it can do with it."""

    def __init__(self, loop, connection, bus_name, path):
        self.bus_name = bus_name
        self.path = path
        self.signals = Record()  # names of the item's signals, as they come
        self._connection = connection
        loop.run(self._listen, name_owner(connection, bus_name))
        round_trip(connection)  # the bus has the match rule before anything else happens

    def _listen(self, owner):
        self._connection.signal_subscribe(owner, ITEM_INTERFACE, None, self.path, None, Gio.DBusSignalFlags.NONE,
                                          lambda _c, _s, _p, _i, signal, _args: self.signals.append(signal))

    def _call(self, path, interface, method, arguments=None, reply=None):
        return self._connection.call_sync(self.bus_name, path, interface, method, arguments,
                                          GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                                          5000, None)

    # --- the item

    def properties(self):
        (values,) = self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                               GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})").unpack()
        values["IconPixmap"] = [(width, height, bytes(pixels)) for width, height, pixels in values["IconPixmap"]]
        return values

    def property(self, name):
        """One of the item's properties; cheaper than properties() for a large icon, whose pixels GLib's
        Python binding unpacks byte by byte."""
        (value,) = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)").unpack()
        return value

    def tooltip(self):
        return self.property("ToolTip")[2]

    def activate(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def secondary_activate(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, x=0, y=0):
        self._call(self.path, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    # --- its menu

    def menu_path(self):
        return self.property("Menu")

    def menu(self):
        """The top-level items, in order, with dbusmenu's defaults filled in."""
        (_revision, (_root, _properties, children)) = self._call(
            self.menu_path(), MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))").unpack()
        entries = []
        for item_id, properties, _grandchildren in children:
            entries.append({
                "id": item_id,
                "label": properties.get("label", ""),
                "enabled": properties.get("enabled", True),
                "visible": properties.get("visible", True),
                "toggle_type": properties.get("toggle-type", ""),
                "toggle_state": properties.get("toggle-state", -1),
                "type": properties.get("type", "standard"),
            })
        return entries

    def entry(self, shown):
        """The menu entry whose label shows as `shown` (ids are the menu library's own)."""
        found = [entry for entry in self.menu() if shown_label(entry["label"]) == shown]
        if len(found) != 1:
            raise LookupError("%d menu items show %r" % (len(found), shown))
        return found[0]

    def click(self, shown):
        """Clicks the item whose label shows as `shown`, as a host does."""
        item_id = self.entry(shown)["id"]
        self._call(self.menu_path(), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def transcript(self):
        """The tooltip and the menu in words, one line each."""
        lines = ["tooltip: " + self.tooltip()]
        for entry in self.menu():
            mark = ""
            if entry["toggle_type"] == "checkmark":
                mark = "[x] " if entry["toggle_state"] == 1 else "[ ] "
            state = "" if entry["enabled"] else "  (disabled)"
            lines.append("menu: " + mark + shown_label(entry["label"]) + state)
        return "\n".join(lines)
