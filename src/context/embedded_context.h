#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The context's data files of context/, compiled in at build time.
namespace varno::context {

std::span<const std::uint8_t> app_json();          // identity, security, build, packaging, plugins
std::span<const std::uint8_t> permissions_json();  // the command groups' permission manifests
std::span<const std::uint8_t> bridge_js();         // the bridge's global object with core.invoke
std::span<const std::uint8_t> at_sign_in_js();     // its start-at-sign-in namespace
std::span<const std::uint8_t> opener_js();         // its link-opener namespace
std::span<const std::uint8_t> updater_js();        // its updater namespace

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace varno::context
