/*
 * Races coroutines through first_of and checks which one won, what it gave or threw, and how the
 * loser ended. The losers sleep far beyond the test and write their fate into a shared Ending,
 * which the racing coroutine reads right after first_of returns or throws. The test thread starts
 * each scenario with run_to_end and compares what comes back.
 */
#include "shell/runtime/first_of.h"

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

// How a task that never ends by itself was made to end.
enum class Ending { still_running, cancelled, other };

// Sleeps far longer than any test runs and records how the sleep ended.
Task<void> wait_for_ever(std::shared_ptr<Ending> ending) {
  *ending = Ending::still_running;
  // The shared state is set before the sleep, so a loser that was started but never cancelled
  // reads as still_running.
  try {
    co_await sleep_for(24h);
    *ending = Ending::other;
  } catch (const boost::system::system_error& error) {
    *ending = error.code() == boost::asio::error::operation_aborted ? Ending::cancelled : Ending::other;
    // Rethrown so that the race sees this task end by its cancellation and not by a normal return.
    throw;
  }
}

Task<std::string> text_soon(std::string text) {
  co_await sleep_for(0ms);
  co_return text;
}

Task<int> fail_soon() {
  co_await sleep_for(0ms);
  throw std::runtime_error("the winner failed");
}

struct Race {
  std::size_t winner;
  std::string text;
  Ending loser;
};

Task<Race> race(bool quick_one_first) {
  auto loser = std::make_shared<Ending>();
  if (quick_one_first) {
    auto result = co_await first_of(text_soon("quick"), wait_for_ever(loser));
    co_return Race{result.index(), std::get<0>(result), *loser};
  }
  // With the order swapped the quick task is alternative 1. Had the wrong task won, std::get would
  // throw and run_to_end would pass that on to the test.
  auto result = co_await first_of(wait_for_ever(loser), text_soon("quick"));
  co_return Race{result.index(), std::get<1>(result), *loser};
}

TEST(FirstOf, GivesTheWinnersResultAfterTheLoserWasCancelled) {
  Runtime runtime(2, 1);
  for (const bool quick_one_first : {true, false}) {
    SCOPED_TRACE(quick_one_first ? "winner first" : "winner second");
    const Race result = run_to_end(runtime, race(quick_one_first));
    EXPECT_EQ(result.winner, quick_one_first ? 0u : 1u);
    EXPECT_EQ(result.text, "quick");
    // Observed as soon as first_of returns: the loser has already seen its cancellation.
    EXPECT_EQ(result.loser, Ending::cancelled);
  }
}

Task<Ending> failing_winner() {
  auto loser = std::make_shared<Ending>();
  try {
    co_await first_of(wait_for_ever(loser), fail_soon());
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the winner failed");
    co_return *loser;
  }
  ADD_FAILURE() << "the winner's exception was lost";
  co_return Ending::other;
}

TEST(FirstOf, AWinnerThatFailsEndsTheRaceWithItsExceptionAndCancelsTheLoser) {
  Runtime runtime(2, 1);
  EXPECT_EQ(run_to_end(runtime, failing_winner()), Ending::cancelled);
}

Task<std::array<Ending, 2>> nested_race() {
  auto inner = std::make_shared<Ending>();
  auto outer = std::make_shared<Ending>();
  // The endings are parameters because a coroutine keeps its parameters in its frame, while
  // captures would stay in the lambda object.
  auto inner_race = [](std::shared_ptr<Ending> a, std::shared_ptr<Ending> b) -> Task<void> {
    co_await first_of(wait_for_ever(a), wait_for_ever(b));
  };
  // Neither inner task ends by itself, so the sleep wins with index 1, and the cancellation has to
  // pass through the inner first_of to reach both.
  auto result = co_await first_of(inner_race(inner, outer), sleep_for(0ms));
  EXPECT_EQ(result.index(), 1u);
  co_return std::array<Ending, 2>{*inner, *outer};
}

TEST(FirstOf, CancellingALoserThatIsItselfARaceCancelsBothItsTasks) {
  Runtime runtime(2, 1);
  const auto endings = run_to_end(runtime, nested_race());
  EXPECT_EQ(endings[0], Ending::cancelled);
  EXPECT_EQ(endings[1], Ending::cancelled);
}

}  // namespace
}  // namespace varno::shell
