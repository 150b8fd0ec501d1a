/*
 * Plays lists of timed events against a DownloadGate and counts the downloads it lets through. The
 * times come from the events, so minutes of a page's timer run without waiting. The counts show
 * three allowances: one that a press opens for its handler, one that a shown menu gives for an
 * address it offers, and one that the page has by itself every 10 seconds. The gate carries them
 * from event to event, so each case starts with a new one.
 */
#include "shell/downloads/download_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadGate::Clock;

constexpr unsigned kReturn = 36;  // a hardware code
// Time zero for the events. The real clock is not read, so the counts do not depend on the
// machine's speed.
const Clock::time_point kStart{};

// What the page does: presses it receives and downloads it starts, each at a time from the start.
struct Event {
  enum Kind {
    press,
    key_down,
    key_up,
    download,
    unasked_download,
    menu,                // the context menu is shown with an item that downloads `uri`
    menu_closed,         // the context menu closes
    without_navigation,  // a download of `uri` with no navigation of the page behind it
  } kind;
  Clock::duration at;
  // Used by the menu and without_navigation events only; it stays empty for the others.
  std::string uri = {};
};

// `count` events of `kind` from `from` on, `every` apart.
std::vector<Event> series(Event::Kind kind, Clock::duration from, Clock::duration every, int count) {
  std::vector<Event> events;
  for (int i = 0; i < count; ++i) events.push_back({kind, from + i * every});
  return events;
}

std::vector<Event> joined(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> events;
  for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
  return events;
}

// Feeds the events in the order given and does not sort them, so a press has to stand before the
// downloads it should allow.
int downloads_allowed(const std::vector<Event>& events) {
  DownloadGate gate;
  int allowed = 0;
  for (const Event& event : events) {
    const auto now = kStart + event.at;
    switch (event.kind) {
      case Event::press: gate.presses().pointer_pressed(now); break;
      case Event::key_down: gate.presses().key_pressed(now, kReturn); break;
      case Event::key_up: gate.presses().key_released(kReturn); break;
      // The flag tells the gate whether the download came from a user's gesture; the next case
      // passes false for one that the page started alone.
      case Event::download: allowed += gate.allow(now, true) ? 1 : 0; break;
      case Event::unasked_download: allowed += gate.allow(now, false) ? 1 : 0; break;
      case Event::menu: gate.menu_shown({event.uri}); break;
      case Event::menu_closed: gate.menu_closed(now); break;
      case Event::without_navigation: allowed += gate.allow_without_navigation(now, event.uri) ? 1 : 0; break;
    }
  }
  return allowed;
}

// A press covers less than a second and at most 20 downloads: 100 ms apart, those at 0 to 900 ms
// pass, which is 10. Two clicks have a count each, so 15 and 15 both pass. Repeats of a held key
// open nothing new, so 125 downloads end at 20, but a release and a second press do. Alone, a page
// gets one at 0 s and the next at 10 s: 2 in 51 tries, and 24 in four minutes.
TEST(DownloadGate, AGestureStartsTheDownloadsOfItsHandlerAndAPageAloneOneIn10Seconds) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    int allowed;
  };
  const Event press{Event::press, 0s};
  const std::vector<Case> cases{
      {"a page's timer every 200 ms for 10 s", series(Event::unasked_download, 0s, 200ms, 51), 2},
      {"a page's timer every 200 ms for 4 minutes", series(Event::unasked_download, 0s, 200ms, 1200), 24},
      {"a click whose handler starts 5 downloads", joined({{press}, series(Event::download, 0s, 100ms, 5)}), 5},
      {"a click whose handler starts a thousand", joined({{press}, series(Event::download, 0s, 0s, 1000)}), 20},
      {"a click whose timers download for 2 s", joined({{press}, series(Event::download, 0s, 100ms, 20)}), 10},
      {"two clicks half a second apart, 15 downloads each",
       joined({{press}, series(Event::download, 0s, 10ms, 15), {{Event::press, 500ms}},
               series(Event::download, 500ms, 10ms, 15)}),
       30},
      {"a key held down 5 s, each repeat downloading",
       joined({series(Event::key_down, 0s, 40ms, 125), series(Event::download, 0s, 40ms, 125)}), 20},
      {"a key pressed twice", joined({{{Event::key_down, 0s}, {Event::download, 0s}, {Event::key_up, 100ms},
                                       {Event::key_down, 2s}, {Event::download, 2s}}}),
       2},
      // An activation through the accessibility bus: a gesture with no press.
      {"an activation with no press", series(Event::download, 0s, 100ms, 3), 3},
      {"a gesture's downloads leave the page's own one", joined({{press}, series(Event::download, 0s, 100ms, 3),
                                                                  {{Event::unasked_download, 2s}}}),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The events of a case in the order of their times.
    auto events = c.events;
    // joined() puts whole series one after another, so a held key's repeats and downloads have to
    // be merged by time. The sort must be stable: a press and its first download share a time, and
    // the press has to stay first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    EXPECT_EQ(downloads_allowed(events), c.allowed);
  }
}

// A menu's allowance is for one download of an address it offered, and the next menu replaces it.
// With one menu and three downloads, the first uses the menu, the second the page's own allowance,
// and the third is refused: 2. Closing the menu does not end the allowance at once: a download 500
// ms later still passes, but one 3 s later does not.
TEST(DownloadGate, EachContextMenuShownDownloadsOneOfItsItems) {
  const std::string link = "https://varno.example/files/report.pdf";
  const std::string other = "https://varno.example/files/export.csv";
  struct Case {
    const char* name;
    std::vector<Event> events;
    int allowed;
  };
  const std::vector<Case> cases{
      {"three menus, each downloading the link",
       {{Event::menu, 0s, link}, {Event::without_navigation, 1s, link}, {Event::menu, 2s, link},
        {Event::without_navigation, 3s, link}, {Event::menu, 4s, link}, {Event::without_navigation, 5s, link}},
       3},
      // Then it counts as the page's own, without a gesture.
      {"one menu, the link three times",
       {{Event::menu, 0s, link}, {Event::without_navigation, 1s, link}, {Event::without_navigation, 2s, link},
        {Event::without_navigation, 3s, link}},
       2},
      {"no menu", series(Event::without_navigation, 0s, 1s, 3), 1},
      {"an address the menu did not offer",
       {{Event::menu, 0s, link}, {Event::without_navigation, 1s, other}, {Event::without_navigation, 2s, other}}, 1},
      {"a later menu without it",
       {{Event::menu, 0s, link}, {Event::menu, 1s, other}, {Event::without_navigation, 2s, link},
        {Event::without_navigation, 3s, link}},
       1},
      // The page's own download at the start uses what it may start without a gesture.
      {"the menu's item chosen: its download starts as the menu closes",
       {{Event::unasked_download, 0s}, {Event::menu, 1s, link}, {Event::menu_closed, 2s},
        {Event::without_navigation, 2500ms, link}},
       2},
      {"the menu dismissed, then the page downloads the link",
       {{Event::unasked_download, 0s}, {Event::menu, 1s, link}, {Event::menu_closed, 2s},
        {Event::without_navigation, 5s, link}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These lists are already in the order of their times and are played as written.
    EXPECT_EQ(downloads_allowed(c.events), c.allowed);
  }
}

}  // namespace
}  // namespace varno::shell
