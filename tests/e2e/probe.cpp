// A small program of the desktop layer for the end-to-end harness: a "main" window on the stand-in
// service with the main window's rules, a local page that calls page and built-in commands through the
// bridge, and a local page that tries an inline script. Everything it learns goes to the report file,
// one JSON object a line.
//
//   varno-shell-probe --service http://127.0.0.1:PORT/ --report FILE --quit-file FILE [--restart-check]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

#include "context/app_context.h"
#include "context/embedded_images.h"
#include "shell/desktop.h"
#include "shell/icon/pixbuf_icon_platform.h"

namespace varno::context {
PageAssets e2e_page_assets();  // tests/e2e/pages, packed when the probe is built
}

namespace {

using namespace varno::shell;
using nlohmann::json;

struct Options {
  std::string service;  // with its trailing "/"
  std::filesystem::path report;
  std::filesystem::path quit_file;
  // Opens "second" in place of the automatic sign-in, builds the main window alone and sets no
  // cookie.
  bool restart_check = false;
};

// Lines come from the window handlers and from the driving thread, so the mutex keeps each one
// whole. The file is opened and closed for each line, which lets the harness read a line as soon
// as write() has returned.
class Report {
 public:
  explicit Report(std::filesystem::path path) : path_(std::move(path)) {}
  void write(const json& line) {
    std::lock_guard lock(mutex_);
    std::ofstream out(path_, std::ios::app);
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
};

// scheme://host:port of an http(s) URL, for the main window's same-origin rule.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

const char* source_name(NavigationSource source) {
  switch (source) {
    case NavigationSource::user: return "user";
    case NavigationSource::page: return "page";
    case NavigationSource::unknown: break;
  }
  return "unknown";
}

bool is_web_link(const std::string& url) {
  return url.starts_with("http:") || url.starts_with("https:") || url.starts_with("mailto:");
}

std::string host_of(const std::string& url) {
  std::string origin = origin_of(url);
  origin = origin.substr(origin.find("://") + 3);
  return origin.substr(0, origin.rfind(':'));
}

// How many of this process's children are the engine's network process.
int network_processes_started() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes, and processes that have ended meanwhile, yield no
    // such line.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // The process name stands in parentheses and may itself hold spaces or ")", so fields are read
    // from after the last one: "42 (a b) S 7 ..." gives state "S" and parent "7".
    std::istringstream after_name(line.substr(line.rfind(')') + 1));
    std::string state, parent;
    after_name >> state >> parent;
    if (parent != self) continue;
    std::ifstream command(entry.path() / "cmdline");
    // The arguments are separated by NUL bytes, which the string keeps, so the search covers the
    // whole command line.
    const std::string program((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
    if (program.find("WebKitNetworkProcess") != std::string::npos) ++count;
  }
  return count;
}

// The network process's start competes with the first window's theme parse for the cores: it is counted when
// the first window gets its title bar, after that parse.
void count_network_processes_at_the_first_title_bar(Report& report) {
  // The hook is a plain function without captures and reaches the report through this static, so
  // the report must outlive the hook.
  static Report* to = &report;
  // Signals are registered when their class is initialised. Referencing the header bar class
  // initialises GtkWidget as its ancestor; without that the lookup of "parent-set" could find
  // nothing before the first widget exists.
  g_type_class_ref(GTK_TYPE_HEADER_BAR);
  g_signal_add_emission_hook(
      g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        // values[0] is the widget that emitted the signal. TRUE keeps the hook installed for the
        // next emission.
        if (!GTK_IS_HEADER_BAR(g_value_get_object(&values[0]))) return TRUE;
        to->write({{"event", "network-processes-at-first-title-bar"}, {"count", network_processes_started()}});
        // FALSE removes the hook, so one count is reported at most.
        return FALSE;
      },
      nullptr, nullptr);
}

int search_entries_under(GtkWidget* widget) {
  int count = GTK_IS_SEARCH_ENTRY(widget) ? 1 : 0;
  if (GTK_IS_CONTAINER(widget)) {
    // The list is newly allocated but the widgets in it are borrowed, so the list alone is freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) count += search_entries_under(GTK_WIDGET(child->data));
    g_list_free(children);
  }
  return count;
}

// The find bar's entry in the window of that title, counted on the main thread, which owns the widgets.
int search_entries_in_window(const char* title) {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    // A window without a title gives null here.
    const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
    if (shown && std::string(shown) == title) count += search_entries_under(GTK_WIDGET(item->data));
  }
  g_list_free(windows);
  return count;
}

// The handlers keep a reference to `report`, which must outlive the windows. The first window that
// fails to build ends the set-up with its error.
Result<void> build_windows(Application& app, const Options& options, Report& report) {
  // Has to be in place before the first window is built, or that window's title bar would go by
  // uncounted.
  count_network_processes_at_the_first_title_bar(report);
  const std::string service_origin = origin_of(options.service);
  const FrameColors dark_frame{.caption = {0x12, 0x12, 0x12}, .caption_text = {0xF5, 0xF5, 0xF5},
                               .border = {0x26, 0x26, 0x26}};
  WindowAttributes main{
      .label = "main",
      .title = "Varno probe",
      .content = ExternalUrl{options.service + (options.restart_check ? "second" : "sign-in?auto=1")},
      .inner_size = {900, 600},
      .min_inner_size = Size{500, 400},
      .visible = true,
      .dark_theme = true,
      .background = Rgba{0x12, 0x12, 0x12},
      .browser_keys = true,
      .navigation_rule =
          [&report, service_origin](const Navigation& navigation) {
            const std::string& url = navigation.url;
            if (origin_of(url) == service_origin) return NavigationAnswer::allow;
            // A link handed to the opener is reported as refused too, because in both cases this
            // window does not load it.
            report.write({{"event", "navigation-refused"}, {"url", url}, {"source", source_name(navigation.source)}});
            return is_web_link(url) ? NavigationAnswer::hand_to_opener : NavigationAnswer::refuse;
          },
      .new_window_rule = [](const std::string& url) { return is_web_link(url); },
  };
  auto window = app.build_window(std::move(main));
  if (!window) return Error{window.error()};
  (*window)->style_frame(dark_frame);
  std::weak_ptr<Window> weak = *window;
  (void)(*window)->on_close_request([weak] {
    // Closing merely hides the window, so the probe keeps running until the quit file appears.
    if (auto self = weak.lock()) (void)self->hide();
    return false;
  });
  (void)(*window)->on_zoom_changed([&report](double zoom) { report.write({{"event", "zoom"}, {"zoom", zoom}}); });
  (void)(*window)->on_key_press([weak, &report](const KeyPress& key) {
    if (!key.control || (key.key != "0" && key.key != "KP_0")) return false;
    report.write({{"event", "reset-key"}, {"key", key.key}});
    if (auto self = weak.lock()) (void)self->set_zoom(1.0);
    return true;
  });
  if (options.restart_check) return {};

  // Every change of the dark preference makes the toolkit parse its whole theme again; the later windows,
  // dark as the first, must not change it.
  static int dark_preference_changes = 0;
  // Connected after the main window is built, so the count covers the later windows alone. The
  // counter is static because the callback cannot capture.
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(+[](gpointer, gpointer, gpointer) { ++dark_preference_changes; }), nullptr);

  auto local_only = [](const Navigation& navigation) {
    // The trailing slash ends the host, so a longer host name that begins the same way does not
    // match.
    return navigation.url.starts_with("varno://varno.localhost/") ? NavigationAnswer::allow : NavigationAnswer::refuse;
  };
  // Taken by value because the elements of an initializer list are const, while the loop completes
  // each one and moves it into the window.
  for (WindowAttributes local : {
           WindowAttributes{.label = "settings", .title = "Probe local page", .content = AppPage{"index.html"},
                            .inner_size = {640, 480}},
           WindowAttributes{.label = "onboarding", .title = "Probe policy page", .content = AppPage{"csp.html"},
                            .inner_size = {480, 360}},
       }) {
    local.placement = Placement::centred;
    local.visible = true;
    local.dark_theme = true;
    local.background = Rgba{0x12, 0x12, 0x12};
    local.navigation_rule = local_only;
    auto built = app.build_window(std::move(local));
    if (!built) return Error{built.error()};
    (*built)->style_frame(dark_frame);
  }
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  report.write({{"event", "dark-preference"}, {"dark", dark == TRUE}, {"changes", dark_preference_changes}});
  // The title has to match the one given to the main window above.
  report.write({{"event", "find-entries"}, {"count", search_entries_in_window("Varno probe")}});
  return {};
}

// The store's answer for `url`, waited for on this (the driving, not the main) thread.
Result<std::vector<Cookie>> cookies_for(Window& window, const std::string& url) {
  auto answer = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
  auto answered = answer->get_future();
  window.cookies().read_cookies(url, [answer](Result<std::vector<Cookie>> cookies) {
    answer->set_value(std::move(cookies));
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return Error{"The cookie store did not answer"};
  }
}

bool has_cookie(Window& window, const std::string& url, const std::string& name) {
  auto cookies = cookies_for(window, url);
  // A store that answers with an error counts as not having the cookie, so the caller simply tries
  // again.
  return cookies && std::any_of(cookies->begin(), cookies->end(), [&](const Cookie& c) { return c.name == name; });
}

// Waits for the sign-in on the stand-in, reads the session through the cookie store, adds a cookie of
// its own and opens the service's home page, which carries both.
void drive(Application& app, const Options& options, Report& report, std::atomic<bool>& stop) {
  // Gives the cookies as "name=value" strings once a session cookie is among them. Until then, and
  // when the window or the store's answer is missing, it gives nothing and the loop below asks
  // again.
  auto session_names = [&]() -> std::optional<json> {
    auto window = app.window("main");
    if (!window) return std::nullopt;
    auto cookies = cookies_for(*window, options.service + "api/v1/notifications/desktop-stream");
    if (!cookies) {
      report.write({{"event", "cookie-error"}, {"error", cookies.error()}});
      return std::nullopt;
    }
    json names = json::array();
    bool signed_in = false;
    for (const Cookie& cookie : *cookies) {
      names.push_back(cookie.name + "=" + cookie.value);
      // Comparing the end of the name also accepts a prefixed form such as
      // "__Secure-better-auth.session_token".
      signed_in = signed_in || cookie.name.ends_with("better-auth.session_token");
    }
    if (!signed_in) return std::nullopt;
    return names;
  };

  // Once set, the loop does nothing but watch for the quit file and `stop`.
  bool driven = false;
  while (!stop) {
    // Looked at before the sign-in, so the harness can end a probe that never got a session.
    if (std::filesystem::exists(options.quit_file)) {
      if (auto window = app.window("main")) {
        auto url = window->url();
        // The field carries the error text when the address cannot be read.
        report.write({{"event", "main-url"}, {"url", url ? *url : url.error()}});
      }
      app.exit(0);
      return;
    }
    if (!driven) {
      if (auto names = session_names()) {
        driven = true;
        report.write({{"event", "cookies"}, {"cookies", *names}});
        if (!options.restart_check) {
          auto window = app.window("main");
          auto set = window->cookies().set_cookie(
              Cookie{.name = "probe_set", .value = "from-shell", .domain = host_of(options.service), .path = "/"});
          report.write({{"event", "cookie-set"}, {"ok", set.ok()}, {"error", set.error()}});
          // The store takes the cookie asynchronously; a page load racing it could go without it.
          for (int tries = 0; tries < 100 && !has_cookie(*window, options.service, "probe_set"); ++tries) {
            // 100 tries of 50 ms wait about 5 seconds, plus the time the store takes to answer;
            // after that the page is opened even without the cookie.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          (void)window->navigate(options.service + "home");
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Ends with 2 for wrong arguments, 101 when the application cannot be built or fails fatally, and
// otherwise with the code run() returns.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that stands last without its value is passed over; its field stays empty and the
    // check below prints the usage.
    if (arg == "--service" && i + 1 < argc) options.service = argv[++i];
    else if (arg == "--report" && i + 1 < argc) options.report = argv[++i];
    else if (arg == "--quit-file" && i + 1 < argc) options.quit_file = argv[++i];
    else if (arg == "--restart-check") options.restart_check = true;
  }
  if (options.service.empty() || options.report.empty() || options.quit_file.empty()) {
    std::cerr << "usage: varno-shell-probe --service URL --report FILE --quit-file FILE [--restart-check]\n";
    return 2;
  }
  if (!options.service.ends_with('/')) options.service += '/';

  // Declared before the builder and the application, and so destroyed after them: their handlers
  // hold references to the report, the tasks and the mutex.
  Report report(options.report);
  std::vector<std::thread> tasks;
  std::mutex tasks_mutex;

  ApplicationBuilder builder;
  builder.command_handler([&](CommandRequest& request) {
    const std::string label = request.window ? request.window->label() : "";
    if (request.command == "probe_echo") {
      request.reply.resolve({{"echo", request.args}, {"window", label}});
      return true;
    }
    if (request.command == "probe_flag") {
      auto flag = bool_argument(request, "flag");
      if (!flag) request.reply.reject(flag.error());
      else request.reply.resolve(*flag);
      return true;
    }
    if (request.command == "probe_later") {
      // Answered from another thread, as a task would.
      std::lock_guard lock(tasks_mutex);
      // The reply moves into the thread, which answers after this handler has returned. The thread
      // is kept in `tasks` because destroying a joinable thread would terminate the program.
      tasks.emplace_back([reply = std::move(request.reply)]() mutable { reply.resolve({{"later", true}}); });
      return true;
    }
    if (request.command == "probe_report") {
      report.write({{"event", "page-report"}, {"window", label}, {"report", request.args}});
      request.reply.resolve();
      return true;
    }
    // Not one of the probe's commands: false reports it as not handled here.
    return false;
  });
  builder.setup([&](Application& app) { return build_windows(app, options, report); });

  auto built = builder.build(varno::context::build_app_context(
      varno::context::AssetProvider(varno::context::e2e_page_assets()),
      varno::shell::PixbufIconPlatform(varno::context::app_icon_ico())));
  if (!built) {
    std::cerr << "Varno could not start: " << built.error() << "\n";
    return 101;
  }
  // Refers into `built`, which therefore has to live until the driving thread is joined.
  DesktopApplication& app = **built;

  std::atomic<bool> stop = false;
  // Starts before run(), which does no harm to the polling: while there is no "main" window,
  // drive() finds no session and tries again.
  std::thread driver([&] { drive(app, options, report, stop); });
  int code = 0;
  try {
    code = app.run();
  } catch (const FatalError& failure) {
    std::cerr << failure.what() << "\n";
    code = 101;
  }
  // Must come before the join: when run() ends for another reason than the quit file, this flag is
  // what gets the driving thread out of its loop.
  stop = true;
  driver.join();
  for (auto& task : tasks) task.join();
  // Written after the driving thread and the tasks have ended, so it follows their lines in the
  // report.
  report.write({{"event", "exit"}, {"code", code}});
  return code;
}
