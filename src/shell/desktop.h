#pragma once

// The desktop layer: the application on GTK 3 and WebKitGTK. This header is the whole entry; no toolkit
// header comes with it.

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "context/app_context.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "shell/result.h"

namespace varno::shell {

// An unrecoverable failure on the main thread: a failed set-up, or an exception that escaped an event
// handler. The process entry reports its message and exits with code 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DesktopApplication : public Application {
 public:
  // Runs the event loop on the calling thread, which becomes the main thread, until exit() is asked, and
  // returns the exit code. The set-up hook runs at the first turn of the loop, before any window event.
  // Throws FatalError when the set-up hook fails or an event handler throws; the loop ends first.
  // While the loop runs, SIGTERM and SIGINT ask for exit(0).
  virtual int run() = 0;
};

class ApplicationBuilder {
 public:
  // Runs once, on the main thread, at the first turn of the loop. Its error, or one from the rest it leaves
  // for after drawing (Application::finish_setup_after_drawing), ends the loop with the FatalError
  // "Failed to setup app: error encountered during setup hook: <text>".
  using SetupHook = std::function<Result<void>(Application& app)>;
  // Initialised in registration order by build(), before the windowing toolkit starts; an error fails the
  // build. An initialiser may end the process (a second launch handing over to the first).
  using PluginInit = std::function<Result<void>(Application& app)>;

  ApplicationBuilder& plugin(PluginInit init);
  ApplicationBuilder& command_handler(CommandHandler handler);
  ApplicationBuilder& setup(SetupHook hook);
  // Test programs only: the webviews see stand-in cameras, microphones and screens instead of the machine's.
  ApplicationBuilder& mock_capture_devices();

  // Initialises the plug-ins, then the toolkit. One application per process.
  Result<std::unique_ptr<DesktopApplication>> build(context::AppContext context);

 private:
  std::vector<PluginInit> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  bool mock_capture_devices_ = false;
};

// The desktop's link opener (GIO), for use without an application.
std::unique_ptr<LinkOpener> make_desktop_link_opener();

}  // namespace varno::shell
