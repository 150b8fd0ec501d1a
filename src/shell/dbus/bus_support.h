#pragma once

// What the notification-area icon and the notifier share on GDBus. Internal to the layer.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/application.h"
#include "shell/result.h"

namespace varno::shell::dbus {

// Runs one of the program's event handlers on the main thread; the application decides what an exception
// escaping it means.
using HandlerRunner = std::function<void(const std::function<void()>& handler)>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// An owned reference of a value that is not floating.
using GVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The process's connection to the session bus (a new reference); main thread.
Result<GDBusConnection*> session_bus();

// Sends what is queued for the session bus, the answers to calls the program has taken among it, waiting at
// most `cap`: the process may end right after. Nothing without a bus.
void flush_session_bus(std::chrono::milliseconds cap);

// `text` as valid UTF-8, which every D-Bus string must be: bytes that are not become U+FFFD.
std::string utf8(std::string_view text);

// Runs `change` on the main thread: at once when called there, else posted. Fails only when the loop has
// ended.
Result<void> on_main_thread(Application& app, std::function<void()> change);

}  // namespace varno::shell::dbus
