/*
 * Recognises the reload keys and keeps automatic reloads at least kSettle apart.
 */
#include "shell/internal/page_recovery.h"

namespace varno::shell {

bool is_reload_key(const KeyPress& key) {
  if (key.alt || key.shift) return false;
  if (key.key == "F5") return !key.control;
  return key.control && (key.key == "r" || key.key == "R");
}

bool CrashReloads::reload_after_end(Clock::time_point now) {
  // A refusal leaves last_reload_ alone, so refused calls never lengthen the wait.
  if (last_reload_ && now - *last_reload_ < kSettle) return false;
  last_reload_ = now;
  return true;
}

}  // namespace varno::shell
