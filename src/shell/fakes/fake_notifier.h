#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop_notifier.h"

namespace varno::shell::fakes {

struct ShownNotification {
  std::uint32_t id = 0;  // 1, 2, ... in the order shown
  std::string title;
  std::string body;
  std::filesystem::path icon;

  friend bool operator==(const ShownNotification&, const ShownNotification&) = default;
};

// Desktop notifications without a desktop: it records what was shown and holds the click handlers the way
// the desktop layer does. Handlers run on the thread of the test's call.
class FakeNotifier final : public DesktopNotifier {
 public:
  Result<void> show(const std::string& title, const std::string& body, const std::filesystem::path& icon,
                    NotificationClickHandler on_click) override;

  // Successful shows, in order.
  std::vector<ShownNotification> shown() const;
  // Later shows fail with kNotificationFailed (and release their handlers) until allow_shows().
  void fail_shows();
  void allow_shows();

  // The user clicks notification `id`: its handler runs once and is released. False when it holds none
  // (never shown, clicked already or closed).
  bool user_clicks(std::uint32_t id);
  // The notification goes without a click; its handler is released.
  void close(std::uint32_t id);
  // How many shown notifications still hold a click handler.
  std::size_t held_handlers() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ShownNotification> shown_;
  std::map<std::uint32_t, NotificationClickHandler> handlers_;
  bool failing_ = false;
};

}  // namespace varno::shell::fakes
