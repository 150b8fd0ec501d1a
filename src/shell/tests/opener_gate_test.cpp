#include "shell/pages/opener_gate.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using Clock = OpenerGate::Clock;

constexpr unsigned kReturn = 36;  // hardware codes
constexpr unsigned kSpace = 65;
const Clock::time_point kStart{};

int allowed_of(OpenerGate& gate, Clock::time_point now, int requests, bool gesture = true, bool hidden = false) {
  int allowed = 0;
  for (int i = 0; i < requests; ++i) allowed += gate.allow(now, gesture, hidden) ? 1 : 0;
  return allowed;
}

TEST(OpenerGate, APressLetsOneRequestThroughHoweverManyThePageMakesOfEveryKind) {
  OpenerGate gate;
  gate.pointer_pressed(kStart);
  // A click whose handler asks for a thousand windows and then follows twenty links: the window requests and the
  // navigations ask the one gate of their window.
  EXPECT_EQ(allowed_of(gate, kStart, 1000), 1);
  EXPECT_EQ(allowed_of(gate, kStart + 10ms, 20), 0);
  // Later requests of the same gesture (a timer the handler set) find it used up.
  EXPECT_FALSE(gate.allow(kStart + 800ms, true, false));
  gate.pointer_pressed(kStart + 2s);
  EXPECT_EQ(allowed_of(gate, kStart + 2s, 1000), 1);
  gate.key_pressed(kStart + 3s, kSpace);
  EXPECT_TRUE(gate.allow(kStart + 3s, true, false)) << "a key is a gesture as a click is";
}

TEST(OpenerGate, AKeyCountsOnceUntilItIsReleased) {
  OpenerGate gate;
  int allowed = 0;
  // Held for 5 s: the press, then the desktop's repeats every 40 ms, each of which the page takes as a gesture.
  for (auto at = kStart; at < kStart + 5s; at += 40ms) {
    gate.key_pressed(at, kReturn);
    allowed += gate.allow(at, true, false) ? 1 : 0;
  }
  EXPECT_EQ(allowed, 1);
  // Another key pressed while the first is held is a gesture of its own.
  gate.key_pressed(kStart + 5s, kSpace);
  EXPECT_TRUE(gate.allow(kStart + 5s, true, false));
  gate.key_released(kReturn);
  gate.key_pressed(kStart + 7s, kReturn);
  EXPECT_TRUE(gate.allow(kStart + 7s, true, false)) << "pressed again after its release";
  // Released where the page did not see it: a press after the page lost the keyboard is a new one.
  gate.keys_lost();
  gate.key_pressed(kStart + 9s, kReturn);
  EXPECT_TRUE(gate.allow(kStart + 9s, true, false));
}

TEST(OpenerGate, AnActivationWithNoPressGoesOnOnceASecond) {
  OpenerGate gate;
  // A screen reader activates a button whose handler asks a thousand times, for 2 s: one goes on.
  int allowed = 0;
  for (int i = 0; i < 1000; ++i) allowed += gate.allow(kStart + i * 2ms, true, false) ? 1 : 0;
  EXPECT_EQ(allowed, 1);
  EXPECT_FALSE(gate.allow(kStart + 2s + 900ms, true, false));
  EXPECT_TRUE(gate.allow(kStart + 4s, true, false)) << "the next activation, once the page is quiet";

  // What is left of a press already used is no activation: a timer of the click's handler, a key repeating.
  gate.pointer_pressed(kStart + 6s);
  EXPECT_TRUE(gate.allow(kStart + 6s, true, false));
  EXPECT_FALSE(gate.allow(kStart + 6s + 999ms, true, false));
  gate.key_pressed(kStart + 9s, kReturn);
  EXPECT_TRUE(gate.allow(kStart + 9s, true, false));
  gate.key_pressed(kStart + 10s + 500ms, kReturn);  // repeating
  EXPECT_FALSE(gate.allow(kStart + 11s, true, false));
  EXPECT_TRUE(gate.allow(kStart + 12s + 1ms, true, false)) << "a second after the last repeat and request";
}

TEST(OpenerGate, WithoutAGestureOneInTenSecondsAndNoneWhileHidden) {
  struct Case {
    const char* what;
    bool hidden;
    int allowed;  // of requests every 200 ms for 10 s
  };
  for (const auto& c : std::initializer_list<Case>{{"shown", false, 1}, {"hidden", true, 0}}) {
    OpenerGate gate;
    int allowed = 0;
    for (auto at = kStart; at < kStart + 10s; at += 200ms) allowed += gate.allow(at, false, c.hidden) ? 1 : 0;
    EXPECT_EQ(allowed, c.allowed) << c.what;
    EXPECT_TRUE(gate.allow(kStart + 10s, false, false)) << c.what;
  }

  OpenerGate gate;
  gate.pointer_pressed(kStart);
  EXPECT_TRUE(gate.allow(kStart, false, false));
  EXPECT_TRUE(gate.allow(kStart + 1s, true, false)) << "a request without a gesture leaves the user's press";
  gate.pointer_pressed(kStart + 2s);
  EXPECT_FALSE(gate.allow(kStart + 2s, false, false)) << "nor does a press let one through without a gesture";
}

TEST(OpenerGate, TheContextMenuGivesOnePerMenuShown) {
  OpenerGate gate;
  EXPECT_TRUE(gate.allow(kStart, false, false));  // the page's own, which uses up its ten seconds
  gate.pointer_pressed(kStart + 1s);              // the right button's press
  gate.menu_shown();
  EXPECT_TRUE(gate.allow(kStart + 2s, false, false));  // "Open Link in New Window"
  EXPECT_FALSE(gate.allow(kStart + 2s, false, false));
  EXPECT_TRUE(gate.allow(kStart + 2s, true, false)) << "the press is still unused: the page's handler of it may ask";
}

TEST(OpenerGate, TheContextMenusCreditEndsShortlyAfterTheMenuCloses) {
  struct Case {
    const char* what;
    Clock::duration closed;   // after the menu was shown; none: still up
    Clock::duration request;  // after the menu was shown, without a gesture
    bool allowed;
  };
  const auto after_close = OpenerGate::kMenuItemDelay;
  for (const auto& c : std::initializer_list<Case>{
           {"an item chosen: its request comes just after the menu closed", 2s, 2s + 50ms, true},
           {"an item whose action took a while", 2s, 2s + after_close - 1ms, true},
           {"dismissed: the page's own timer later", 2s, 2s + after_close, false},
           {"dismissed: the page's own timer much later", 2s, 2s + 6s, false},
           {"the page's own timer while the menu is up", Clock::duration::max(), 5s, true},
       }) {
    OpenerGate gate;
    EXPECT_TRUE(gate.allow(kStart, false, false)) << c.what;  // uses up the page's own ten seconds
    const auto shown = kStart + 1s;
    gate.pointer_pressed(shown);  // the right button
    gate.menu_shown();
    if (c.closed != Clock::duration::max()) gate.menu_closed(shown + c.closed);
    EXPECT_EQ(gate.allow(shown + c.request, false, false), c.allowed) << c.what;
    EXPECT_FALSE(gate.allow(shown + c.request + 1ms, false, false)) << c.what << ": one per menu";
    // A menu shown again brings its own credit (still inside the page's ten seconds).
    gate.menu_shown();
    gate.menu_closed(shown + 8500ms);
    EXPECT_TRUE(gate.allow(shown + 8500ms + 10ms, false, false)) << c.what;
  }
}

TEST(OpenerGate, NothingGoesOnWhileTheWindowIsHidden) {
  struct Case {
    const char* what;
    void (*before)(OpenerGate&);
    bool user_gesture;
  };
  // The page's own requests are in WithoutAGestureOneInTenSecondsAndNoneWhileHidden.
  const auto at = kStart + 2s;
  for (const auto& c : std::initializer_list<Case>{
           {"a press", [](OpenerGate& gate) { gate.pointer_pressed(kStart + 2s); }, true},
           {"an activation with no press", [](OpenerGate&) {}, true},
           {"the context menu up", [](OpenerGate& gate) { gate.menu_shown(); }, false},
           {"the context menu just closed",
            [](OpenerGate& gate) {
              gate.menu_shown();
              gate.menu_closed(kStart + 2s);
            },
            false},
       }) {
    OpenerGate gate;
    EXPECT_TRUE(gate.allow(kStart, false, false)) << c.what;  // uses up the page's own ten seconds
    c.before(gate);
    EXPECT_FALSE(gate.allow(at + 10ms, c.user_gesture, true)) << c.what;
    // What was refused while hidden is not kept for later: shown again, the page finds it used.
    EXPECT_FALSE(gate.allow(at + 20ms, c.user_gesture, false)) << c.what;
  }
}

TEST(OpenerGate, NeverMoreThanAFewASecondWhateverThePresses) {
  OpenerGate gate;
  int allowed = 0;
  for (int i = 0; i < 20; ++i) {  // clicks every 40 ms
    gate.pointer_pressed(kStart + i * 40ms);
    allowed += gate.allow(kStart + i * 40ms, true, false) ? 1 : 0;
  }
  EXPECT_EQ(allowed, OpenerGate::kPerSecond);
  // The refused presses were used up all the same.
  EXPECT_FALSE(gate.allow(kStart + 800ms, true, false));
  // One second after the first of them, one more may go.
  gate.pointer_pressed(kStart + 1s);
  EXPECT_TRUE(gate.allow(kStart + 1s, true, false));
  gate.pointer_pressed(kStart + 1s + 39ms);
  EXPECT_FALSE(gate.allow(kStart + 1s + 39ms, true, false));
  gate.pointer_pressed(kStart + 1s + 40ms);
  EXPECT_TRUE(gate.allow(kStart + 1s + 40ms, true, false));
}

}  // namespace
}  // namespace varno::shell
