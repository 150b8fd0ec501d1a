#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/link_opener.h"

namespace varno::shell::fakes {

// Remembers what it was asked to open; fails on request.
class FakeLinkOpener final : public LinkOpener {
 public:
  Result<void> open(std::string_view uri) override;

  // Every later open fails with `text` (and is still remembered) until succeed().
  void fail_with(std::string text);
  void succeed();
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace varno::shell::fakes
