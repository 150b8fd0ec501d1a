#include "shell/http/proxy_lookup.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/http/proxy_answer.h"
#include "shell/runtime/first_of.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"

// Lookups run on a main context of their own, iterated by a thread while any request waits for an answer.
// GLib's default resolver is made once per process, on the context of its first user, and the desktop settings
// it watches report their changes there: between lookups those reports wait on the context, and the next
// lookup's thread sees to them before that lookup, which is queued after them.

namespace varno::shell::http {
namespace {

using Proxies = Result<std::vector<std::string>>;
using Answer = std::function<void(Proxies)>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;

// The requests waiting for the resolver, by number. The resolver is handed the number only: one that ignores
// the cancel and never answers keeps nothing of a request that has gone.
class Lookups {
 public:
  static Lookups& instance() {
    // Never destroyed: a resolver may answer at any time, even after a last request has gone.
    static Lookups* const lookups = new Lookups();
    return *lookups;
  }

  std::uint64_t start(std::string url, Answer answer) {
    std::uint64_t id = 0;
    bool idle = false;
    std::thread ended;
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
      waiting_.emplace(id, Waiting{std::move(url), CancellablePtr(g_cancellable_new()), std::move(answer)});
      idle = !std::exchange(iterating_, true);
      if (idle) ended = std::move(thread_);
    }
    if (idle) {
      // Joined unlocked, as that thread may still take a late answer; the context is free once it has ended.
      if (ended.joinable()) ended.join();
      std::lock_guard lock(mutex_);
      thread_ = std::thread(&Lookups::iterate, this);
    }
    g_main_context_invoke(context_, &Lookups::ask, GSIZE_TO_POINTER(id));
    return id;
  }

  // The request has gone: its lookup is cancelled, and a later answer dropped.
  void forget(std::uint64_t id) {
    if (auto waiting = take(id)) g_cancellable_cancel(waiting->cancellable.get());
  }

 private:
  struct Waiting {
    std::string url;
    CancellablePtr cancellable;
    Answer answer;
  };

  Lookups() : context_(g_main_context_new()) {}

  std::optional<Waiting> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return std::nullopt;
    Waiting waiting = std::move(found->second);
    waiting_.erase(found);
    // Its thread ends once nothing waits.
    if (waiting_.empty()) g_main_context_wakeup(context_);
    return waiting;
  }

  bool go_on_iterating() {
    std::lock_guard lock(mutex_);
    iterating_ = !waiting_.empty();
    return iterating_;
  }

  void iterate() {
    // Named from within: naming another thread opens its comm file, without close-on-exec.
    pthread_setname_np(pthread_self(), "varno-proxy");
    g_main_context_push_thread_default(context_);
    while (go_on_iterating()) g_main_context_iteration(context_, TRUE);
    // What is ready already (the asks of requests that have gone, late answers) is done with now, so that it
    // holds nothing until the next lookup.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  static gboolean ask(gpointer id) {
    Lookups& self = instance();
    std::string url;
    CancellablePtr cancellable;
    {
      std::lock_guard lock(self.mutex_);
      const auto found = self.waiting_.find(GPOINTER_TO_SIZE(id));
      if (found == self.waiting_.end()) return G_SOURCE_REMOVE;
      url = found->second.url;
      cancellable.reset(G_CANCELLABLE(g_object_ref(found->second.cancellable.get())));
    }
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), url.c_str(), cancellable.get(), &Lookups::answered,
                                  id);
    return G_SOURCE_REMOVE;
  }

  static void answered(GObject* resolver, GAsyncResult* result, gpointer id) {
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
    if (auto waiting = instance().take(GPOINTER_TO_SIZE(id))) waiting->answer(proxies_from(answer, error));
    if (error) g_error_free(error);
    g_strfreev(answer);
  }

  static Proxies proxies_from(gchar** answer, const GError* error) {
    if (!answer) return Error{std::string("Could not look up the proxy: ") + error->message};
    auto proxies = curl_proxies_from_answer(std::vector<std::string_view>(answer, answer + g_strv_length(answer)));
    if (proxies.empty()) return Error{"The proxy settings name no proxy this program can use"};
    return proxies;
  }

  GMainContext* const context_;
  std::mutex mutex_;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Waiting> waiting_;
  bool iterating_ = false;
  std::thread thread_;
};

// Forgets the lookup when the request ends, answered or not.
class ForgetOnExit {
 public:
  explicit ForgetOnExit(const std::uint64_t& id) : id_(id) {}
  ~ForgetOnExit() { Lookups::instance().forget(id_); }
  ForgetOnExit(const ForgetOnExit&) = delete;
  ForgetOnExit& operator=(const ForgetOnExit&) = delete;

 private:
  const std::uint64_t& id_;  // 0 until the lookup has started
};

}  // namespace

Task<Result<std::vector<std::string>>> curl_proxies_for(std::string url) {
  std::uint64_t id = 0;
  const ForgetOnExit forget(id);
  auto answer = await_answer<Proxies>(
      [&](Answer give) { id = Lookups::instance().start(std::move(url), std::move(give)); },
      Error{"The proxy lookup ended without an answer"});
  auto first = co_await first_of(std::move(answer), sleep_for(kProxyLookupLimit));
  if (first.index() == 1)
    co_return Error{"No answer from the proxy resolver within " + std::to_string(kProxyLookupLimit.count()) + " s"};
  co_return std::move(std::get<0>(first));
}

}  // namespace varno::shell::http
