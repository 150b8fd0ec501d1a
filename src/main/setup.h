#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"
#include "updates/updates.h"

namespace varno::app {

struct SetupInputs {
  std::string_view origin_text;   // VARNO_DESKTOP_URL as built
  bool allow_local_http = false;  // debug builds
  std::filesystem::path policy_file;   // the machine policies
  std::vector<std::string> arguments;  // the process's arguments, program path included
  updates::UpdateSource update_source;  // the manifest address and release key as built
};

// The automatic update checks' clock over `clock`, which also tells when start-up is over: the loop sleeps
// before every pass, so its second sleep comes once the first pass has ended, the first check and its download
// with it when that pass made one. `after_first_pass` runs then, once.
class AfterFirstPassClock final : public updates::UpdateLoopClock {
 public:
  AfterFirstPassClock(updates::UpdateLoopClock& clock, std::function<void()> after_first_pass);

  std::chrono::steady_clock::time_point now() const override;
  shell::Task<void> sleep(std::chrono::seconds duration) override;

 private:
  updates::UpdateLoopClock& clock_;
  std::function<void()> after_first_pass_;
  int sleeps_ = 0;
};

// The set-up routine: runs once on the main thread at the first turn of the event loop; an error ends the
// start. With the main window shown, the tray and the background tasks come once it has been drawn.
shell::Result<void> setup_app(shell::Application& app, const SetupInputs& inputs);

}  // namespace varno::app
