#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace varno::shell {

// A lock with one permit that is only ever tried, never waited for. The permit may be held across
// the waits of a task and given back from any thread; the lock must outlive it.
class OnePermitLock {
 public:
  // Holding the permit; dropping it gives the permit back.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        taken_ = std::exchange(other.taken_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class OnePermitLock;
    explicit Permit(std::atomic<bool>& taken) : taken_(&taken) {}
    void release() {
      if (taken_) taken_->store(false, std::memory_order_release);
    }
    std::atomic<bool>* taken_;
  };

  OnePermitLock() = default;
  OnePermitLock(const OnePermitLock&) = delete;
  OnePermitLock& operator=(const OnePermitLock&) = delete;

  // The permit when it is free, nothing when it is held. Probing whether it is held takes it and
  // gives it back at once: `bool busy = !lock.try_acquire();`.
  std::optional<Permit> try_acquire() {
    if (taken_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Permit(taken_);
  }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace varno::shell
