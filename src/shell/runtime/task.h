#pragma once

// A task of the runtime: a C++20 coroutine that the runtime's threads resume. Modules written as
// coroutines include this header and the few runtime headers they use; those keep the rest of Asio
// (thread pools, timers, channels, the spawn machinery) inside the runtime's own source files.
//
// g++ 12 destroys a lambda or aggregate temporary that appears in a co_await expression twice. Name
// such a value first and move it in:
//   auto read = [cookies] { return cookies->read(); };
//   auto value = co_await runtime.run_blocking(std::move(read));

#include <boost/asio/awaitable.hpp>

namespace varno::shell {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace varno::shell
