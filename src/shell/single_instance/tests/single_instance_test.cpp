#include "shell/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/single_instance/hand_over.h"
#include "shell/single_instance/tests/probe.h"

extern char** environ;

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only guards against a hang; nothing is expected to come near it.
constexpr auto kHangGuard = 30s;
constexpr uid_t kOtherUser = 65534;

std::string hex_decode(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// One hand-over as the probe printed it.
struct Received {
  bool in_main_loop = false;
  HandOver hand_over;
};

Received parse_received(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  Received received;
  words >> word;
  received.in_main_loop = word == "main";
  std::vector<std::string> fields;
  while (words >> word) fields.push_back(hex_decode(word.substr(1)));
  if (!fields.empty()) {
    received.hand_over.working_directory = fields.front();
    received.hand_over.arguments.assign(fields.begin() + 1, fields.end());
  }
  return received;
}

struct FileState {
  bool exists = false;
  mode_t type = 0;
  mode_t permissions = 0;
  uid_t owner = 0;
};

FileState state_of(const fs::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return {};
  return {true, static_cast<mode_t>(status.st_mode & S_IFMT), static_cast<mode_t>(status.st_mode & 07777), status.st_uid};
}

fs::path make_folder(const fs::path& path, mode_t mode = 0700) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
  return path;
}

// Where a launch looks for its runtime folder.
struct Environment {
  std::optional<fs::path> runtime_dir;  // unset when empty
  fs::path temp_dir;
};

// One started probe: its process, and its standard output and error as pipes.
struct Launch {
  pid_t pid = -1;
  int output = -1;
  int errors = -1;
  std::string unread;  // output read but not yet taken as lines
  std::optional<int> exit_code;
};

class SingleInstanceLaunches : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "single-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    runtime_dir_ = make_folder(root_ / "runtime");
    temp_dir_ = make_folder(root_ / "tmp");
    work_dir_ = make_folder(root_ / "a work folder ü");
  }

  void TearDown() override {
    for (auto& launch : launches_) {
      if (!launch.exit_code) {
        kill(launch.pid, SIGKILL);
        waitpid(launch.pid, nullptr, 0);
      }
      close(launch.output);
      close(launch.errors);
    }
    fs::remove_all(root_);
  }

  Environment default_environment() const { return {runtime_dir_, temp_dir_}; }

  // The folder a launch without a usable XDG_RUNTIME_DIR uses.
  fs::path fallback_folder() const { return temp_dir_ / (std::string(probe::kAppId) + "-" + std::to_string(geteuid())); }

  fs::path socket_in(const fs::path& folder) const { return folder / (std::string(probe::kAppId) + ".socket"); }
  fs::path lock_in(const fs::path& folder) const { return folder / (std::string(probe::kAppId) + ".lock"); }

  Launch& launch(const std::vector<std::string>& arguments, const fs::path& working_directory,
                 const Environment& environment) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("TMPDIR=")) variables.push_back(text);
    }
    if (environment.runtime_dir) variables.push_back("XDG_RUNTIME_DIR=" + environment.runtime_dir->string());
    variables.push_back("TMPDIR=" + environment.temp_dir.string());

    std::vector<std::string> command = {VARNO_SINGLE_INSTANCE_PROBE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int output[2], errors[2];
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(errors, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(output[1], STDOUT_FILENO);
      dup2(errors[1], STDERR_FILENO);
      if (chdir(working_directory.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(output[1]);
    close(errors[1]);
    Launch& started = launches_.emplace_back();
    started.pid = pid;
    started.output = output[0];
    started.errors = errors[0];
    return started;
  }

  Launch& launch(const std::vector<std::string>& arguments) {
    return launch(arguments, work_dir_, default_environment());
  }

  // The next line the launch prints; nothing when it ends its output first.
  std::optional<std::string> read_line(Launch& launch) {
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (true) {
      if (const auto end = launch.unread.find('\n'); end != std::string::npos) {
        std::string line = launch.unread.substr(0, end);
        launch.unread.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
      pollfd ready{.fd = launch.output, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t count = read(launch.output, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      launch.unread.append(chunk, static_cast<std::size_t>(count));
    }
  }

  Received read_hand_over(Launch& instance) {
    const auto line = read_line(instance);
    EXPECT_TRUE(line.has_value()) << "the running instance printed no hand-over";
    return parse_received(line.value_or(""));
  }

  // The launch's exit code (128 + the signal when one ended it); nothing when it still runs.
  std::optional<int> poll_exit(Launch& launch) {
    if (launch.exit_code) return launch.exit_code;
    int status = 0;
    if (waitpid(launch.pid, &status, WNOHANG) != launch.pid) return std::nullopt;
    launch.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return launch.exit_code;
  }

  std::optional<int> wait_exit(Launch& launch) {
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    while (!poll_exit(launch) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return launch.exit_code;
  }

  void crash(Launch& launch) {
    kill(launch.pid, SIGKILL);
    wait_exit(launch);
  }

  // Everything left in a pipe of an ended launch.
  static std::string rest_of(int pipe) {
    std::string text;
    char chunk[4096];
    ssize_t count;
    while ((count = read(pipe, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(count));
    return text;
  }

  // Starts the running instance and waits until it listens.
  Launch& start_instance(const Environment& environment) {
    Launch& instance = launch({}, work_dir_, environment);
    EXPECT_EQ(read_line(instance), probe::kListening);
    return instance;
  }
  Launch& start_instance() { return start_instance(default_environment()); }

  // A launch that must hand over: it exits 0 and prints nothing.
  void hand_over(const std::vector<std::string>& arguments, const fs::path& working_directory) {
    Launch& later = launch(arguments, working_directory, default_environment());
    EXPECT_EQ(wait_exit(later), 0) << rest_of(later.errors);
    EXPECT_EQ(rest_of(later.output), "");
  }

  fs::path root_, runtime_dir_, temp_dir_, work_dir_;
  std::list<Launch> launches_;
};

TEST_F(SingleInstanceLaunches, LaterLaunchesHandTheirArgumentsAndFolderToTheRunningInstance) {
  Launch& instance = start_instance();
  const std::vector<HandOver> later_launches = {
      {{"--tray"}, work_dir_},
      {{}, root_},
      {{"", "with space", "line\nbreak", "ünïcödé", "--flag=value"}, work_dir_},
  };
  for (const auto& later : later_launches) {
    hand_over(later.arguments, later.working_directory);
    const Received received = read_hand_over(instance);
    EXPECT_TRUE(received.in_main_loop);
    EXPECT_EQ(received.hand_over, later);
  }
  EXPECT_FALSE(poll_exit(instance).has_value());
}

TEST_F(SingleInstanceLaunches, RacingLaunchesLeaveExactlyOneInstance) {
  constexpr int kLaunches = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Environment environment{make_folder(root_ / ("race" + std::to_string(round))), temp_dir_};
    std::vector<Launch*> racing;
    for (int i = 0; i < kLaunches; ++i) racing.push_back(&launch({std::to_string(i)}, work_dir_, environment));

    // All but one hand over and exit 0; the one left is the instance and received every hand-over.
    const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
    std::vector<Launch*> running;
    do {
      running.clear();
      for (Launch* launch : racing) {
        if (!poll_exit(*launch)) running.push_back(launch);
      }
      std::this_thread::sleep_for(5ms);
    } while (running.size() > 1 && std::chrono::steady_clock::now() < give_up);
    ASSERT_EQ(running.size(), 1u);
    Launch& instance = *running.front();
    EXPECT_EQ(read_line(instance), probe::kListening);

    std::set<std::string> expected, received;
    for (int i = 0; i < kLaunches; ++i) {
      if (racing[i] == &instance) continue;
      EXPECT_EQ(racing[i]->exit_code, 0);
      expected.insert(std::to_string(i));
      const auto arguments = read_hand_over(instance).hand_over.arguments;
      received.insert(arguments.empty() ? "" : arguments.front());
    }
    EXPECT_EQ(received, expected);
    crash(instance);
  }
}

TEST_F(SingleInstanceLaunches, TheSocketOfACrashedInstanceIsReplaced) {
  crash(start_instance());
  ASSERT_EQ(state_of(socket_in(runtime_dir_)).type, S_IFSOCK) << "the crash left no socket behind";

  Launch& instance = start_instance();
  hand_over({"--after-the-crash"}, work_dir_);
  EXPECT_EQ(read_hand_over(instance).hand_over.arguments, std::vector<std::string>{"--after-the-crash"});
}

TEST_F(SingleInstanceLaunches, TheFolderSocketAndLockFileArePrivate) {
  struct Case {
    const char* name;
    std::optional<fs::path> runtime_dir;
    fs::path expected_folder;
  };
  const std::vector<Case> cases = {
      {"XDG_RUNTIME_DIR", runtime_dir_, runtime_dir_},
      {"unset", std::nullopt, fallback_folder()},
      {"XDG_RUNTIME_DIR open to others", make_folder(root_ / "open", 0755), fallback_folder()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Launch& instance = start_instance({test.runtime_dir, temp_dir_});
    const FileState folder = state_of(test.expected_folder);
    EXPECT_EQ(folder.type, S_IFDIR);
    EXPECT_EQ(folder.permissions, 0700);
    EXPECT_EQ(folder.owner, geteuid());
    const FileState socket = state_of(socket_in(test.expected_folder));
    EXPECT_EQ(socket.type, S_IFSOCK);
    EXPECT_EQ(socket.permissions, 0600);
    const FileState lock = state_of(lock_in(test.expected_folder));
    EXPECT_EQ(lock.type, S_IFREG);
    EXPECT_EQ(lock.permissions, 0600);
    crash(instance);
  }
}

TEST_F(SingleInstanceLaunches, AnUnsafeFallbackFolderIsRefused) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& folder, const fs::path& elsewhere);
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"open to others", [](const fs::path& folder, const fs::path&) { make_folder(folder, 0755); }, false},
      {"a link to a private folder",
       [](const fs::path& folder, const fs::path& elsewhere) { fs::create_directory_symlink(make_folder(elsewhere), folder); },
       false},
      {"a file", [](const fs::path& folder, const fs::path&) { close(creat(folder.c_str(), 0600)); }, false},
      {"another user's",
       [](const fs::path& folder, const fs::path&) { ASSERT_EQ(chown(make_folder(folder).c_str(), kOtherUser, kOtherUser), 0); },
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.needs_root && geteuid() != 0) continue;
    fs::remove_all(fallback_folder());
    test.prepare(fallback_folder(), root_ / "elsewhere");
    Launch& refused = launch({}, work_dir_, {std::nullopt, temp_dir_});
    EXPECT_EQ(wait_exit(refused), probe::kClaimFailed);
    EXPECT_NE(rest_of(refused.errors).find(fallback_folder().string()), std::string::npos);
    EXPECT_FALSE(state_of(socket_in(fallback_folder())).exists);
    EXPECT_FALSE(state_of(socket_in(root_ / "elsewhere")).exists);
  }
}

// Connects to the instance's socket, sends `bytes` and waits until the instance closes the connection.
bool send_and_wait_for_close(const fs::path& socket_path, const std::string& bytes) {
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(connection);
    return false;
  }
  // A connection the instance closed with bytes unread ends in a reset rather than a plain end, and
  // one it closed at once may refuse the bytes.
  const auto closed_by_peer = [] { return errno == EPIPE || errno == ECONNRESET; };
  bool closed = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && closed_by_peer();
  if (!closed) {
    shutdown(connection, SHUT_WR);
    pollfd ready{.fd = connection, .events = POLLIN, .revents = 0};
    char byte;
    closed = poll(&ready, 1, std::chrono::milliseconds(kHangGuard).count()) == 1 &&
             (read(connection, &byte, 1) == 0 || closed_by_peer());
  }
  close(connection);
  return closed;
}

TEST_F(SingleInstanceLaunches, MalformedHandOversAndThoseOfOtherUsersAreIgnored) {
  Launch& instance = start_instance();
  const fs::path socket_path = socket_in(runtime_dir_);

  const std::string valid = *encode_hand_over({{"--from-a-stranger"}, "/"});
  const std::vector<std::string> malformed = {
      std::string("\xff\xff\xff\xff", 4),                         // above the size bound
      valid.substr(0, valid.size() - 1),                          // cut short
      std::string("\0\0\0\x05", 4) + std::string("\0\0\0\x09/", 5),  // a field longer than the message
      "",                                                         // nothing at all
  };
  for (const auto& bytes : malformed) EXPECT_TRUE(send_and_wait_for_close(socket_path, bytes));

  if (geteuid() == 0) {
    // Another user whose file access stays root's, so that only the peer check can turn it away.
    const pid_t stranger = fork();
    if (stranger == 0) {
      if (seteuid(kOtherUser) != 0) _exit(2);
      setfsuid(0);
      _exit(send_and_wait_for_close(socket_path, valid) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // Everything above has been dealt with by now; the first hand-over the instance reports is this one.
  hand_over({"--from-this-user"}, work_dir_);
  EXPECT_EQ(read_hand_over(instance).hand_over.arguments, std::vector<std::string>{"--from-this-user"});
  EXPECT_FALSE(poll_exit(instance).has_value());
}

}  // namespace
}  // namespace varno::shell
