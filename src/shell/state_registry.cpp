/*
 * Guards the record map with one mutex: emplace leaves an existing record in place, and lookup
 * copies the shared pointer under the lock.
 */
#include "shell/state_registry.h"

namespace varno::shell {

bool StateRegistry::insert(std::type_index type, std::shared_ptr<const void> record) {
  std::lock_guard lock(mutex_);
  return records_.emplace(type, std::move(record)).second;
}

std::shared_ptr<const void> StateRegistry::lookup(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto found = records_.find(type);
  return found == records_.end() ? nullptr : found->second;
}

}  // namespace varno::shell
