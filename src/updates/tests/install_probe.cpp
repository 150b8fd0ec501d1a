// Checks for an update, downloads it and installs it, as the program does, then reports a failure with exit
// code 2 (check) or 3 (installation); a successful installation ends the process with exit code 0.
//
//   update-install-probe MANIFEST_URL PUBLIC_KEY DATA_FOLDER

#include <cstdio>

#include "common/testing/fake_program_views.h"
#include "preferences/settings.h"
#include "shell/fakes/fake_application.h"
#include "shell/http/make_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "shell/updater/http_self_updater.h"
#include "updates/tests/service_process.h"
#include "updates/updates.h"

using namespace varno;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: update-install-probe MANIFEST_URL PUBLIC_KEY DATA_FOLDER\n");
    return 1;
  }
  updates::testing::clear_proxy_variables();
  // The program's set-up has made its data folder before any update is installed.
  std::filesystem::create_directories(argv[3]);
  shell::Runtime runtime{2, 1};
  const std::shared_ptr<shell::HttpClient> client = shell::make_http_client();
  shell::fakes::FakeApplication app;
  app.state().manage(std::make_shared<preferences::Settings>(std::filesystem::path(argv[3]) / "preferences.json",
                                                             preferences::AccountsMap{}, preferences::MachinePolicies{}));
  app.state().manage(std::make_shared<updates::Updates>(
      updates::UpdateSource{.manifest_address = argv[1], .public_key = argv[2]}));
  app.state().manage<ProgramViews>(std::make_shared<testing::FakeProgramViews>());
  app.state().manage<shell::SelfUpdater>(shell::updater::make_self_updater(
      *client, {.running_version = *context::parse_semver("0.4.2"),
                .settings = {.pubkey = "", .require_signed_version = true, .install_mode = "passive"},
                .updates_folder = std::filesystem::path(argv[3]) / "updates",
                .installer_started = {},
                .end_process = shell::updater::end_process_after_install}));

  if (auto checked = shell::testing::run_to_end(runtime, updates::check_for_updates(app)); !checked) {
    std::fprintf(stderr, "check: %s\n", checked.error().c_str());
    return 2;
  }
  const auto installed = updates::install_pending_update(app);
  std::fprintf(stderr, "install: %s\n", installed ? "returned" : installed.error().c_str());
  return 3;
}
