/*
 * Checks which navigations the user has to be asked about, and the short memory of gestures kept
 * for those that went on. navigation_to_ask is tested as a plain mapping from one action to an
 * optional Navigation, with no state between cases. NavigationGestures does depend on call order:
 * each went_on may change the answer for its address or push an older address out.
 */
#include "shell/pages/navigation_policy.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

// Taken together, the cases say: a link or form with a gesture is asked about as user. Otherwise a
// GET to http or https goes on unasked, and the rest is asked about, as user with a gesture and as
// unknown without one. about:blank and about:srcdoc go on unasked, the former even with both flags
// set.
TEST(NavigationPolicy, AsksBeforeAStartUnlessItMayBeAFramesLoadOfAWebPage) {
  using enum NavigationSource;
  struct Case {
    // The cases fill it in the order url, method, user_gesture, link_or_form. So "GET", false,
    // true is a link followed without a gesture.
    NavigationAction action;
    std::optional<NavigationSource> asked;  // nothing: goes on unasked for now
  };
  for (const auto& c : std::initializer_list<Case>{
           // The user's link or form.
           {{"https://elsewhere.example/a", "GET", true, true}, user},
           {{"https://elsewhere.example/a", "POST", true, true}, user},
           {{"mailto:ann@varno.example", "", true, true}, user},
           // The page's script handling the user's click: the page's navigation or a frame it makes.
           {{"https://elsewhere.example/a", "GET", true, false}, std::nullopt},
           {{"mailto:ann@varno.example", "", true, false}, user},
           {{"https://elsewhere.example/a", "POST", true, false}, user},
           // Nobody's click: the page's loading or its script.
           {{"https://elsewhere.example/a", "GET", false, false}, std::nullopt},
           {{"http://127.0.0.1:8080/x", "GET", false, false}, std::nullopt},
           {{"https://elsewhere.example/a", "GET", false, true}, std::nullopt},  // a script's click on a link
           {{"https://elsewhere.example/a", "POST", false, true}, unknown},
           {{"mailto:ann@varno.example", "", false, false}, unknown},
           {{"ftp://files.varno.example/a", "GET", false, false}, unknown},
           {{"file:///etc/passwd", "GET", false, false}, unknown},
           {{"data:text/html,hello", "GET", false, false}, unknown},
           {{"varno://varno.localhost/settings.html", "GET", false, false}, unknown},
           {{"not a url", "GET", false, false}, unknown},
           // The empty documents every frame starts with.
           {{"about:blank", "GET", true, true}, std::nullopt},
           {{"about:srcdoc", "GET", false, false}, std::nullopt},
       }) {
    std::optional<Navigation> expected;
    // Comparing whole optionals makes a case fail for an unwanted question as well as for a
    // missing one.
    if (c.asked) expected = Navigation{.url = std::string(c.action.url), .source = *c.asked};
    EXPECT_EQ(navigation_to_ask(c.action), expected)
        << c.action.url << " " << c.action.method << (c.action.user_gesture ? " gesture" : "")
        << (c.action.link_or_form ? " link or form" : "");
  }
}

}  // namespace
TEST(NavigationGestures, TellTheLatestGestureOfAnAddressAmongTheLastFew) {
  NavigationGestures gestures;
  EXPECT_FALSE(gestures.gesture_of("https://elsewhere.example/")) << "nothing kept: no gesture";
  // gesture_of is false both for an address never seen and for one that went on without a gesture;
  // kept tells the two apart.
  EXPECT_FALSE(gestures.kept("https://elsewhere.example/"));
  gestures.went_on("https://elsewhere.example/", true);
  gestures.went_on("https://frame.example/", false);
  EXPECT_TRUE(gestures.gesture_of("https://elsewhere.example/"));
  EXPECT_FALSE(gestures.gesture_of("https://frame.example/"));
  EXPECT_TRUE(gestures.kept("https://frame.example/")) << "kept, without a gesture";
  gestures.went_on("https://elsewhere.example/", false);  // the page's timer to the same address
  // The later entry wins: the gesture recorded first for this address must not count for the
  // timer's navigation.
  EXPECT_FALSE(gestures.gesture_of("https://elsewhere.example/"));

  gestures.went_on("https://clicked.example/", true);
  // Starting at 1 adds kKept - 1 addresses, which together with the clicked one fill the memory
  // exactly. Were kKept 4, three frames would follow the click, and the next went_on would push it
  // out.
  for (std::size_t i = 1; i < NavigationGestures::kKept; ++i) gestures.went_on("https://frame.example/" + std::to_string(i), false);
  EXPECT_TRUE(gestures.gesture_of("https://clicked.example/")) << "still among the kept";
  gestures.went_on("https://frame.example/last", false);
  EXPECT_FALSE(gestures.gesture_of("https://clicked.example/")) << "forgotten once more came after it";
  EXPECT_FALSE(gestures.kept("https://clicked.example/"));
}

}  // namespace varno::shell
