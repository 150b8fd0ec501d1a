/*
 * Suspends the awaiting coroutine on a timer bound to that coroutine's own executor, so no thread
 * blocks while the time passes.
 */
#include "shell/runtime/sleep.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varno::shell {

namespace asio = boost::asio;

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace varno::shell
