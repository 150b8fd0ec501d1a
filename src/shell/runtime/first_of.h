#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/runtime/task.h"

namespace varno::shell {

namespace detail {

template <typename T>
struct Outcome {
  using type = T;
};
template <>
struct Outcome<void> {
  using type = std::monostate;
};
template <typename T>
using outcome_t = typename Outcome<T>::type;

// Runs both tasks at once; the first to end (with or without an exception) wins and the other is
// cancelled and waited for. Returns the winner's index, or rethrows the winner's exception.
Task<std::size_t> first_of_erased(Task<void> first, Task<void> second);

template <typename T>
Task<void> keep_outcome(Task<T> task, std::optional<outcome_t<T>>& outcome) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    outcome.emplace();
  } else {
    outcome.emplace(co_await std::move(task));
  }
}

}  // namespace detail

// Whichever of two tasks ends first: the winner's result at its own index (std::monostate for a task
// without one), or the winner's exception. The loser is cancelled (its pending wait ends with an
// operation-aborted error) and has ended by the time this returns.
template <typename A, typename B>
Task<std::variant<detail::outcome_t<A>, detail::outcome_t<B>>> first_of(Task<A> first, Task<B> second) {
  using Winner = std::variant<detail::outcome_t<A>, detail::outcome_t<B>>;
  std::optional<detail::outcome_t<A>> first_outcome;
  std::optional<detail::outcome_t<B>> second_outcome;
  const std::size_t winner = co_await detail::first_of_erased(detail::keep_outcome(std::move(first), first_outcome),
                                                              detail::keep_outcome(std::move(second), second_outcome));
  if (winner == 0) co_return Winner(std::in_place_index<0>, std::move(*first_outcome));
  co_return Winner(std::in_place_index<1>, std::move(*second_outcome));
}

}  // namespace varno::shell
