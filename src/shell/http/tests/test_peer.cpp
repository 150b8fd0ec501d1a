#include "shell/http/tests/test_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace varno::shell::testing {

namespace {

std::string tls_file(const char* name) { return std::string(VARNO_TEST_TLS_DIR) + "/" + name; }

}  // namespace

TestPeer::TestPeer(Kind kind) : kind_(kind) {
  std::vector<std::string> args{"/usr/bin/python3", "-B", VARNO_HTTP_PEER};
  if (kind == Kind::https || kind == Kind::https_proxy)
    args.insert(args.end(), {"--cert", tls_file("server.pem"), "--key", tls_file("server.key")});
  if (kind == Kind::stranger_https)
    args.insert(args.end(), {"--cert", tls_file("stranger-server.pem"), "--key", tls_file("stranger-server.key")});
  if (kind == Kind::proxy || kind == Kind::https_proxy) args.emplace_back("--proxy");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  output_ = pipe_ends[0];
  if (spawned != 0) throw std::runtime_error("could not start the test peer");

  const auto line = read_line(std::chrono::seconds(20));
  if (!line || !line->starts_with("port ")) throw std::runtime_error("the test peer did not start");
  port_ = std::stoi(line->substr(5));
}

TestPeer::~TestPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) close(output_);
}

std::string TestPeer::url(std::string_view path) const {
  const bool tls = kind_ == Kind::https || kind_ == Kind::stranger_https || kind_ == Kind::https_proxy;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::optional<std::string> TestPeer::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char data[4096];
    const ssize_t got = read(output_, data, sizeof data);
    if (got <= 0) return std::nullopt;
    buffered_.append(data, static_cast<std::size_t>(got));
  }
}

std::optional<TestPeer::Event> TestPeer::next_event(std::chrono::milliseconds limit) {
  auto line = read_line(limit);
  if (!line) return std::nullopt;
  std::istringstream words(*line);
  Event event;
  for (std::string word; words >> word;) event.words.push_back(word);
  if (event.words.empty()) return std::nullopt;
  // Both clocks are the system's monotonic clock.
  const double seconds = std::stod(event.words.back());
  event.words.pop_back();
  event.at = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  return event;
}

void clear_proxy_variables() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  // GLib picks the desktop's resolver by this, once per process.
  unsetenv("XDG_CURRENT_DESKTOP");
}

int threads_named(const std::string& name) {
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    found += text == name;
  }
  return found;
}

}  // namespace varno::shell::testing
