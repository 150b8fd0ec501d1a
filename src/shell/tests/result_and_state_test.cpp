/*
 * Pins down two building blocks: a result that holds either a value or one error sentence, and a
 * registry that keeps one shared record per type. The registry is first taken through registration
 * and lookup on a single thread, then eight threads compete to register the same type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/result.h"
#include "shell/state_registry.h"

namespace varno::shell {
namespace {

TEST(Result, CarriesAValueOrOneSentence) {
  Result<std::string> value = std::string("text");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value.error(), "");

  Result<std::string> failure = Error{"Cannot read Varno session"};
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), "Cannot read Varno session");
  // Asking a failed result for its value throws, so callers test ok() first.
  EXPECT_THROW((void)failure.value(), std::logic_error);

  Result<void> done;
  Result<void> failed = Error{"No"};
  EXPECT_TRUE(done.ok());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No");
}

struct Counter {
  int value = 0;
};
struct Label {
  std::string text;
};

TEST(StateRegistry, KeepsTheFirstRecordOfEachType) {
  StateRegistry registry;
  EXPECT_EQ(registry.find<Counter>(), nullptr);
  EXPECT_THROW(registry.get<Counter>(), std::logic_error);

  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(registry.manage(first));
  // Refused because the type already has a record; the lookup below still finds the one made from
  // 1.
  EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_TRUE(registry.manage(std::make_shared<Label>(Label{"tray"})));

  EXPECT_EQ(registry.find<Counter>(), first);
  registry.get<Counter>().value = 5;  // the record itself, not a copy
  EXPECT_EQ(first->value, 5);
  EXPECT_EQ(registry.get<Label>().text, "tray");
}

TEST(StateRegistry, ExactlyOneOfRacingRegistrationsWins) {
  StateRegistry registry;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is copied because the loop goes on changing it; the captured references stay valid
    // because the threads are joined before the test returns.
    threads.emplace_back([&, i] {
      if (registry.manage(std::make_shared<Counter>(Counter{i}))) ++winners;
      // Winner or loser, a thread finds a record once its own manage call has returned.
      EXPECT_NE(registry.find<Counter>(), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace varno::shell
