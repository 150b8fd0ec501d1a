// An update's download with its signature check, against the stand-in service over loopback TLS (a Debug
// build with tests, which trusts the test authority):
//
//   build/bench/varno_update_bench [MIB]
//
// 1. Download: a MIB-MiB installer (default 64) fetched by the self-updater and verified, three runs: MB/s
//    and the process's peak RSS during the download above its RSS before it.
// 2. Signature check alone: the same bytes verified in memory, prehashed ("ED") and legacy ("Ed"): MB/s.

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

double mb_per_s(std::size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::stoul(argv[1]) : 64) << 20;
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
  const auto legacy_signature = tool::minisign_sign(key, served / "installer", "version:0.4.3", true);
  const std::string tls = VARNO_TEST_TLS_DIR;
  updates::testing::StandInService service(tls + "/server.pem", tls + "/server.key", served, folder / "log");

  shell::Runtime runtime(2, 1);
  const std::unique_ptr<shell::HttpClient> client = shell::make_http_client();
  auto updater = shell::updater::make_self_updater(
      *client, {.running_version = *context::parse_semver("0.4.2"),
                .settings = {.pubkey = "", .require_signed_version = true, .install_mode = "passive"}});
  auto prepared = updater->prepare({.manifest_url = service.url("/desktop/updates/latest.json"),
                                    .public_key = key.public_base64(),
                                    .timeout = 60s});
  if (!prepared) throw std::runtime_error(prepared.error());
  const shell::UpdateDescription update{
      .version = "0.4.3", .url = service.url("/desktop/updates/installer"), .signature = signature};

  std::printf("download of %zu MiB over loopback TLS, verified\n", size >> 20);
  std::string kept;
  for (int run = 0; run < 3; ++run) {
    kept.clear();
    kept.shrink_to_fit();
    const long idle = status_kib("VmRSS");
    reset_peak();
    const auto started = Clock::now();
    auto bytes = shell::testing::run_to_end(runtime, (*prepared)->download(update, 180s, {}));
    const auto took = Clock::now() - started;
    if (!bytes) throw std::runtime_error(bytes.error());
    const long peak = status_kib("VmHWM");
    std::printf("  run %d: %.0f MB/s, peak RSS %.1f MiB above the %.1f MiB before (%.2f x the installer)\n", run + 1,
                mb_per_s(size, took), (peak - idle) / 1024.0, idle / 1024.0,
                (peak - idle) * 1024.0 / static_cast<double>(size));
    kept = std::move(*bytes);
  }

  const auto public_key = shell::updater::read_public_key(key.public_base64());
  for (const auto& [form, text] : {std::pair{"prehashed (ED)", signature}, std::pair{"legacy (Ed)", legacy_signature}}) {
    for (int run = 0; run < 3; ++run) {
      const auto started = Clock::now();
      const auto verified = shell::updater::verify_minisign(*public_key, kept, text, "0.4.3");
      const auto took = Clock::now() - started;
      if (!verified) throw std::runtime_error(verified.error());
      std::printf("signature check alone, %s, run %d: %.0f MB/s\n", form, run + 1, mb_per_s(size, took));
    }
  }
}
