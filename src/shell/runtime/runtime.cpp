#include "shell/runtime/runtime.h"

#include <exception>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varno::shell {

namespace asio = boost::asio;

namespace {

// The program does little at once: a few long-lived tasks that mostly wait, and now and then a read that
// waits for the main thread. Two of each keep one task going while another waits, without a thread (and a
// malloc arena holding its freed memory) per core.
constexpr std::size_t kDefaultWorkerThreads = 2;
constexpr std::size_t kDefaultBlockingThreads = 2;

void report_task_failure(std::exception_ptr failure) {
  std::string message;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "unknown exception";
  }
  // One write, so that reports of tasks failing at the same time do not interleave.
  std::cerr << ("task failed: " + message + "\n") << std::flush;
}

}  // namespace

struct Runtime::Pools {
  Pools(std::size_t worker_threads, std::size_t blocking_threads)
      : workers(worker_threads), blocking(blocking_threads) {}

  asio::thread_pool workers;
  asio::thread_pool blocking;
};

Runtime::Runtime() : Runtime(kDefaultWorkerThreads, kDefaultBlockingThreads) {}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(worker_threads, blocking_threads)) {}

Runtime::~Runtime() {
  // Workers first, so no task hands new work to the blocking pool while it winds down.
  pools_->workers.stop();
  pools_->workers.join();
  pools_->blocking.stop();
  pools_->blocking.join();
}

void Runtime::spawn(Task<void> task) {
  // A strand of its own: the coroutines of one task (both sides of a first_of included) never run at
  // the same time, so cancelling one from the other is safe; different tasks still run in parallel.
  asio::co_spawn(asio::make_strand(pools_->workers), std::move(task), [](std::exception_ptr failure) {
    if (failure) report_task_failure(failure);
  });
}

Task<void> Runtime::run_blocking_erased(std::function<void()> work) {
  auto failure = std::make_shared<std::exception_ptr>();
  std::function<void(std::function<void()>)> start = [this, failure, &work](std::function<void()> signal) {
    asio::post(pools_->blocking, [failure, work = std::move(work), signal = std::move(signal)] {
      try {
        work();
      } catch (...) {
        *failure = std::current_exception();
      }
      signal();
    });
  };
  co_await detail::await_signal(std::move(start));
  if (*failure) std::rethrow_exception(*failure);
}

Task<void> detail::await_signal(std::function<void(std::function<void()> signal)> start) {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Room for the one signal, so whoever gives it never waits for the task to collect it.
  auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  start([signal] { signal->try_send(boost::system::error_code{}); });
  co_await signal->async_receive(asio::use_awaitable);
}

}  // namespace varno::shell
