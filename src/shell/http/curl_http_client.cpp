#include "shell/http/make_http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/http/proxy_lookup.h"
#include "shell/http/reply_head.h"
#include "shell/http/trust_anchors.h"
#include "shell/runtime/notifier.h"

// One transfer thread drives a curl multi handle for every request of a client. Tasks hand it work
// through a command list and a wake-up of its poll, and wait on a notifier per transfer; so a dropped
// task's transfer is removed (and its connection closed) as soon as that thread wakes.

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

// The roots a client trusts, parsed once for all its connections (parsing the compiled-in list takes tens of
// milliseconds on the transfer thread, which also reads the streams): the compiled-in list, then
// `extra_roots`. A connection's TLS context takes a reference to the store in place of the transport's own;
// a store that holds nothing trusts nothing.
class TrustAnchors {
 public:
  explicit TrustAnchors(std::string_view extra_roots) : store_(X509_STORE_new()) {
    if (!store_) throw std::bad_alloc();
    const auto compiled = context::trust_anchors();
    add(std::string_view(reinterpret_cast<const char*>(compiled.data()), compiled.size()));
    add(extra_roots);
  }
  ~TrustAnchors() { X509_STORE_free(store_); }
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // CURLOPT_SSL_CTX_FUNCTION, for the server's connection and an HTTPS proxy's alike.
  static CURLcode install(CURL*, void* ssl_context, void* self) {
    auto* anchors = static_cast<const TrustAnchors*>(self);
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), anchors->store_);
    return CURLE_OK;
  }

 private:
  void add(std::string_view pem) {
    if (pem.empty()) return;
    BIO* source = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!source) throw std::bad_alloc();
    STACK_OF(X509_INFO)* read = PEM_X509_INFO_read_bio(source, nullptr, nullptr, nullptr);
    BIO_free(source);
    for (int i = 0; read && i < sk_X509_INFO_num(read); ++i) {
      X509_INFO* info = sk_X509_INFO_value(read, i);
      if (info->x509) X509_STORE_add_cert(store_, info->x509);
    }
    sk_X509_INFO_pop_free(read, X509_INFO_free);
  }

  X509_STORE* store_;
};

// One exchange. The part under `mutex` is shared by the transfer thread and the awaiting task; the
// rest is set up before the start and then belongs to the transfer thread.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  std::mutex mutex;
  std::optional<HttpReplyHead> head;
  // Received and not yet taken. A whole-body transfer fills it on the transfer thread alone and hands it
  // over with `ended`.
  std::string body;
  bool paused = false;
  bool ended = false;
  std::optional<std::string> failure;
  // Notified when the awaiting task may find something new here.
  Notifier changed;

  // Kept while the handle may read them.
  std::shared_ptr<const TrustAnchors> anchors;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool streamed = false;
  std::optional<std::size_t> body_limit;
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

const char* too_long() { return curl_easy_strerror(CURLE_FILESIZE_EXCEEDED); }

// Whether a body of `length` bytes more would pass the request's limit; if so the transfer is to stop
// there, with that as its failure.
bool passes_limit(Transfer& transfer, std::uint64_t length) {
  if (!transfer.body_limit || length <= *transfer.body_limit - transfer.received) return false;
  transfer.own_failure = too_long();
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

class Engine {
 public:
  Engine() : multi_(curl_multi_init()) {
    if (!multi_) throw std::bad_alloc();
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "varno-http");
  }
  ~Engine() { shut_down(); }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void start(std::shared_ptr<Transfer> transfer) {
    if (!post(Command::start, transfer)) conclude(*transfer, kClosed);
  }
  void cancel(std::shared_ptr<Transfer> transfer) { post(Command::cancel, std::move(transfer)); }
  void resume(std::shared_ptr<Transfer> transfer) { post(Command::resume, std::move(transfer)); }

  // Stops the transfer thread; transfers still running fail as closed. Later commands are ignored.
  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    thread_.join();
    for (auto& [kind, transfer] : commands_)
      if (kind == Command::start) conclude(*transfer, kClosed);
    commands_.clear();
    while (!running_.empty()) end(*running_.begin()->second, kClosed);
    curl_multi_cleanup(multi_);
  }

 private:
  enum class Command { start, cancel, resume };
  using Commands = std::vector<std::pair<Command, std::shared_ptr<Transfer>>>;

  bool post(Command kind, std::shared_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    commands_.emplace_back(kind, std::move(transfer));
    curl_multi_wakeup(multi_);
    return true;
  }

  void run() {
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
              curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
            break;
        }
      }

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message is gone once its handle is removed.
        const CURLcode result = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        finish(*transfer, result);
      }

      const Clock::time_point next = strike_deadlines();
      int wait_ms = INT_MAX;
      if (next != kNever) {
        const auto left = std::chrono::ceil<milliseconds>(next - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
      }
      // The transport shortens the wait to its own next time-out.
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  void begin(std::shared_ptr<Transfer> transfer) {
    if (const CURLMcode added = curl_multi_add_handle(multi_, transfer->easy); added != CURLM_OK) {
      conclude(*transfer, curl_multi_strerror(added));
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
      failure = transfer.error_text[0] ? transfer.error_text : curl_easy_strerror(result);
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
    curl_multi_remove_handle(multi_, transfer.easy);
    curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    running_.erase(&transfer);
  }

  std::mutex mutex_;
  Commands commands_;
  bool stopping_ = false;
  CURLM* multi_;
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

// Records the first failing option.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(easy_, option, value);
    if (result != CURLE_OK && first_failure_ == CURLE_OK) first_failure_ = result;
  }
  CURLcode result() const { return first_failure_; }

 private:
  CURL* easy_;
  CURLcode first_failure_ = CURLE_OK;
};

// `proxy` as libcurl spells it, "" for none.
Result<std::shared_ptr<Transfer>> prepare(const HttpRequest& request, const std::string& proxy, bool streamed,
                                          std::shared_ptr<const TrustAnchors> anchors) {
  auto lines = http::request_header_lines(request.headers);
  if (!lines) return Error{lines.error()};
  auto transfer = std::make_shared<Transfer>();
  transfer->streamed = streamed;
  transfer->body_limit = request.body_limit;
  transfer->head_timeout = request.head_timeout;
  transfer->idle_timeout = request.idle_timeout;
  transfer->easy = curl_easy_init();
  if (!transfer->easy) return Error{"Could not start an HTTP transfer"};
  for (const auto& line : *lines) {
    curl_slist* appended = curl_slist_append(transfer->header_list, line.c_str());
    if (!appended) return Error{"Could not start an HTTP transfer"};
    transfer->header_list = appended;
  }

  transfer->anchors = std::move(anchors);

  Options options(transfer->easy);
  options.set(CURLOPT_URL, request.url.c_str());
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  // The resolver's answer is the only word on proxies. Both are set even when empty: libcurl would otherwise
  // take a proxy from the proxy variables and the hosts to exempt from no_proxy. An HTTPS request goes
  // through the proxy's CONNECT tunnel, so the proxy never sees its headers.
  options.set(CURLOPT_PROXY, proxy.c_str());
  options.set(CURLOPT_NOPROXY, "");
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  options.set(CURLOPT_HTTPHEADER, transfer->header_list);
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (request.total_timeout > milliseconds::zero())
    options.set(CURLOPT_TIMEOUT_MS,
                static_cast<long>(std::min<milliseconds::rep>(request.total_timeout.count(), LONG_MAX)));
  // The client's roots only, for the server and for an HTTPS proxy alike; never the system's store.
  options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  options.set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  options.set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  options.set(CURLOPT_SSL_CTX_FUNCTION, &TrustAnchors::install);
  options.set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(transfer->anchors.get()));
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to CONNECT is not the reply.
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  options.set(CURLOPT_ERRORBUFFER, transfer->error_text);
  options.set(CURLOPT_HEADERFUNCTION, &on_header_line);
  options.set(CURLOPT_HEADERDATA, transfer.get());
  options.set(CURLOPT_WRITEFUNCTION, &on_body);
  options.set(CURLOPT_WRITEDATA, transfer.get());
  options.set(CURLOPT_PRIVATE, transfer.get());
  if (options.result() != CURLE_OK) return Error{curl_easy_strerror(options.result())};
  return transfer;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string_view extra_roots)
      : anchors_(std::make_shared<const TrustAnchors>(extra_roots)), engine_(std::make_shared<Engine>()) {}
  ~CurlHttpClient() override { engine_->shut_down(); }

  Task<Result<HttpReply>> fetch(HttpRequest request) override {
    auto prepared = co_await prepare_with_proxy(request, false);
    if (!prepared) co_return Error{prepared.error()};
    TransferHold hold(engine_, std::move(*prepared));
    co_await hold.wait(TransferHold::Until::end);
    Transfer& transfer = hold.transfer();
    std::lock_guard lock(transfer.mutex);
    if (transfer.failure) co_return Error{*transfer.failure};
    HttpReply reply{std::move(*transfer.head), std::move(transfer.body)};
    co_return reply;
  }

  Task<Result<std::unique_ptr<HttpBodyStream>>> open(HttpRequest request) override {
    auto prepared = co_await prepare_with_proxy(request, true);
    if (!prepared) co_return Error{prepared.error()};
    TransferHold hold(engine_, std::move(*prepared));
    co_await hold.wait(TransferHold::Until::head);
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
  // Asked for each request, as the resolver may answer each address differently.
  Task<Result<std::shared_ptr<Transfer>>> prepare_with_proxy(const HttpRequest& request, bool streamed) {
    auto proxy = co_await http::curl_proxy_for(request.url);
    if (!proxy) co_return Error{proxy.error()};
    co_return prepare(request, *proxy, streamed, anchors_);
  }

  std::shared_ptr<const TrustAnchors> anchors_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(std::string_view extra_roots) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_unique<CurlHttpClient>(extra_roots);
}

}  // namespace varno::shell
