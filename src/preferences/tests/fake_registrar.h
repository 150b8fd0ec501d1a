#pragma once

#include <string>
#include <vector>

#include "preferences/start_at_sign_in.h"

namespace varno::preferences::testing {

// An in-memory sign-in entry; each operation can be made to fail.
class FakeStartAtSignInRegistrar final : public StartAtSignInRegistrar {
 public:
  bool enabled = false;
  bool fail = false;
  std::vector<std::string> calls;  // every enable and disable, in order
  mutable int queries = 0;         // how often is_enabled was asked

  Result<void> enable() override { return change("enable", true); }
  Result<void> disable() override { return change("disable", false); }
  Result<bool> is_enabled() const override {
    ++queries;
    if (fail) return Error{"registrar failed"};
    return enabled;
  }

 private:
  Result<void> change(std::string call, bool value) {
    calls.push_back(std::move(call));
    if (fail) return Error{"registrar failed"};
    enabled = value;
    return {};
  }
};

}  // namespace varno::preferences::testing
