#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/link_opener.h"

namespace varno::shell::fakes {

// Remembers what it was asked to open; fails on request.
class FakeLinkOpener final : public LinkOpener {
 public:
  Result<void> open(std::string_view uri) override;
  Result<void> open_notification_settings() override;
  Result<void> show_in_folder(const std::filesystem::path& file) override;

  // Every later open, and opening of the notification settings, fails with `text` (and is still remembered)
  // until succeed().
  void fail_with(std::string text);
  // The same for show_in_folder.
  void fail_showing_with(std::string text);
  void succeed();
  std::vector<std::string> opened() const;
  // How often the notification settings were asked for.
  int notification_settings_opened() const;
  std::vector<std::filesystem::path> shown_in_folder() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> shown_in_folder_;
  int notification_settings_opened_ = 0;
  std::optional<std::string> failure_;
  std::optional<std::string> showing_failure_;
};

}  // namespace varno::shell::fakes
