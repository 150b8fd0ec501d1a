#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace varno::shell {

// Shared state records keyed by their type: each type is registered once, looked up from any thread, and
// never replaced or removed while the registry lives.
class StateRegistry {
 public:
  // Registers `record` under T; false (and `record` is dropped) when T already has one.
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    return insert(typeid(T), std::shared_ptr<const void>(std::move(record)));
  }

  // The record of T, or null while none is registered.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(lookup(typeid(T))));
  }

  // The record of T; registering it is the caller's earlier duty, so its absence is a programming error.
  template <class T>
  T& get() const {
    std::shared_ptr<T> record = find<T>();
    if (!record) throw std::logic_error(std::string("no state record registered for ") + typeid(T).name());
    return *record;
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<const void> record);
  std::shared_ptr<const void> lookup(std::type_index type) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<const void>> records_;
};

}  // namespace varno::shell
