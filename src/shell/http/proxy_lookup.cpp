#include "shell/http/proxy_lookup.h"

#include <gio/gio.h>
#include <pthread.h>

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
#include "shell/runtime/notifier.h"
#include "shell/runtime/sleep.h"

// Lookups run on a thread that iterates a main context of its own for the life of the process. GLib's
// default resolver is made once per process, on the context of its first user, and the desktop settings it
// watches report their changes there: that context has to go on being iterated after any client has gone.

namespace varno::shell::http {
namespace {

// One lookup, shared by the awaiting task and the lookup thread.
struct Lookup {
  explicit Lookup(std::string address) : url(std::move(address)), cancellable(g_cancellable_new()) {}
  ~Lookup() { g_object_unref(cancellable); }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  void conclude(Result<std::vector<std::string>> proxy) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(proxy);
    }
    answered.notify_one();
  }

  const std::string url;
  GCancellable* const cancellable;
  std::mutex mutex;
  std::optional<Result<std::vector<std::string>>> outcome;
  Notifier answered;
};

using Held = std::shared_ptr<Lookup>;

class LookupThread {
 public:
  static LookupThread& instance() {
    // Never destroyed, so its context outlives every client (see above).
    static LookupThread* const thread = new LookupThread();
    return *thread;
  }

  void start(Held lookup) {
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &LookupThread::ask, new Held(std::move(lookup)),
                               [](gpointer held) { delete static_cast<Held*>(held); });
  }

 private:
  LookupThread() : context_(g_main_context_new()) {
    std::thread iterate([context = context_] {
      g_main_context_push_thread_default(context);
      for (;;) g_main_context_iteration(context, TRUE);
    });
    pthread_setname_np(iterate.native_handle(), "varno-proxy");
    iterate.detach();
  }

  static gboolean ask(gpointer held) {
    const Held& lookup = *static_cast<Held*>(held);
    g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), lookup->url.c_str(), lookup->cancellable,
                                  &LookupThread::answered, new Held(lookup));
    return G_SOURCE_REMOVE;
  }

  static void answered(GObject* resolver, GAsyncResult* result, gpointer held) {
    const std::unique_ptr<Held> lookup(static_cast<Held*>(held));
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
    if (!answer) {
      (*lookup)->conclude(Error{std::string("Could not look up the proxy: ") + error->message});
      g_error_free(error);
      return;
    }
    const std::vector<std::string_view> entries(answer, answer + g_strv_length(answer));
    auto proxies = curl_proxies_from_answer(entries);
    g_strfreev(answer);
    if (!proxies.empty()) {
      (*lookup)->conclude(std::move(proxies));
    } else {
      (*lookup)->conclude(Error{"The proxy settings name no proxy this program can use"});
    }
  }

  GMainContext* const context_;
};

Task<Result<std::vector<std::string>>> outcome_of(Held lookup) {
  for (;;) {
    {
      std::lock_guard lock(lookup->mutex);
      if (lookup->outcome) co_return std::move(*lookup->outcome);
    }
    co_await lookup->answered.wait();
  }
}

// Cancels the lookup when the task lets go of it, answered or not.
class CancelOnExit {
 public:
  explicit CancelOnExit(GCancellable* cancellable) : cancellable_(cancellable) {}
  ~CancelOnExit() { g_cancellable_cancel(cancellable_); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  GCancellable* cancellable_;
};

}  // namespace

Task<Result<std::vector<std::string>>> curl_proxies_for(std::string url) {
  auto lookup = std::make_shared<Lookup>(std::move(url));
  const CancelOnExit cancel_on_exit(lookup->cancellable);
  LookupThread::instance().start(lookup);
  auto answer = outcome_of(lookup);
  auto limit = sleep_for(kProxyLookupLimit);
  auto first = co_await first_of(std::move(answer), std::move(limit));
  if (first.index() == 1)
    co_return Error{"No answer from the proxy resolver within " + std::to_string(kProxyLookupLimit.count()) + " s"};
  co_return std::move(std::get<0>(first));
}

}  // namespace varno::shell::http
