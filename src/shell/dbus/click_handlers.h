#pragma once

// The click handlers of desktop notifications, from the Notify call that shows one until it is clicked or
// closed. A server's answer and its signals may reach us in either order. Plain logic, not thread-safe: the
// owner locks. Internal to the layer.

#include <cstdint>
#include <map>
#include <vector>

#include "shell/desktop_notifier.h"

namespace varno::shell::dbus {

class ClickHandlers {
 public:
  using Call = std::uint32_t;  // a Notify call, by its message serial
  using Id = std::uint32_t;    // a notification, by its server's id

  // A handler that came out: to run on the main thread (a click) or only to release, outside the owner's lock.
  struct Taken {
    NotificationClickHandler handler;
    bool run = false;
  };

  // A Notify call went out for a notification with this handler.
  void called(Call call, NotificationClickHandler on_click);
  // Whether the call is still waiting for its answer.
  bool waiting(Call call) const;
  // The server's id for the call: the handler then waits for the click, or comes out at once when the
  // notification was clicked or closed before its id came.
  Taken answered(Call call, Id id);
  // The call failed, or its answer is no longer waited for: the handler comes out.
  Taken abandoned(Call call);
  // A click on the notification (clicked) or its close.
  Taken settled(Id id, bool clicked);
  // The server went, and the notifications it showed with it; calls still waiting keep their handlers.
  std::vector<NotificationClickHandler> server_gone();
  // All of them, the waiting ones too.
  std::vector<NotificationClickHandler> take_all();

 private:
  Taken finish(std::map<Call, NotificationClickHandler>::iterator call);

  std::map<Call, NotificationClickHandler> calls_;
  std::map<Id, NotificationClickHandler> shown_;
  // What became of ids not known yet while calls wait for their answer (true: clicked); its server may click or
  // close a notification before its answer reaches us.
  std::map<Id, bool> settled_early_;
};

}  // namespace varno::shell::dbus
