#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace varno::context {

// A built-in value of the compiled-in context failed its check. It ends the
// thread that builds the context; the entry routine then stops the start.
class ContextCheckFailure : public std::runtime_error {
 public:
  ContextCheckFailure(const std::string& what, std::source_location where);
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

inline void check_context(bool ok, const char* what, std::source_location where = std::source_location::current()) {
  if (!ok) throw ContextCheckFailure(what, where);
}

}  // namespace varno::context
