#pragma once

#include <string>
#include <vector>

#include "preferences/settings.h"

namespace varno::preferences::testing {

// Records what the windows and the tray were asked to do, in order.
class FakePreferenceViews final : public PreferenceViews {
 public:
  std::vector<std::string> calls;

  void apply_zoom_to_windows() override { calls.push_back("apply_zoom_to_windows"); }
  void reload_settings_page() override { calls.push_back("reload_settings_page"); }
  void refresh_tray() override { calls.push_back("refresh_tray"); }
};

}  // namespace varno::preferences::testing
