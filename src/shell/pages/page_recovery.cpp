/*
 * Grants a reload unless the last granted one is under kSettle old; refusals don't restart that
 * time.
 */
#include "shell/pages/page_recovery.h"

namespace varno::shell {

bool CrashReloads::reload_after_end(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < kSettle) return false;
  last_reload_ = now;
  return true;
}

}  // namespace varno::shell
