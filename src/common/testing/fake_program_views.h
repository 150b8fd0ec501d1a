#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/program_views.h"

namespace varno::testing {

// Records what the windows and the tray were asked to do, in order, from any thread.
class FakeProgramViews final : public ProgramViews {
 public:
  void apply_zoom_to_windows() override { record("apply_zoom_to_windows"); }
  void reload_settings_page() override { record("reload_settings_page"); }
  void refresh_tray() override { record("refresh_tray"); }
  void show_primary_window() override { record("show_primary_window"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace varno::testing
