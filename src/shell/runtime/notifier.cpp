#include "shell/runtime/notifier.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

// Not a capacity-one channel: Asio 1.81's channel forgets its free buffer slot when a waiting receive
// is cancelled, so the next wake-up would be lost.

namespace varno::shell {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A suspended wait, whatever its completion handler's type.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Resumes the waiting task on its own executor, never inside this call.
  virtual void complete(error_code result) = 0;
};

template <typename Handler>
class WaiterFor final : public Waiter {
 public:
  explicit WaiterFor(Handler handler) : handler_(std::move(handler)) {}
  void complete(error_code result) override { asio::post(asio::append(std::move(handler_), result)); }

 private:
  Handler handler_;
};

}  // namespace

struct Notifier::State : std::enable_shared_from_this<Notifier::State> {
  struct Entry {
    std::uint64_t id;
    std::unique_ptr<Waiter> waiter;
  };

  // Ends the wait `id` with operation_aborted, if it still waits.
  class Cancel {
   public:
    Cancel(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void operator()(asio::cancellation_type_t type) {
      if (!(type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                    asio::cancellation_type::total)))
        return;
      if (auto state = state_.lock()) {
        if (auto waiter = state->take_waiter(id_)) waiter->complete(asio::error::operation_aborted);
      }
    }

   private:
    std::weak_ptr<State> state_;
    std::uint64_t id_;
  };

  template <typename Handler>
  void start_wait(Handler handler) {
    std::unique_lock lock(mutex);
    if (pending) {
      pending = false;
      lock.unlock();
      WaiterFor<Handler>(std::move(handler)).complete({});
      return;
    }
    const std::uint64_t id = next_id++;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<Cancel>(weak_from_this(), id);
    waiters.push_back({id, std::make_unique<WaiterFor<Handler>>(std::move(handler))});
  }

  std::unique_ptr<Waiter> take_waiter(std::uint64_t id) {
    std::lock_guard lock(mutex);
    for (auto entry = waiters.begin(); entry != waiters.end(); ++entry) {
      if (entry->id == id) {
        auto waiter = std::move(entry->waiter);
        waiters.erase(entry);
        return waiter;
      }
    }
    return nullptr;
  }

  std::mutex mutex;
  bool pending = false;
  std::uint64_t next_id = 0;
  std::deque<Entry> waiters;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::~Notifier() {
  std::deque<State::Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->waiters);
  }
}

void Notifier::notify_one() {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->pending = true;
    return;
  }
  auto waiter = std::move(state_->waiters.front().waiter);
  state_->waiters.pop_front();
  lock.unlock();
  waiter->complete({});
}

Task<void> Notifier::wait() {
  auto start = [state = state_](auto handler) { state->start_wait(std::move(handler)); };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(std::move(start),
                                                                                 asio::use_awaitable);
  // Woken and cancelled at the same moment: the wake-up belongs to the next wait.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    notify_one();
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace varno::shell
