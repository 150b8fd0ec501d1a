#include "shell/internal/new_window_gate.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using Clock = NewWindowGate::Clock;

int allowed_of(NewWindowGate& gate, Clock::time_point now, int requests) {
  int allowed = 0;
  for (int i = 0; i < requests; ++i) allowed += gate.allow(now, true) ? 1 : 0;
  return allowed;
}

TEST(NewWindowGate, AGestureLetsOneRequestThroughHoweverManyItsScriptMakes) {
  NewWindowGate gate;
  const Clock::time_point start{};
  gate.user_pressed();
  EXPECT_EQ(allowed_of(gate, start, 1000), 1);
  // Later requests of the same gesture (a timer the click handler set) find it used up.
  EXPECT_FALSE(gate.allow(start + 800ms, true));
  gate.user_pressed();
  EXPECT_EQ(allowed_of(gate, start + 2s, 1000), 1);
}

TEST(NewWindowGate, ARequestOutsideAGestureIsTheMenusOnePerMenuShown) {
  NewWindowGate gate;
  const Clock::time_point start{};
  EXPECT_FALSE(gate.allow(start, true));  // no press yet
  gate.user_pressed();                    // the right button's press
  EXPECT_FALSE(gate.allow(start, false)) << "no menu was shown";
  gate.menu_shown();
  EXPECT_TRUE(gate.allow(start + 1s, false));  // "Open Link in New Window"
  EXPECT_FALSE(gate.allow(start + 1s, false));
  EXPECT_TRUE(gate.allow(start + 1s, true)) << "the press is still unused: the page's handler of it may ask";
}

TEST(NewWindowGate, NeverMoreThanAFewASecondWhateverThePresses) {
  NewWindowGate gate;
  const Clock::time_point start{};
  int allowed = 0;
  for (int i = 0; i < 20; ++i) {  // a key held down repeats its press every 40 ms
    gate.user_pressed();
    allowed += gate.allow(start + i * 40ms, true) ? 1 : 0;
  }
  EXPECT_EQ(allowed, NewWindowGate::kPerSecond);
  // The refused presses were used up all the same.
  EXPECT_FALSE(gate.allow(start + 5s, true));
  // One second after the first of them, one more may go.
  gate.user_pressed();
  EXPECT_TRUE(gate.allow(start + 1s, true));
  gate.user_pressed();
  EXPECT_FALSE(gate.allow(start + 1s + 39ms, true));
  gate.user_pressed();
  EXPECT_TRUE(gate.allow(start + 1s + 40ms, true));
}

}  // namespace
}  // namespace varno::shell
