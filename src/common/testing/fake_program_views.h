#pragma once

#include <string>
#include <vector>

#include "common/program_views.h"

namespace varno::testing {

// Records what the windows and the tray were asked to do, in order.
class FakeProgramViews final : public ProgramViews {
 public:
  std::vector<std::string> calls;

  void apply_zoom_to_windows() override { calls.push_back("apply_zoom_to_windows"); }
  void reload_settings_page() override { calls.push_back("reload_settings_page"); }
  void refresh_tray() override { calls.push_back("refresh_tray"); }
  void show_primary_window() override { calls.push_back("show_primary_window"); }
};

}  // namespace varno::testing
