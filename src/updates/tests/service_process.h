#pragma once

// Processes of the update tests against the stand-in service: the stand-in itself, and programs that end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace varno::updates::testing {

inline pid_t spawn(std::vector<std::string> args, int output = -1) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("could not start " + args[0]);
  return pid;
}

// Runs a program to its end and answers its exit status (-1 when a signal ended it).
inline int run_to_exit(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost the program");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tests/service/stand_in.py over HTTPS with the given certificate, serving `updates`; stopped when destroyed.
class StandInService {
 public:
  StandInService(const std::filesystem::path& certificate, const std::filesystem::path& key,
                 const std::filesystem::path& updates, const std::filesystem::path& log) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"/usr/bin/python3", "-B", VARNO_STAND_IN, "--log", log.string(), "--cert", certificate.string(),
                  "--key", key.string(), "--updates", updates.string()},
                 ends[1]);
    close(ends[1]);
    // Its first line is the port.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{ends[0], POLLIN, 0};
      if (poll(&readable, 1, 200) <= 0) continue;
      char data[64];
      const ssize_t got = read(ends[0], data, sizeof data);
      if (got <= 0) break;
      line.append(data, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    if (line.find('\n') == std::string::npos) throw std::runtime_error("the stand-in did not start");
    port_ = std::stoi(line);
  }
  ~StandInService() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Loopback requests go direct whatever the environment says.
inline void clear_proxy_variables() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    unsetenv(name);
  }
}

}  // namespace varno::updates::testing
