#include "shell/runtime/first_of.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

namespace varno::shell::detail {

namespace asio = boost::asio;

Task<std::size_t> first_of_erased(Task<void> first, Task<void> second) {
  auto executor = co_await asio::this_coro::executor;
  // wait_for_one, not the first success: a task that fails has ended, and its failure is the answer.
  auto [order, first_failure, second_failure] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(first), asio::deferred),
                                                       asio::co_spawn(executor, std::move(second), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  const std::size_t winner = order[0];
  if (std::exception_ptr failure = winner == 0 ? first_failure : second_failure) std::rethrow_exception(failure);
  co_return winner;
}

}  // namespace varno::shell::detail
