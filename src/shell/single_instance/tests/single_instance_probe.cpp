// Claims the instance for the probe's identifier. The running instance prints one line per hand-over:
// "main" or "other" (whether the handler ran on the main thread inside the GLib main loop), then the
// working directory and each argument as ":" followed by its bytes in hexadecimal, separated by blanks.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "shell/single_instance/single_instance.h"
#include "shell/single_instance/tests/probe.h"

namespace {

std::string field(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = ":";
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varno::shell;
  const std::thread::id main_thread = std::this_thread::get_id();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    auto on_second_instance = [main_thread](std::vector<std::string> handed, std::string working_directory) {
      const bool in_main_loop = std::this_thread::get_id() == main_thread &&
                                g_main_context_is_owner(g_main_context_default()) && g_main_depth() > 0;
      std::string line = in_main_loop ? "main" : "other";
      line += " " + field(working_directory);
      for (const auto& argument : handed) line += " " + field(argument);
      print_line(line);
    };
    const char* deadline = std::getenv(probe::kDeadlineVariable);
    SingleInstanceGuard guard = SingleInstanceGuard::claim(
        probe::kAppId, arguments, on_second_instance,
        deadline ? std::chrono::milliseconds(std::stoi(deadline)) : kHandOverDeadline);
    if (guard.handed_over()) return 0;
    print_line(probe::kListening);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } catch (const SingleInstanceError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return probe::kClaimFailed;
  }
}
