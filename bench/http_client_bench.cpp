// The HTTP client over loopback against the test peer (a Debug build with tests, which trusts the test
// authority):
//
//   build/bench/varno_http_bench [IDLE_SECONDS]
//
// 1. Throughput: a 64 MiB body read piece by piece, over TLS and over plain HTTP, three runs each.
// 2. Idle: one stream open for IDLE_SECONDS (default 60) with nothing arriving; the process's CPU time and
//    the wake-ups (context switches) of the client's transfer thread meanwhile. Its idle limit is longer
//    than the wait, so that timer never fires.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/http/make_http_client.h"
#include "shell/http/tests/test_peer.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace {

using namespace varno::shell;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBody = std::size_t{64} << 20;

Task<std::size_t> read_all(HttpClient& client, std::string url) {
  HttpRequest request{.url = std::move(url), .total_timeout = 120s};
  auto stream = co_await client.open(std::move(request));
  if (!stream) throw std::runtime_error(stream.error());
  std::size_t total = 0;
  for (;;) {
    auto piece = co_await (*stream)->next_piece();
    if (!piece) throw std::runtime_error(piece.error());
    if (!*piece) co_return total;
    total += (*piece)->size();
  }
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Voluntary plus involuntary context switches of the thread named `name`.
long switches_of(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream status(task.path() / "status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    return total;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::stoi(argv[1]) : 60;
  testing::clear_proxy_variables();
  Runtime runtime(2, 1);
  auto client = make_http_client();

  for (auto kind : {testing::TestPeer::Kind::https, testing::TestPeer::Kind::http}) {
    testing::TestPeer peer(kind);
    const std::string url = peer.url("/bytes/" + std::to_string(kBody));
    for (int run = 0; run < 3; ++run) {
      const auto started = Clock::now();
      const std::size_t got = testing::run_to_end(runtime, read_all(*client, url));
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::printf("%s 64 MiB piece by piece: %.0f MB/s (%.3f s, %zu bytes)\n",
                  kind == testing::TestPeer::Kind::https ? "TLS " : "HTTP", static_cast<double>(got) / 1e6 / seconds,
                  seconds, got);
    }
  }

  testing::TestPeer peer(testing::TestPeer::Kind::https);
  HttpRequest request{.url = peer.url("/hold"), .idle_timeout = std::chrono::seconds(idle_seconds + 30)};
  auto stream = testing::run_to_end(runtime, client->open(std::move(request)));
  if (!stream) {
    std::fprintf(stderr, "open failed: %s\n", stream.error().c_str());
    return 1;
  }
  const double cpu_before = cpu_seconds();
  const long switches_before = switches_of("varno-http");
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu = cpu_seconds() - cpu_before;
  const long switches = switches_of("varno-http") - switches_before;
  std::printf("one idle stream for %d s: process CPU %.3f ms, transfer thread wake-ups %ld\n", idle_seconds, cpu * 1e3,
              switches);
  return 0;
}
