// An update's download with its signature check, against the stand-in service over loopback TLS (any build
// with tests; the HTTP client is given the build's test authority):
//
//   build-release/bench/varno_update_bench [MIB]
//
// 1. Download: a MIB-MiB installer (default 200), its length announced, fetched by the self-updater and
//    verified, three runs: MB/s, and the process's resident memory above what it was before the run: its peak
//    during the download, and while the update is pending (the download's result held, as the program holds
//    it until the user installs it).
// 2. An endless download (no length announced): the same figures when it stops at the installer's cap.
// 3. Signature check alone: the same bytes verified in memory: MB/s.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/testing/temp_folder.h"
#include "shell/http/make_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "shell/updater/http_self_updater.h"
#include "shell/updater/minisign.h"
#include "shell/updater/tests/minisign_tool.h"
#include "updates/tests/service_process.h"

namespace {

using namespace varno;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace tool = shell::updater::testing;

// A field of /proc/self/status in KiB: VmRSS now, VmHWM the peak since the last reset.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double mb_per_s(std::size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// One download of `update`, printed as one line: its speed (when it succeeds) and the resident memory above
// the figure before it, at its peak and while its result is held.
void measure(shell::Runtime& runtime, shell::PreparedUpdater& prepared, const shell::UpdateDescription& update,
             std::size_t size, const char* what) {
  const long before = status_kib("VmRSS");
  reset_peak();
  const auto started = Clock::now();
  auto result = shell::testing::run_to_end(runtime, prepared.download(update, 180s, {}));
  const auto took = Clock::now() - started;
  const long peak = status_kib("VmHWM");
  const long held = status_kib("VmRSS");
  const std::string outcome = result ? std::to_string(static_cast<int>(mb_per_s(size, took))) + " MB/s"
                                     : "failed after " + std::to_string(std::chrono::duration<double>(took).count()) +
                                           " s (" + result.error() + ")";
  std::printf("  %s: %s; resident above the %.1f MiB before: peak %.1f MiB, %s %.1f MiB\n", what, outcome.c_str(),
              mib(before), mib(peak - before), result ? "pending" : "after", mib(held - before));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::stoul(argv[1]) : 200) << 20;
  updates::testing::clear_proxy_variables();
  varno::testing::TempFolder folder;
  const auto served = folder / "served";
  std::filesystem::create_directory(served);
  const auto key = tool::make_minisign_key(folder.path(), "bench");
  {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    varno::testing::write_file(served / "installer", bytes);
  }
  const auto signature = tool::minisign_sign(key, served / "installer", "version:0.4.3");
  const std::string tls = VARNO_TEST_TLS_DIR;
  updates::testing::StandInService service(tls + "/server.pem", tls + "/server.key", served, folder / "log");

  shell::Runtime runtime(2, 1);
  const std::unique_ptr<shell::HttpClient> client = shell::make_http_client(tool::read_bytes(tls + "/ca.pem"));
  // Set member by member: g++ 12 at -O3 takes parts of a designated initialiser here for uninitialised.
  shell::updater::UpdaterSetup setup;
  setup.running_version = *context::parse_semver("0.4.2");
  setup.settings.install_mode = "passive";
  setup.updates_folder = folder / "updates";
  auto updater = shell::updater::make_self_updater(*client, std::move(setup));
  auto prepared = updater->prepare({.manifest_url = service.url("/desktop/updates/latest.json"),
                                    .public_key = key.public_base64(),
                                    .timeout = 60s});
  if (!prepared) throw std::runtime_error(prepared.error());
  shell::UpdateDescription update{
      .version = "0.4.3", .url = service.url("/desktop/updates/installer"), .signature = signature};

  std::printf("download of %zu MiB over loopback TLS, its length announced, verified\n", size >> 20);
  for (int run = 1; run <= 3; ++run) measure(runtime, **prepared, update, size, ("run " + std::to_string(run)).c_str());

  std::printf("endless download, no length announced\n");
  update.url = service.url("/desktop/updates/installer?endless=1");
  for (int run = 1; run <= 2; ++run) measure(runtime, **prepared, update, 0, ("run " + std::to_string(run)).c_str());

  const auto public_key = shell::updater::read_public_key(key.public_base64());
  const std::string bytes = tool::read_bytes(served / "installer");
  for (int run = 1; run <= 3; ++run) {
    const auto started = Clock::now();
    const auto verified = shell::updater::verify_minisign(*public_key, bytes, signature, "0.4.3");
    const auto took = Clock::now() - started;
    if (!verified) throw std::runtime_error(verified.error());
    std::printf("signature check alone, run %d: %.0f MB/s\n", run, mb_per_s(size, took));
  }
}
