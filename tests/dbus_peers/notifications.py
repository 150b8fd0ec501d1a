"""A test notification server (org.freedesktop.Notifications) that records every Notify call and emits
ActionInvoked and NotificationClosed when told to.

    server = NotificationServer(address)
    (first,) = server.wait_for_notifications(1)   # {"id", "app_name", "replaces_id", "app_icon", "summary",
                                                  #  "body", "actions", "hints", "expire_timeout", "sender",
                                                  #  "received": time.monotonic() at the call}
    server.arrived[first["id"]]                   # time.monotonic() as the connection read that call
    server.answered.wait_for(1, "the answer")     # the ids answered, as the answers went out
    server.invoke_action(first["id"])             # the user clicks it ("default")
    server.close(first["id"])
    server.stop()

With click_before_reply the server clicks each notification before it answers the Notify call, as a fast user
and a busy bus can make happen. GetCapabilities answers `capabilities` (None: it never answers), and each call's
sender is recorded in server.capability_calls. With answer_notify False the server records each Notify call
and never answers it, as a stalled notification daemon; with answer_after it answers each that many seconds
late, as a busy one.
"""

import time

from gi.repository import GLib

from peer_loop import PeerLoop, Record, connect, interface_info, own_name

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

SERVER_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/>
    <arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/>
    <arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/>
    <arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/>
    <arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg name="name" type="s" direction="out"/>
    <arg name="vendor" type="s" direction="out"/>
    <arg name="version" type="s" direction="out"/>
    <arg name="spec_version" type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
  <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
</interface></node>"""

CLOSED_BY_USER = 2


class NotificationServer:
    def __init__(self, address, click_before_reply=False, first_id=41, capabilities=("actions", "body"),
                 answer_notify=True, answer_after=None):
        self.notifications = Record()
        self.arrived = {}
        self.capability_calls = Record()
        self.answered = Record()
        self._capabilities = capabilities
        self._unanswered = []  # held, so that no reply goes out when they are freed
        self._click_before_reply = click_before_reply
        self._answer_notify = answer_notify
        self._answer_after = answer_after
        self._next_id = first_id
        self._loop = PeerLoop("notifications")
        self._loop.run(self._start, address)

    def _start(self, address):
        self.connection = connect(address)
        self._arrived_by_serial = {}
        self.connection.add_filter(self._filter)
        self.connection.register_object(PATH, interface_info(SERVER_XML), self._method_call, None, None)
        own_name(self.connection, NAME)

    # Stamps a Notify call as the connection reads it, on the connection's own thread: the hand-over to this
    # server's loop thread is the test process's wake-up, not the sender's latency.
    def _filter(self, connection, message, incoming):
        if incoming and message.get_member() == "Notify":
            self._arrived_by_serial[(message.get_sender(), message.get_serial())] = time.monotonic()
        return message

    def _method_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            received = time.monotonic()
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout = parameters.unpack()
            notification_id = self._next_id
            self._next_id += 1
            if self._click_before_reply:
                self.invoke_action(notification_id)
            if self._answer_notify and self._answer_after is None:
                self._answer(invocation, notification_id)
            elif self._answer_notify:
                late = GLib.timeout_source_new(int(self._answer_after * 1000))
                late.set_callback(lambda *_: self._answer(invocation, notification_id) or GLib.SOURCE_REMOVE)
                late.attach(self._loop.context)
            else:
                self._unanswered.append(invocation)
            self.arrived[notification_id] = self._arrived_by_serial.pop(
                (sender, invocation.get_message().get_serial()), None)
            self.notifications.append({
                "id": notification_id, "app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
                "summary": summary, "body": body, "actions": actions, "hints": hints,
                "expire_timeout": expire_timeout, "sender": sender, "received": received,
            })
        elif method == "CloseNotification":
            (notification_id,) = parameters.unpack()
            invocation.return_value(None)
            self.close(notification_id, reason=3)
        elif method == "GetCapabilities":
            self.capability_calls.append(sender)
            if self._capabilities is None:
                self._unanswered.append(invocation)
            else:
                invocation.return_value(GLib.Variant("(as)", (list(self._capabilities),)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("varno-test", "Varno", "1", "1.2")))

    def _answer(self, invocation, notification_id):
        invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        self.answered.append(notification_id)

    def wait_for_notifications(self, count):
        return self.notifications.wait_for(count, "%d Notify calls" % count)

    def invoke_action(self, notification_id, action="default"):
        self.connection.emit_signal(None, PATH, NAME, "ActionInvoked",
                                    GLib.Variant("(us)", (notification_id, action)))

    def close(self, notification_id, reason=CLOSED_BY_USER):
        self.connection.emit_signal(None, PATH, NAME, "NotificationClosed",
                                    GLib.Variant("(uu)", (notification_id, reason)))

    def stop(self):
        """Leaves the bus once the answers it has given are on their way, as a server that quits does: a Notify
        call answered just before is not left to the bus's NoReply."""
        if not self._loop.thread.is_alive():
            return
        self._loop.run(self._leave)
        self._loop.stop()

    def _leave(self):
        self.connection.flush_sync(None)
        self.connection.close_sync(None)
