#include "shell/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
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
#include <fstream>
#include <iterator>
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

// Where a launch looks for its runtime folder, and what its running instance is given.
struct Environment {
  std::optional<fs::path> runtime_dir;  // unset when empty
  fs::path temp_dir;
  std::optional<std::chrono::milliseconds> connection_deadline;  // the program's own when empty
  std::optional<rlim_t> descriptor_limit;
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
    if (environment.connection_deadline) {
      variables.push_back(std::string(probe::kDeadlineVariable) + "=" +
                          std::to_string(environment.connection_deadline->count()));
    }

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
      if (environment.descriptor_limit) {
        const rlimit limit{*environment.descriptor_limit, *environment.descriptor_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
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

// A connection to the instance's socket, held open for as long as the test keeps it.
class Peer {
 public:
  // Whether connecting waits for room in the instance's queue or gives up at once.
  enum class Connect { wait, or_give_up };

  explicit Peer(const fs::path& socket_path, Connect how = Connect::wait)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (how == Connect::or_give_up ? SOCK_NONBLOCK : 0), 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  Peer(Peer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Peer& operator=(Peer&&) = delete;
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  // False when not all was sent; errno says why.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  void stop_sending() { shutdown(fd_, SHUT_WR); }

  // Whether the instance closes the connection within `timeout`. One it closed with bytes unread ends
  // in a reset rather than a plain end.
  bool closed_within(std::chrono::milliseconds timeout) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    char byte;
    const ssize_t count = recv(fd_, &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
};

// Connects to the instance's socket, sends `bytes` and waits until the instance closes the connection.
bool send_and_wait_for_close(const fs::path& socket_path, const std::string& bytes) {
  Peer peer(socket_path);
  if (!peer.connected()) return false;
  // One the instance closed at once may refuse the bytes.
  if (!peer.send(bytes)) return errno == EPIPE || errno == ECONNRESET;
  peer.stop_sending();
  return peer.closed_within(kHangGuard);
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

// A prefix that announces the largest message allowed.
const std::string kLargestPrefix("\x00\x10\x00\x00", 4);

TEST_F(SingleInstanceLaunches, AConnectionThatDoesNotDeliverItsMessageInTimeIsClosed) {
  Environment environment = default_environment();
  environment.connection_deadline = 1s;
  Launch& instance = start_instance(environment);
  const fs::path socket_path = socket_in(runtime_dir_);

  const HandOver slow{{"--slow"}, "/"};
  const std::string message = *encode_hand_over(slow);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"nothing", ""},
      {"a prefix announcing the largest message", kLargestPrefix},
      {"all of a message but its last byte", message.substr(0, message.size() - 1)},
  };
  std::vector<Peer> peers;
  peers.reserve(cases.size());
  for (const auto& test : cases) {
    Peer& peer = peers.emplace_back(socket_path);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(test.bytes));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(peers[i].closed_within(5s));
  }

  // One that takes its time but finishes within the deadline is handed over.
  Peer taking_its_time(socket_path);
  ASSERT_TRUE(taking_its_time.send(message.substr(0, 6)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(taking_its_time.send(message.substr(6)));
  EXPECT_EQ(read_hand_over(instance).hand_over, slow);
}

TEST_F(SingleInstanceLaunches, OneConnectionAboveTheLimitClosesTheOldest) {
  Environment environment = default_environment();
  environment.connection_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard);
  Launch& instance = start_instance(environment);
  const fs::path socket_path = socket_in(runtime_dir_);

  // Half of them announce the largest message and send no more of it.
  std::vector<Peer> held;
  held.reserve(kMaxHandOverConnections);
  for (std::size_t i = 0; i < kMaxHandOverConnections; ++i) {
    Peer& peer = held.emplace_back(socket_path);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(i % 2 == 0 ? "" : kLargestPrefix));
  }
  Peer one_more(socket_path);
  ASSERT_TRUE(one_more.connected());
  EXPECT_TRUE(held.front().closed_within(5s));
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i].closed_within(0ms)) << "connection " << i;
  EXPECT_FALSE(one_more.closed_within(0ms));

  // A later launch still gets through, at the cost of the next oldest.
  hand_over({"--past-the-crowd"}, work_dir_);
  EXPECT_EQ(read_hand_over(instance).hand_over.arguments, std::vector<std::string>{"--past-the-crowd"});
  EXPECT_TRUE(held[1].closed_within(5s));
  EXPECT_FALSE(held[2].closed_within(0ms));
}

// The CPU time a process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields 14 and 15, user and system time, counted from the state (field 3) after the name.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long long user = 0, system = 0;
  fields >> user >> system;
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// What a pipe receives for `duration`, read as it comes so that its writer never waits for room.
std::string drain_for(int pipe, std::chrono::milliseconds duration) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + duration;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return text;
    pollfd ready{.fd = pipe, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
    char chunk[65536];
    const ssize_t count = read(pipe, chunk, sizeof chunk);
    if (count <= 0) {
      std::this_thread::sleep_until(until);
      return text;
    }
    if (text.size() < 4096) text.append(chunk, static_cast<std::size_t>(count));
  }
}

TEST_F(SingleInstanceLaunches, RunningOutOfDescriptorsNeitherSpinsNorLocksOutLaterLaunches) {
#if defined(__SANITIZE_ADDRESS__)
  // Under this limit the sanitizer runtime's own descriptors are short too: its instance has been seen to end
  // under a loaded run, which the program (never built with it) does not share.
  GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
#endif
  Environment environment = default_environment();
  // Fewer descriptors than the connections the instance would hold otherwise.
  environment.descriptor_limit = 20;
  Launch& instance = start_instance(environment);
  const fs::path socket_path = socket_in(runtime_dir_);

  // As many as the instance takes, then as many as its queue takes.
  std::vector<Peer> hostile;
  for (int i = 0; i < 40; ++i) {
    Peer peer(socket_path, Peer::Connect::or_give_up);
    if (peer.connected()) hostile.push_back(std::move(peer));
  }
  std::this_thread::sleep_for(200ms);
  const auto used_before = cpu_time(instance.pid);
  const auto measured_from = std::chrono::steady_clock::now();
  const std::string errors = drain_for(instance.errors, 1s);
  const auto used = cpu_time(instance.pid) - used_before;
  // An accept tried again at once after it failed keeps a core busy all the while.
  EXPECT_LT(used, (std::chrono::steady_clock::now() - measured_from) / 10);
  EXPECT_TRUE(errors.empty()) << errors.substr(0, 300);

  hand_over({"--short-of-descriptors"}, work_dir_);
  EXPECT_EQ(read_hand_over(instance).hand_over.arguments, std::vector<std::string>{"--short-of-descriptors"});
  EXPECT_FALSE(poll_exit(instance).has_value());
}

}  // namespace
}  // namespace varno::shell
