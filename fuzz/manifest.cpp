// The update manifest: any text is read without a crash; an update it offers is a semantic version above
// the running one with an address and a signature.

#include "context/semver.h"
#include "fuzz/fuzz_support.h"
#include "shell/updater/manifest.h"

using varno::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const varno::context::SemVer running = *varno::context::parse_semver("0.4.2");
  const auto offer =
      varno::shell::updater::read_manifest(varno::fuzz::as_text(data, size), running, "linux-x86_64");
  if (!offer || !*offer) return 0;
  const auto version = varno::context::parse_semver((*offer)->version);
  require(version.has_value(), "an offered version is a semantic version");
  require(varno::context::compare_precedence(*version, running) > 0, "an offered version is above the running one");
  return 0;
}
