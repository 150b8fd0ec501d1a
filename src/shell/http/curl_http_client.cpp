#include "shell/http/make_http_client.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/http/curl_library.h"
#include "shell/http/proxy_lookup.h"
#include "shell/http/reply_head.h"
#include "shell/http/trust_anchors.h"
#include "shell/http/trust_store.h"
#include "shell/runtime/notifier.h"

// One transfer thread drives a curl multi handle for every request of a client. Tasks hand it work
// through a command list and a wake-up of its poll, and wait on a notifier per transfer; so a dropped
// task's transfer is removed (and its connection closed) as soon as that thread wakes.
//
// Nothing of the transport is made with the client: the thread starts with the first request, and loads
// libcurl and makes the roots' store before it serves any (the program makes its client before its first
// window, and asks its first request once that window has been drawn).

namespace varno::shell {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kConnectTimeoutMs = 10'000;
// Unread body a stream may hold before its transfer pauses until the reader catches up.
constexpr std::size_t kStreamBacklog = std::size_t{1} << 20;
constexpr Clock::time_point kNever = Clock::time_point::max();
constexpr const char* kClosed = "The HTTP client was closed";

// Now plus `limit`; never for no limit (zero) or one too long to count.
Clock::time_point after(milliseconds limit) {
  if (limit <= milliseconds::zero()) return kNever;
  const auto now = Clock::now();
  return limit < std::chrono::floor<milliseconds>(kNever - now) ? now + limit : kNever;
}

// CURLOPT_SSL_CTX_FUNCTION, for the server's connection and an HTTPS proxy's alike: the client's roots, shared
// by all its connections, in place of the transport's own.
CURLcode use_client_roots(CURL*, void* ssl_context, void* roots) {
  static_cast<const http::TrustStore*>(roots)->install(static_cast<SSL_CTX*>(ssl_context));
  return CURLE_OK;
}

// CURLOPT_OPENSOCKETFUNCTION: every connection's socket closed on exec from the moment it exists. libcurl's own
// would be inherited by the processes the web engine starts from its threads at any moment, and would keep a
// connection the client has closed open inside them.
curl_socket_t open_socket_closed_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// One exchange. The part under `mutex` is shared by the transfer thread and the awaiting task; the
// rest is set up before the start and then belongs to the transfer thread.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl->easy_cleanup(easy);
    if (header_list) curl->slist_free_all(header_list);
  }

  std::mutex mutex;
  std::optional<HttpReplyHead> head;
  // Received and not yet taken. A whole-body transfer fills it on the transfer thread alone and hands it
  // over with `ended`.
  std::string body;
  bool paused = false;
  bool ended = false;
  std::optional<std::string> failure;
  // Set with `ended`: the failure came before the proxy carried anything to the server.
  bool proxy_unreached = false;
  // Notified when the awaiting task may find something new here.
  Notifier changed;

  // What the task asked for, made into a handle on the transfer thread.
  std::string url;
  std::string proxy;  // as libcurl spells it, "" for none
  std::vector<std::string> header_lines;
  milliseconds total_timeout{0};
  bool streamed = false;
  std::optional<std::size_t> body_limit;

  // The transfer thread's from here on. Kept while the handle may read them.
  const http::CurlLibrary* curl = nullptr;
  std::shared_ptr<const http::TrustStore> roots;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // Body bytes taken so far, whether or not the task has taken them from `body` since.
  std::size_t received = 0;
  milliseconds head_timeout{0};
  milliseconds idle_timeout{0};
  http::ReplyHeadReader reader;
  Clock::time_point head_deadline = kNever;
  Clock::time_point idle_deadline = kNever;
  // Why a callback of this transfer stopped it.
  std::optional<std::string> own_failure;
  char error_text[CURL_ERROR_SIZE] = {};
};

const char* too_long(const Transfer& transfer) { return transfer.curl->easy_strerror(CURLE_FILESIZE_EXCEEDED); }

// Whether a body of `length` bytes more would pass the request's limit; if so the transfer is to stop
// there, with that as its failure.
bool passes_limit(Transfer& transfer, std::uint64_t length) {
  if (!transfer.body_limit || length <= *transfer.body_limit - transfer.received) return false;
  transfer.own_failure = too_long(transfer);
  return true;
}

// Marks the transfer ended and wakes its task.
void conclude(Transfer& transfer, std::optional<std::string> failure) {
  {
    std::lock_guard lock(transfer.mutex);
    transfer.ended = true;
    transfer.failure = std::move(failure);
  }
  transfer.changed.notify_one();
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.reader.take_line({data, length})) {
    transfer.head_deadline = kNever;
    transfer.idle_deadline = after(transfer.idle_timeout);
    {
      std::lock_guard lock(transfer.mutex);
      transfer.head = transfer.reader.head();
    }
    if (transfer.streamed) transfer.changed.notify_one();
    // The head is the caller's all the same: the body is what is refused.
    const auto announced = transfer.reader.head().content_length();
    if (announced && passes_limit(transfer, *announced)) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (passes_limit(transfer, length)) return 0;  // stops the transfer without reading the rest
  if (!transfer.streamed) {
    transfer.received += length;
    transfer.body.append(data, length);
    transfer.idle_deadline = after(transfer.idle_timeout);
    return length;
  }
  bool was_empty;
  {
    std::lock_guard lock(transfer.mutex);
    if (transfer.body.size() >= kStreamBacklog) {
      // The transport keeps this piece and offers it again on resumption. A paused transfer is not idle.
      transfer.paused = true;
      transfer.idle_deadline = kNever;
      return CURL_WRITEFUNC_PAUSE;
    }
    was_empty = transfer.body.empty();
    transfer.body.append(data, length);
  }
  transfer.received += length;
  transfer.idle_deadline = after(transfer.idle_timeout);
  // Unread body has had its wake-up already.
  if (was_empty) transfer.changed.notify_one();
  return length;
}

// The part of `limit` left after `spent`; zero (no limit) stays zero.
milliseconds left_of(milliseconds limit, milliseconds spent) {
  return limit > milliseconds::zero() ? std::max(limit - spent, milliseconds(1)) : limit;
}

// What the task asked for, as a transfer for the engine to make into a handle; `spent` is the time earlier
// proxies took, which the request's limits already count.
Result<std::shared_ptr<Transfer>> describe(const HttpRequest& request, std::string proxy, bool streamed,
                                           milliseconds spent) {
  auto lines = http::request_header_lines(request.headers);
  if (!lines) return Error{lines.error()};
  auto transfer = std::make_shared<Transfer>();
  transfer->url = request.url;
  transfer->proxy = std::move(proxy);
  transfer->header_lines = std::move(*lines);
  transfer->total_timeout = left_of(request.total_timeout, spent);
  transfer->streamed = streamed;
  transfer->body_limit = request.body_limit;
  transfer->head_timeout = left_of(request.head_timeout, spent);
  transfer->idle_timeout = request.idle_timeout;
  return transfer;
}

// Whether a transfer through a proxy failed on the way to the proxy or in its handshake, before the proxy
// carried anything to the server: its name did not resolve, it took no connection, its TLS failed or it
// refused the tunnel. The next proxy of the answer may do better; a failure past the proxy is the server's.
bool proxy_unreached(const http::CurlLibrary& curl, CURL* easy, const std::string& proxy, CURLcode result) {
  if (proxy.empty()) return false;
  long tunnel_status = 0;
  curl.easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
  if (tunnel_status >= 300) return true;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:  // through a proxy, the only connection made is the proxy's
    case CURLE_PROXY:            // a SOCKS handshake
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl.easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      // Before a tunnel, the only TLS is an HTTPS proxy's own.
      return proxy.starts_with("https://") && tunnel_status == 0;
    default:
      return false;
  }
}

// Records the first failing option.
class Options {
 public:
  Options(const http::CurlLibrary& curl, CURL* easy) : curl_(curl), easy_(easy) {}
  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode result = curl_.easy_setopt(easy_, option, value);
    if (result != CURLE_OK && first_failure_ == CURLE_OK) first_failure_ = result;
  }
  CURLcode result() const { return first_failure_; }

 private:
  const http::CurlLibrary& curl_;
  CURL* easy_;
  CURLcode first_failure_ = CURLE_OK;
};

// Makes the transfer's handle, on the transfer thread; why not, if it could not.
std::optional<std::string> configure(Transfer& transfer, const http::CurlLibrary& curl,
                                     std::shared_ptr<const http::TrustStore> roots) {
  transfer.curl = &curl;
  transfer.roots = std::move(roots);
  transfer.easy = curl.easy_init();
  if (!transfer.easy) return "Could not start an HTTP transfer";
  for (const auto& line : transfer.header_lines) {
    curl_slist* appended = curl.slist_append(transfer.header_list, line.c_str());
    if (!appended) return "Could not start an HTTP transfer";
    transfer.header_list = appended;
  }

  Options options(curl, transfer.easy);
  options.set(CURLOPT_URL, transfer.url.c_str());
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  // The resolver's answer is the only word on proxies. Both are set even when empty: libcurl would otherwise
  // take a proxy from the proxy variables and the hosts to exempt from no_proxy. An HTTPS request goes
  // through the proxy's CONNECT tunnel, so the proxy never sees its headers.
  options.set(CURLOPT_PROXY, transfer.proxy.c_str());
  options.set(CURLOPT_NOPROXY, "");
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  options.set(CURLOPT_HTTPHEADER, transfer.header_list);
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_OPENSOCKETFUNCTION, &open_socket_closed_on_exec);
  options.set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (transfer.total_timeout > milliseconds::zero())
    options.set(CURLOPT_TIMEOUT_MS,
                static_cast<long>(std::min<milliseconds::rep>(transfer.total_timeout.count(), LONG_MAX)));
  // The client's roots only, for the server and for an HTTPS proxy alike; never the system's store.
  options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  options.set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  options.set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  options.set(CURLOPT_SSL_CTX_FUNCTION, &use_client_roots);
  options.set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(transfer.roots.get()));
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is not the reply.
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  options.set(CURLOPT_ERRORBUFFER, transfer.error_text);
  options.set(CURLOPT_HEADERFUNCTION, &on_header_line);
  options.set(CURLOPT_HEADERDATA, &transfer);
  options.set(CURLOPT_WRITEFUNCTION, &on_body);
  options.set(CURLOPT_WRITEDATA, &transfer);
  options.set(CURLOPT_PRIVATE, &transfer);
  if (options.result() != CURLE_OK) return curl.easy_strerror(options.result());
  return std::nullopt;
}

class Engine {
 public:
  explicit Engine(std::string extra_roots) : extra_roots_(std::move(extra_roots)) {}
  ~Engine() { shut_down(); }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void start(std::shared_ptr<Transfer> transfer) {
    if (auto refused = post(Command::start, transfer)) conclude(*transfer, std::move(refused));
  }
  void cancel(std::shared_ptr<Transfer> transfer) { post(Command::cancel, std::move(transfer)); }
  void resume(std::shared_ptr<Transfer> transfer) { post(Command::resume, std::move(transfer)); }

  // Stops the transfer thread; transfers still running fail as closed. Later commands are ignored.
  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      if (multi_) curl_->multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
    for (auto& [kind, transfer] : commands_)
      if (kind == Command::start) conclude(*transfer, kClosed);
    commands_.clear();
    while (!running_.empty()) end(*running_.begin()->second, kClosed);
    if (multi_) curl_->multi_cleanup(multi_);
  }

 private:
  enum class Command { start, cancel, resume };
  using Commands = std::vector<std::pair<Command, std::shared_ptr<Transfer>>>;

  // Queues a command, starting the transfer thread with the first; why it was refused, if it was.
  std::optional<std::string> post(Command kind, std::shared_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    if (stopping_) return kClosed;
    if (broken_) return broken_;
    commands_.emplace_back(kind, std::move(transfer));
    if (multi_) {
      curl_->multi_wakeup(multi_);
    } else if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] {
          // Named from within: naming another thread opens its comm file, without close-on-exec.
          pthread_setname_np(pthread_self(), "varno-http");
          run();
        });
      } catch (const std::system_error& error) {
        commands_.pop_back();
        return std::string("Could not start the HTTP client's thread: ") + error.what();
      }
    }
    return std::nullopt;
  }

  // Loads OpenSSL and libcurl and makes the multi handle and the roots' store; why not, if it could not.
  std::optional<std::string> start_up() {
    auto ssl = openssl();
    if (!ssl) return "The HTTP client's TLS library could not be loaded. " + ssl.error();
    auto library = http::curl_library();
    if (!library) return library.error();
    CURLM* multi = (*library)->multi_init();
    if (!multi) return "Could not start the HTTP client";
    const auto compiled = context::trust_anchors();
    roots_ = std::make_shared<const http::TrustStore>(
        **ssl, std::string_view(reinterpret_cast<const char*>(compiled.data()), compiled.size()), extra_roots_);
    std::lock_guard lock(mutex_);
    curl_ = *library;
    multi_ = multi;
    return std::nullopt;
  }

  void run() {
    if (auto failure = start_up()) {
      Commands refused;
      {
        std::lock_guard lock(mutex_);
        broken_ = failure;
        refused.swap(commands_);
      }
      for (auto& [kind, transfer] : refused)
        if (kind == Command::start) conclude(*transfer, failure);
      return;
    }
    for (;;) {
      Commands commands;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (auto& [kind, transfer] : commands) {
        switch (kind) {
          case Command::start:
            begin(std::move(transfer));
            break;
          case Command::cancel:
            if (running_.contains(transfer.get())) retire(*transfer);
            break;
          case Command::resume:
            if (running_.contains(transfer.get())) {
              transfer->idle_deadline = after(transfer->idle_timeout);
              curl_->easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
            break;
        }
      }

      int still_running = 0;
      curl_->multi_perform(multi_, &still_running);
      int queued = 0;
      while (CURLMsg* message = curl_->multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message is gone once its handle is removed.
        const CURLcode result = message->data.result;
        Transfer* transfer = nullptr;
        curl_->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        finish(*transfer, result);
      }

      const Clock::time_point next = strike_deadlines();
      int wait_ms = INT_MAX;
      if (next != kNever) {
        const auto left = std::chrono::ceil<milliseconds>(next - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
      }
      // The transport shortens the wait to its own next time-out.
      curl_->multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  void begin(std::shared_ptr<Transfer> transfer) {
    if (auto failure = configure(*transfer, *curl_, roots_)) {
      conclude(*transfer, std::move(failure));
      return;
    }
    if (const CURLMcode added = curl_->multi_add_handle(multi_, transfer->easy); added != CURLM_OK) {
      conclude(*transfer, curl_->multi_strerror(added));
      return;
    }
    transfer->head_deadline = after(transfer->head_timeout);
    Transfer* key = transfer.get();
    running_.emplace(key, std::move(transfer));
  }
  // Fails the transfers whose head or idle time-out has passed; the earliest deadline still ahead.
  Clock::time_point strike_deadlines() {
    const auto now = Clock::now();
    auto next = kNever;
    std::vector<std::pair<Transfer*, std::string>> struck;
    for (auto& [key, transfer] : running_) {
      if (now >= transfer->head_deadline) {
        struck.emplace_back(key, "No reply head within " + std::to_string(transfer->head_timeout.count()) + " ms");
      } else if (now >= transfer->idle_deadline) {
        struck.emplace_back(key, "No data received for " + std::to_string(transfer->idle_timeout.count()) + " ms");
      } else {
        next = std::min({next, transfer->head_deadline, transfer->idle_deadline});
      }
    }
    for (auto& [key, text] : struck) end(*key, std::move(text));
    return next;
  }

  void finish(Transfer& transfer, CURLcode result) {
    std::optional<std::string> failure;
    if (transfer.own_failure) {
      failure = transfer.own_failure;
    } else if (result != CURLE_OK) {
      failure = transfer.error_text[0] ? transfer.error_text : curl_->easy_strerror(result);
      // Published with the end, under the transfer's lock.
      transfer.proxy_unreached =
          !transfer.reader.complete() && proxy_unreached(*curl_, transfer.easy, transfer.proxy, result);
    } else if (!transfer.reader.complete()) {
      failure = "The reply ended before its head";
    }
    end(transfer, std::move(failure));
  }

  // Removes the transfer, closing its connection unless the exchange was complete, and concludes it.
  void end(Transfer& transfer, std::optional<std::string> failure) {
    auto kept = running_.at(&transfer);
    retire(transfer);
    conclude(transfer, std::move(failure));
  }

  void retire(Transfer& transfer) {
    curl_->multi_remove_handle(multi_, transfer.easy);
    curl_->easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    running_.erase(&transfer);
  }

  const std::string extra_roots_;
  std::mutex mutex_;
  Commands commands_;
  bool stopping_ = false;
  // Why the transport could not be started; every request fails with it.
  std::optional<std::string> broken_;
  // Set once the transport has started; the transfer thread's own after that.
  const http::CurlLibrary* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  std::shared_ptr<const http::TrustStore> roots_;
  // The transfer thread's own.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> running_;
  std::thread thread_;
};

// The awaiting task's hold on a started transfer: dropping it ends the transfer.
class TransferHold {
 public:
  enum class Until { head, piece, end };

  TransferHold(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {
    engine_->start(transfer_);
  }
  TransferHold(TransferHold&&) = default;
  TransferHold& operator=(TransferHold&&) = delete;
  ~TransferHold() {
    if (!transfer_) return;
    bool ended;
    {
      std::lock_guard lock(transfer_->mutex);
      ended = transfer_->ended;
    }
    if (!ended) engine_->cancel(transfer_);
  }

  Transfer& transfer() { return *transfer_; }

  // Whether the transfer has ended short of its proxy.
  bool proxy_unreached() {
    std::lock_guard lock(transfer_->mutex);
    return transfer_->ended && transfer_->proxy_unreached;
  }

  Task<void> wait(Until until) {
    for (;;) {
      {
        std::lock_guard lock(transfer_->mutex);
        if (transfer_->ended) co_return;
        if (until == Until::head && transfer_->head) co_return;
        if (until == Until::piece && !transfer_->body.empty()) co_return;
      }
      co_await transfer_->changed.wait();
    }
  }

  // The unread body so far, resuming a transfer paused on it.
  std::string take_body() {
    std::string taken;
    bool resume;
    {
      std::lock_guard lock(transfer_->mutex);
      taken.swap(transfer_->body);
      resume = std::exchange(transfer_->paused, false);
    }
    if (resume) engine_->resume(transfer_);
    return taken;
  }

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
};

class CurlBodyStream final : public HttpBodyStream {
 public:
  CurlBodyStream(TransferHold hold, HttpReplyHead head) : hold_(std::move(hold)), head_(std::move(head)) {}

  const HttpReplyHead& head() const override { return head_; }

  Task<Result<std::optional<std::string>>> next_piece() override {
    co_await hold_.wait(TransferHold::Until::piece);
    std::string piece = hold_.take_body();
    if (!piece.empty()) co_return std::optional<std::string>(std::move(piece));
    Transfer& transfer = hold_.transfer();
    std::lock_guard lock(transfer.mutex);
    if (transfer.failure) co_return Error{*transfer.failure};
    co_return std::optional<std::string>();
  }

 private:
  TransferHold hold_;
  HttpReplyHead head_;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string_view extra_roots) : engine_(std::make_shared<Engine>(std::string(extra_roots))) {}
  ~CurlHttpClient() override { engine_->shut_down(); }

  Task<Result<HttpReply>> fetch(HttpRequest request) override {
    auto reached = co_await through_proxies(request, TransferHold::Until::end);
    if (!reached) co_return Error{reached.error()};
    Transfer& transfer = reached->transfer();
    std::lock_guard lock(transfer.mutex);
    if (transfer.failure) co_return Error{*transfer.failure};
    HttpReply reply{std::move(*transfer.head), std::move(transfer.body)};
    co_return reply;
  }

  Task<Result<std::unique_ptr<HttpBodyStream>>> open(HttpRequest request) override {
    auto reached = co_await through_proxies(request, TransferHold::Until::head);
    if (!reached) co_return Error{reached.error()};
    TransferHold hold = std::move(*reached);
    std::optional<HttpReplyHead> head;
    {
      Transfer& transfer = hold.transfer();
      std::lock_guard lock(transfer.mutex);
      if (!transfer.head) co_return Error{transfer.failure.value_or(kClosed)};
      head = transfer.head;
    }
    std::unique_ptr<HttpBodyStream> stream = std::make_unique<CurlBodyStream>(std::move(hold), std::move(*head));
    co_return stream;
  }

 private:
  // The request through the resolver's proxies for its address (asked for each request, as the resolver may
  // answer each address differently), waited for `until`: each in turn, the next only when the one before
  // could not be reached, as the web view goes through them. The request's limits span all the tries.
  Task<Result<TransferHold>> through_proxies(const HttpRequest& request, TransferHold::Until until) {
    auto proxies = co_await http::curl_proxies_for(request.url);
    if (!proxies) co_return Error{proxies.error()};
    const auto started = Clock::now();
    const bool streamed = until != TransferHold::Until::end;
    for (std::size_t i = 0;; ++i) {
      const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
      auto transfer = describe(request, (*proxies)[i], streamed, spent);
      if (!transfer) co_return Error{transfer.error()};
      TransferHold hold(engine_, std::move(*transfer));
      co_await hold.wait(until);
      if (i + 1 == proxies->size() || !hold.proxy_unreached() || limits_spent(request, Clock::now() - started)) {
        co_return std::move(hold);
      }
    }
  }

  static bool limits_spent(const HttpRequest& request, Clock::duration spent) {
    const auto passed = [spent](milliseconds limit) { return limit > milliseconds::zero() && spent >= limit; };
    return passed(request.total_timeout) || passed(request.head_timeout);
  }

  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(std::string_view extra_roots) {
  return std::make_unique<CurlHttpClient>(extra_roots);
}

}  // namespace varno::shell
