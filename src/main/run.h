#pragma once

#include <string_view>

namespace varno::app {

// What a build of the program compiles in besides the context.
struct BuildConfig {
  std::string_view service_origin;  // VARNO_DESKTOP_URL
  bool debug = false;               // debug builds also allow an http origin on the loopback host
  std::string_view policy_file;     // the machine policies
  std::string_view update_url;         // VARNO_UPDATE_URL: the update manifest
  std::string_view update_public_key;  // VARNO_UPDATE_PUBKEY: the release key that signs updates
  bool mock_capture_devices = false;   // test programs: pages see stand-in cameras, microphones and screens
  std::string_view extra_roots;        // test programs: PEM roots the HTTP client trusts besides its own
};

// The whole life of the process's main thread; the process ends inside it.
[[noreturn]] void run(int argc, char** argv, const BuildConfig& build);

}  // namespace varno::app
