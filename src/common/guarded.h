#pragma once

#include <mutex>
#include <utility>

namespace varno {

// A value with its own lock; reached only through a lock or a copy.
template <class T>
class Guarded {
 public:
  // The value while the lock is held.
  template <class U>
  class Access {
   public:
    Access(std::mutex& mutex, U& value) : lock_(mutex), value_(value) {}
    U& operator*() const { return value_; }
    U* operator->() const { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    U& value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Access<T> lock() { return Access<T>(mutex_, value_); }
  Access<const T> lock() const { return Access<const T>(mutex_, value_); }

  T get() const { return *lock(); }
  void set(T value) { *lock() = std::move(value); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace varno
