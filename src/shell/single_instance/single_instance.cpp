#include "shell/single_instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <list>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <glib-unix.h>
#include <glib.h>

#include "shell/single_instance/hand_over.h"

namespace varno::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a later launch keeps trying to reach an instance that holds the lock but does not accept
// yet. Only a launch racing the instance's own start ever needs more than one try.
constexpr auto kReachDeadline = 5s;
constexpr auto kReachRetry = 10ms;
constexpr int kListenBacklog = 16;
// How long accepting rests after it failed for want of descriptors or memory.
constexpr auto kAcceptPause = 100ms;
constexpr std::size_t kReadChunk = 16384;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what, int error) {
  throw SingleInstanceError(what + ": " + std::generic_category().message(error));
}

// A folder only this user can enter: a real directory (not a link to one), owned by us, with no
// rights for group or others.
bool is_private_folder(const fs::path& folder) {
  struct stat status {};
  return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 077) == 0;
}

fs::path runtime_folder(std::string_view app_id) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && runtime_dir[0] == '/' && is_private_folder(runtime_dir)) return runtime_dir;

  const char* temp_dir = std::getenv("TMPDIR");
  const fs::path base = temp_dir && temp_dir[0] == '/' ? temp_dir : "/tmp";
  const fs::path folder = base / (std::string(app_id) + "-" + std::to_string(geteuid()));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + folder.string(), errno);
  // Someone else may have made it first, to read or redirect what we put there.
  if (!is_private_folder(folder)) {
    throw SingleInstanceError(folder.string() + " is not a private folder of this user");
  }
  return folder;
}

UniqueFd open_lock_file(const fs::path& path) {
  UniqueFd lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) fail("cannot open " + path.string(), errno);
  struct stat status {};
  if (fstat(lock.get(), &status) != 0) fail("cannot inspect " + path.string(), errno);
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    throw SingleInstanceError(path.string() + " is not a file of this user");
  }
  if ((status.st_mode & 0777) != 0600 && fchmod(lock.get(), 0600) != 0) fail("cannot protect " + path.string(), errno);
  return lock;
}

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) throw SingleInstanceError("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Sends the message to the instance listening at `path`; false when nobody accepted it whole.
bool send_hand_over(const fs::path& path, const std::string& message) {
  const sockaddr_un address = socket_address(path);
  UniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) fail("cannot create a socket", errno);
  // Bounds both a connect to a full backlog and the writes.
  const timeval timeout{.tv_sec = 5, .tv_usec = 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;

  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t written = send(connection.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

// Binds and listens at `path`, replacing whatever a crashed instance left there. Only the holder of
// the lock calls this, so nothing alive uses the old socket.
UniqueFd listen_at(const fs::path& path) {
  const sockaddr_un address = socket_address(path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot replace " + path.string(), errno);
  // Non-blocking, so that accepting never waits for a connection that went away meanwhile.
  UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listening.get() < 0) fail("cannot create a socket", errno);
  if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot bind " + path.string(), errno);
  }
  // The folder is private already; the socket is made so as well.
  if (chmod(path.c_str(), 0600) != 0) fail("cannot protect " + path.string(), errno);
  if (listen(listening.get(), kListenBacklog) != 0) fail("cannot listen at " + path.string(), errno);
  return listening;
}

void report_handler_failure(const char* message) {
  std::cerr << (std::string("second-launch handler failed: ") + message + "\n") << std::flush;
}

// The same check the socket's 0600 mode makes, held again at the connection itself.
bool from_this_user(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == geteuid();
}

void drop(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

// Serves the instance socket from the GLib main context it was started on. Each connection has a
// deadline for its whole message and only so many are read at once, so that neither idle nor slow
// peers can use up the instance's memory or descriptors.
struct SingleInstanceGuard::Listener {
  // One later launch's connection, read as its bytes arrive.
  struct Connection {
    Listener* owner = nullptr;
    UniqueFd fd;
    HandOverReader reader;
    GSource* readable = nullptr;
    GSource* deadline = nullptr;
  };

  Listener(fs::path socket_path, UniqueFd lock, SecondInstanceHandler handler,
           std::chrono::milliseconds connection_deadline)
      : socket_path(std::move(socket_path)),
        lock(std::move(lock)),
        handler(std::make_shared<const SecondInstanceHandler>(std::move(handler))),
        connection_deadline(connection_deadline),
        context(g_main_context_ref_thread_default()) {}

  ~Listener() {
    for (Connection& connection : connections) {
      drop(connection.readable);
      drop(connection.deadline);
    }
    drop(accepting);
    drop(accept_pause);
    const bool bound = listening.get() >= 0;
    listening = UniqueFd();
    // Before the lock goes: once it is free, a new instance may already have bound its own socket.
    if (bound) unlink(socket_path.c_str());
    g_main_context_unref(context);
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void start(UniqueFd listening_socket) {
    listening = std::move(listening_socket);
    watch_listening();
  }

  void watch_listening() {
    accepting = g_unix_fd_source_new(listening.get(), G_IO_IN);
    g_source_set_callback(accepting, G_SOURCE_FUNC(on_acceptable), this, nullptr);
    g_source_attach(accepting, context);
  }

  // One connection a turn of the loop, so that a flood of them cannot keep the loop from the rest.
  static gboolean on_acceptable(int, GIOCondition, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    const int accepted = accept4(self->listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) {
      self->admit(UniqueFd(accepted));
      return G_SOURCE_CONTINUE;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return G_SOURCE_CONTINUE;
    // Out of descriptors or memory, above all: the connection stays queued and the socket readable,
    // so trying again at once would only fail again, as fast as the loop turns.
    self->pause_accepting();
    return G_SOURCE_REMOVE;
  }

  void pause_accepting() {
    drop(accepting);
    accept_pause = g_timeout_source_new(static_cast<guint>(kAcceptPause.count()));
    g_source_set_callback(accept_pause, on_pause_over, this, nullptr);
    g_source_attach(accept_pause, context);
  }

  static gboolean on_pause_over(gpointer data) {
    static_cast<Listener*>(data)->resume_accepting();
    return G_SOURCE_REMOVE;
  }

  void resume_accepting() {
    if (accepting) return;
    drop(accept_pause);
    watch_listening();
  }

  void admit(UniqueFd fd) {
    if (!from_this_user(fd.get())) return;
    if (connections.size() >= kMaxHandOverConnections) close_connection(connections.front());
    Connection& connection = connections.emplace_back();
    connection.owner = this;
    connection.fd = std::move(fd);
    connection.readable = g_unix_fd_source_new(connection.fd.get(), G_IO_IN);
    g_source_set_callback(connection.readable, G_SOURCE_FUNC(on_readable), &connection, nullptr);
    g_source_attach(connection.readable, context);
    connection.deadline = g_timeout_source_new(static_cast<guint>(connection_deadline.count()));
    g_source_set_callback(connection.deadline, on_deadline, &connection, nullptr);
    g_source_attach(connection.deadline, context);
  }

  void close_connection(Connection& connection) {
    drop(connection.readable);
    drop(connection.deadline);
    connections.remove_if([&](const Connection& held) { return &held == &connection; });
    // A descriptor is free again.
    resume_accepting();
  }

  static gboolean on_deadline(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->owner->close_connection(*connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(int, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    return connection->owner->receive(*connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Reads what has arrived; false once the connection is closed.
  bool receive(Connection& connection) {
    std::array<std::uint8_t, kReadChunk> chunk;
    while (true) {
      const ssize_t count = read(connection.fd.get(), chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (count > 0) {
        const auto progress = connection.reader.take(std::span(chunk).first(static_cast<std::size_t>(count)));
        if (progress == HandOverReader::Progress::incomplete) continue;
        if (progress == HandOverReader::Progress::complete) {
          HandOver hand_over = std::move(connection.reader.hand_over());
          close_connection(connection);
          deliver(std::move(hand_over));
          return false;
        }
      }
      // Malformed, or the connection ended or failed before the message did.
      close_connection(connection);
      return false;
    }
  }

  // The handler may end the guard itself; nothing of this listener is touched after it ran.
  void deliver(HandOver hand_over) {
    const std::shared_ptr<const SecondInstanceHandler> run = handler;
    // Nothing may unwind into GLib.
    try {
      (*run)(std::move(hand_over.arguments), std::move(hand_over.working_directory));
    } catch (const std::exception& error) {
      report_handler_failure(error.what());
    } catch (...) {
      report_handler_failure("unknown exception");
    }
  }

  fs::path socket_path;
  UniqueFd lock;
  std::shared_ptr<const SecondInstanceHandler> handler;
  std::chrono::milliseconds connection_deadline;
  GMainContext* context;
  UniqueFd listening;
  GSource* accepting = nullptr;     // watches the listening socket; none while accepting rests
  GSource* accept_pause = nullptr;  // ends the rest
  std::list<Connection> connections;  // oldest first
};

SingleInstanceGuard SingleInstanceGuard::claim(std::string_view app_id, std::span<const std::string> arguments,
                                               SecondInstanceHandler on_second_instance,
                                               std::chrono::milliseconds connection_deadline) {
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id == "." || app_id == "..") {
    throw SingleInstanceError("unusable application identifier: " + std::string(app_id));
  }
  std::error_code no_directory;
  const fs::path working_directory = fs::current_path(no_directory);
  const std::optional<std::string> message =
      encode_hand_over({.arguments = {arguments.begin(), arguments.end()}, .working_directory = working_directory});
  if (!message) throw SingleInstanceError("the launch arguments are too long to hand over");

  const fs::path folder = runtime_folder(app_id);
  const fs::path lock_path = folder / (std::string(app_id) + ".lock");
  const fs::path socket_path = folder / (std::string(app_id) + ".socket");
  UniqueFd lock = open_lock_file(lock_path);

  // The running instance holds the lock for its whole life, so the lock says whether one runs; the
  // socket only says where it listens.
  const auto give_up = std::chrono::steady_clock::now() + kReachDeadline;
  while (true) {
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = std::make_unique<Listener>(socket_path, std::move(lock), std::move(on_second_instance),
                                                 connection_deadline);
      listener->start(listen_at(socket_path));
      return SingleInstanceGuard(std::move(listener));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot lock " + lock_path.string(), errno);
    if (send_hand_over(socket_path, *message)) return SingleInstanceGuard(nullptr);
    if (std::chrono::steady_clock::now() > give_up) {
      throw SingleInstanceError("the running instance does not answer at " + socket_path.string());
    }
    std::this_thread::sleep_for(kReachRetry);
  }
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

}  // namespace varno::shell
