#pragma once

#include <chrono>

#include "shell/runtime/task.h"

namespace varno::shell {

// Ends after `duration` on the steady clock; a cancelled sleep ends at once with an operation-aborted
// error.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace varno::shell
