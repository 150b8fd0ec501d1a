#include "main/run.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "context/context_check.h"
#include "context/embedded_images.h"
#include "main/page_commands.h"
#include "main/setup.h"
#include "main/windows.h"
#include "preferences/autostart_registrar.h"
#include "shell/desktop.h"
#include "shell/http/make_http_client.h"
#include "shell/icon/pixbuf_icon_platform.h"
#include "shell/runtime/runtime.h"
#include "shell/single_instance/single_instance.h"
#include "shell/updater/http_self_updater.h"

namespace varno::app {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

// The context is large; it is built on a thread of its own with an 8 MiB stack while this thread waits.
struct ContextJob {
  std::optional<context::AppContext> context;
};

void* build_context(void* argument) {
  // Named from within: naming another thread opens its comm file, without close-on-exec.
  pthread_setname_np(pthread_self(), "context");
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context = context::build_app_context(context::AssetProvider(context::compiled_page_assets()),
                                              shell::PixbufIconPlatform(context::app_icon_ico()));
  } catch (const context::ContextCheckFailure& failure) {
    std::fprintf(stderr, "thread 'context' failed at %s:%u:\n%s\n", failure.where().file_name(),
                 static_cast<unsigned>(failure.where().line()), failure.what());
  }
  return nullptr;
}

std::optional<context::AppContext> build_context_on_its_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    fatal(std::string("unable to wait for the context thread: ") + std::strerror(joined));
  }
  return std::move(job.context);
}

// The first component: a second launch hands over to the running instance and ends here with code 0.
shell::ApplicationBuilder::PluginInit single_instance(std::vector<std::string> arguments) {
  return [arguments = std::move(arguments)](shell::Application& app) -> shell::Result<void> {
    const std::span<const std::string> handed(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    try {
      auto guard = shell::SingleInstanceGuard::claim(
          app.info().identifier, handed,
          [&app](std::vector<std::string> second_arguments, std::string working_directory) {
            on_second_instance(app, second_arguments, working_directory);
          });
      if (guard.handed_over()) std::exit(0);
      app.state().manage(std::make_shared<shell::SingleInstanceGuard>(std::move(guard)));
    } catch (const shell::SingleInstanceError& error) {
      return shell::Error{error.what()};
    }
    return {};
  };
}

// The link opener needs no setting up; it keeps its place in the order of components.
shell::Result<void> no_settings(shell::Application&) { return {}; }

// What the self-updater takes from the context.
struct UpdaterContext {
  context::SemVer version;
  context::UpdaterSettings settings;
};

// Gives the instance up once the installer has started and this process is about to end; the installer
// waits for that end before it starts the new version. Never before the start: a start that fails leaves
// this process running, and it must stay the one instance. The guard is served on the main thread, so it
// is given up there. A main thread that is itself waiting (for the pending update's lock, which the
// installing thread holds) cannot answer; then the guard goes with the process, which ends at once.
void give_up_instance(shell::Application& app) {
  auto release = [&app] {
    if (auto guard = app.state().find<shell::SingleInstanceGuard>()) {
      shell::SingleInstanceGuard given_up = std::move(*guard);
    }
  };
  if (app.on_main_thread()) {
    release();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto released = done->get_future();
  if (!app.post([release, done] {
        release();
        done->set_value();
      })) {
    return;
  }
  released.wait_for(std::chrono::seconds(2));
}

// The self-updater over the program's HTTP client (which trusts `extra_roots` too), with its settings from the
// context; installers go to the data folder's "updates".
shell::ApplicationBuilder::PluginInit self_updater(UpdaterContext from, std::string_view extra_roots) {
  return [from = std::move(from), extra_roots](shell::Application& app) -> shell::Result<void> {
    std::shared_ptr<shell::HttpClient> client = shell::make_http_client(extra_roots);
    app.state().manage(client);
    const auto data = app.data_dir();
    std::shared_ptr<shell::SelfUpdater> updater = shell::updater::make_self_updater(
        *client, {.running_version = from.version,
                  .settings = from.settings,
                  .updates_folder = data ? std::optional(*data / "updates") : std::nullopt,
                  .installer_started = [&app] { give_up_instance(app); },
                  .end_process = shell::updater::end_process_after_install});
    app.state().manage(updater);
    return {};
  };
}

// Whether this process's program is the one the package `package` installs; an unreadable path counts as not.
bool running_package_managed_program(std::string_view package) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return !error && updates::installed_by_package_manager(executable, package);
}

// The start-at-sign-in registrar names its entry after the product.
shell::Result<void> start_at_sign_in_registrar(shell::Application& app) {
  app.state().manage<preferences::StartAtSignInRegistrar>(
      std::make_shared<preferences::XdgAutostartRegistrar>(app.info().name));
  return {};
}

}  // namespace

void run(int argc, char** argv, const BuildConfig& build) {
  // One allocator arena for every thread: the threads of this process seldom allocate at the same time, and
  // an arena of each thread's own keeps, at random, what that thread freed (up to 0.7 MiB more from one start
  // to the next). The engine's libraries have started a thread of theirs before `main` already; the limit
  // holds for it all the same, as a thread gets its arena at its first allocation and the limit governs the
  // arenas made after it is set (one made before would stay).
  mallopt(M_ARENA_MAX, 1);
  std::vector<std::string> arguments(argv, argv + argc);
  auto context = build_context_on_its_thread();
  if (!context) {
    std::fprintf(stderr, "the compiled-in application context failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }

  shell::ApplicationBuilder builder;
  builder.plugin(single_instance(arguments))  // single-instance guard
      .plugin(no_settings)                    // link opener
      .plugin(self_updater({context->package.version, context::updater_settings(context->config)},
                           build.extra_roots))
      .plugin(start_at_sign_in_registrar)
      .command_handler(invoke_handler)
      .setup([inputs = SetupInputs{.origin_text = build.service_origin,
                                   .allow_local_http = build.debug,
                                   .policy_file = std::string(build.policy_file),
                                   .arguments = arguments,
                                   .update_source = {.manifest_address = std::string(build.update_url),
                                                     .public_key = std::string(build.update_public_key),
                                                     .package_managed = running_package_managed_program(
                                                         context->package.package_name)}}](
                 shell::Application& app) {
        return setup_app(app, inputs);
      });

  if (build.mock_capture_devices) builder.mock_capture_devices();

  auto app = builder.build(std::move(*context));
  if (!app) fatal("Varno could not start: " + app.error());
  (*app)->state().manage(std::make_shared<shell::Runtime>());
  int code = 0;
  try {
    code = (*app)->run();
  } catch (const shell::FatalError& failure) {
    fatal(failure.what());
  }
  // Nothing is saved at exit: every file was written when its data changed. Tasks may still wait on the
  // runtime, so the process ends without tearing the application down.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace varno::app
