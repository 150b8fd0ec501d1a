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
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <gio/gio.h>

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
  UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

// One accepted hand-over being read; owns its connection.
struct Reception {
  Reception(GSocketConnection* connection, GCancellable* cancellable,
            std::shared_ptr<const SecondInstanceHandler> handler)
      : connection(G_SOCKET_CONNECTION(g_object_ref(connection))),
        cancellable(G_CANCELLABLE(g_object_ref(cancellable))),
        handler(std::move(handler)) {}
  ~Reception() {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    g_object_unref(cancellable);
  }
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  GInputStream* input() const { return g_io_stream_get_input_stream(G_IO_STREAM(connection)); }

  GSocketConnection* connection;
  GCancellable* cancellable;
  std::shared_ptr<const SecondInstanceHandler> handler;
  std::array<std::uint8_t, kHandOverPrefixSize> prefix{};
  std::vector<std::uint8_t> body;
};

bool finished_reading(GObject* stream, GAsyncResult* result, std::size_t expected) {
  gsize read = 0;
  GError* error = nullptr;
  const bool ok = g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &read, &error);
  if (error) g_error_free(error);
  return ok && read == expected;
}

void on_body_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reception> reception(static_cast<Reception*>(data));
  if (!finished_reading(stream, result, reception->body.size())) return;
  std::optional<HandOver> hand_over = decode_hand_over_body(reception->body);
  if (!hand_over) return;
  // Nothing may unwind into GLib.
  try {
    (*reception->handler)(std::move(hand_over->arguments), std::move(hand_over->working_directory));
  } catch (const std::exception& error) {
    report_handler_failure(error.what());
  } catch (...) {
    report_handler_failure("unknown exception");
  }
}

void on_prefix_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reception> reception(static_cast<Reception*>(data));
  if (!finished_reading(stream, result, reception->prefix.size())) return;
  const std::optional<std::size_t> size = hand_over_body_size(reception->prefix);
  if (!size || *size == 0) return;
  reception->body.resize(*size);
  Reception* reading = reception.release();
  g_input_stream_read_all_async(reading->input(), reading->body.data(), reading->body.size(), G_PRIORITY_DEFAULT,
                                reading->cancellable, on_body_read, reading);
}

bool from_this_user(GSocketConnection* connection) {
  GError* error = nullptr;
  GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), &error);
  if (!peer) {
    g_error_free(error);
    return false;
  }
  const uid_t peer_user = g_credentials_get_unix_user(peer, nullptr);
  g_object_unref(peer);
  return peer_user == geteuid();
}

}  // namespace

struct SingleInstanceGuard::Listener {
  Listener(fs::path socket_path, UniqueFd lock, std::shared_ptr<const SecondInstanceHandler> handler)
      : socket_path(std::move(socket_path)),
        lock(std::move(lock)),
        handler(std::move(handler)),
        service(g_socket_service_new()),
        cancellable(g_cancellable_new()) {}

  ~Listener() {
    g_signal_handlers_disconnect_by_data(service, this);
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    // Before the lock goes: once it is free, a new instance may already have bound its own socket.
    if (listening) unlink(socket_path.c_str());
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void start(UniqueFd listening_socket) {
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(listening_socket.get(), &error);
    if (!socket) {
      const std::string message = error->message;
      g_error_free(error);
      throw SingleInstanceError("cannot use the instance socket: " + message);
    }
    listening_socket.release();  // the GSocket owns it now
    listening = true;
    // A new service is already active; connections are dispatched from the main context's loop.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), this);
    const bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error);
    g_object_unref(socket);
    if (!added) {
      const std::string message = error->message;
      g_error_free(error);
      throw SingleInstanceError("cannot listen on the instance socket: " + message);
    }
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    if (!from_this_user(connection)) return TRUE;  // the service drops and closes it
    auto* reading = new Reception(connection, self->cancellable, self->handler);
    g_input_stream_read_all_async(reading->input(), reading->prefix.data(), reading->prefix.size(),
                                  G_PRIORITY_DEFAULT, reading->cancellable, on_prefix_read, reading);
    return TRUE;
  }

  fs::path socket_path;
  UniqueFd lock;
  std::shared_ptr<const SecondInstanceHandler> handler;
  GSocketService* service;
  GCancellable* cancellable;
  bool listening = false;
};

SingleInstanceGuard SingleInstanceGuard::claim(std::string_view app_id, std::span<const std::string> arguments,
                                               SecondInstanceHandler on_second_instance) {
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
      auto listener = std::make_unique<Listener>(
          socket_path, std::move(lock), std::make_shared<const SecondInstanceHandler>(std::move(on_second_instance)));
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
