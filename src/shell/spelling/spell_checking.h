#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

namespace varno::shell::gtk {

// Turns the engine's spell checking on in the user's languages that have a dictionary (English when none
// has). Loads the dictionaries: several MiB, kept while the context lives. Main thread.
void check_spelling(WebKitWebContext* context);

// Spell checking for a context, turned on once, on the idle after a wait (none: the next idle, below the
// toolkit's redraws); a later call can bring it forward, not put it off. Main thread.
class SpellCheckingStart {
 public:
  explicit SpellCheckingStart(WebKitWebContext* context) : context_(context) {}
  ~SpellCheckingStart();
  SpellCheckingStart(const SpellCheckingStart&) = delete;
  SpellCheckingStart& operator=(const SpellCheckingStart&) = delete;

  void after(std::chrono::seconds wait);

 private:
  WebKitWebContext* context_;
  guint source_ = 0;       // the set-up, until it has run
  bool on_idle_ = false;   // that source is the next idle, not a time-out
  bool started_ = false;
};

}  // namespace varno::shell::gtk
