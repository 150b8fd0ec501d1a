"""A test stand-in for the desktop's proxy autoconfiguration helper (org.gtk.GLib.PACRunner), which GLib's
GNOME proxy resolver asks in the "auto" mode: every Lookup gets the same list of proxy URIs, as a proxy script
ending in "; DIRECT" gives it.

    runner = PacRunner(address, ["http://127.0.0.1:9", "direct://"])
    runner.lookups.items()   # [(pac_url, url), ...] in the order asked
    runner.stop()
"""

from gi.repository import GLib

from peer_loop import PeerLoop, Record, connect, interface_info, own_name

NAME = "org.gtk.GLib.PACRunner"
PATH = "/org/gtk/GLib/PACRunner"

RUNNER_XML = """<node><interface name="org.gtk.GLib.PACRunner">
  <method name="Lookup">
    <arg name="pac_url" type="s" direction="in"/>
    <arg name="lookup_url" type="s" direction="in"/>
    <arg name="proxies" type="as" direction="out"/>
  </method>
</interface></node>"""


class PacRunner:
    def __init__(self, address, answer):
        self.lookups = Record()
        self._answer = list(answer)
        self._loop = PeerLoop("pac-runner")
        self._loop.run(self._start, address)

    def _start(self, address):
        self.connection = connect(address)
        self.connection.register_object(PATH, interface_info(RUNNER_XML), self._method_call, None, None)
        own_name(self.connection, NAME)

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        pac_url, url = parameters.unpack()
        self.lookups.append((pac_url, url))
        invocation.return_value(GLib.Variant("(as)", (self._answer,)))

    def stop(self):
        if not self._loop.thread.is_alive():
            return
        self._loop.run(self.connection.close_sync, None)
        self._loop.stop()
