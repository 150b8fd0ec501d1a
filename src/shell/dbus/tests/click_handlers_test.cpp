/*
 * Follows a click handler in a ClickHandlers book from the call that shows a notification, through
 * the answer that brings its id, to a click, a close or the loss of the server. fate_after()
 * replays a list of events on a fresh book and tells from a run counter and a shared witness what
 * became of the handler. The other tests use the book directly, for early clicks and for emptying
 * it.
 */
#include "shell/dbus/click_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varno::shell::dbus {
namespace {

constexpr ClickHandlers::Call kCall = 7;
constexpr ClickHandlers::Id kId = 41;

enum class Fate { kept, ran, released };

std::string name(Fate fate) {
  switch (fate) {
    case Fate::kept: return "kept";
    case Fate::ran: return "ran";
    case Fate::released: return "released";
  }
  return "?";
}

struct Event {
  enum Kind { answer, abandon, click, close, server_gone, other_call, other_answer } kind;
  // Defaults to the id under test, so a table row names an id only when it means another
  // notification.
  ClickHandlers::Id id = kId;
};

// One notification's handler through the events, as the notifier feeds them: what became of it.
Fate fate_after(const std::vector<Event>& events) {
  ClickHandlers book;
  int runs = 0;
  auto witness = std::make_shared<int>(0);
  // The handler's copy of the witness raises its count to 2; it falls back to 1 when the last copy
  // of the handler is destroyed, run or not.
  book.called(kCall, [&runs, witness] { ++runs; });
  constexpr ClickHandlers::Call kOtherCall = 8;
  for (const Event& event : events) {
    // Lives for one event only, so a handler that is handed out but not run is gone before the
    // witness is counted.
    ClickHandlers::Taken taken;
    switch (event.kind) {
      case Event::answer: taken = book.answered(kCall, event.id); break;
      case Event::abandon: taken = book.abandoned(kCall); break;
      case Event::click: taken = book.settled(event.id, true); break;
      case Event::close: taken = book.settled(event.id, false); break;
      case Event::server_gone: (void)book.server_gone(); break;
      case Event::other_call: book.called(kOtherCall, [] {}); break;
      case Event::other_answer: taken = book.answered(kOtherCall, event.id); break;
    }
    if (taken.run) taken.handler();
  }
  // Tested before the witness, because a handler that ran may be destroyed as well and would then
  // read as released.
  if (runs > 0) return Fate::ran;
  return witness.use_count() == 1 ? Fate::released : Fate::kept;
}

TEST(ClickHandlers, AHandlerRunsOnItsClickWhetherTheAnswerOrTheClickComesFirst) {
  const struct {
    const char* what;
    std::vector<Event> events;
    Fate fate;
  } cases[] = {
      {"answered", {{Event::answer}}, Fate::kept},
      {"answered, then clicked", {{Event::answer}, {Event::click}}, Fate::ran},
      {"answered, then closed", {{Event::answer}, {Event::close}}, Fate::released},
      {"answered, then another notification clicked", {{Event::answer}, {Event::click, kId + 1}}, Fate::kept},
      {"clicked before the answer", {{Event::click}, {Event::answer}}, Fate::ran},
      {"clicked and closed before the answer", {{Event::click}, {Event::close}, {Event::answer}}, Fate::ran},
      {"closed before the answer", {{Event::close}, {Event::answer}}, Fate::released},
      {"waiting", {}, Fate::kept},
      {"given up", {{Event::abandon}}, Fate::released},
      {"given up, then answered too late", {{Event::abandon}, {Event::answer}}, Fate::released},
      {"answered, then its server went", {{Event::answer}, {Event::server_gone}}, Fate::released},
      {"its server went while it waited, then answered", {{Event::server_gone}, {Event::answer}}, Fate::kept},
      // Early clicks are kept while any call waits for its id.
      {"a click while another call waited, then answered with that id",
       {{Event::other_call}, {Event::other_answer, kId + 1}, {Event::click}, {Event::answer}},
       Fate::ran},
  };
  for (const auto& c : cases) EXPECT_EQ(name(fate_after(c.events)), name(c.fate)) << c.what;
}

TEST(ClickHandlers, AnEarlyClickIsForgottenOnceNoCallWaitsForAnId) {
  ClickHandlers book;
  int runs = 0;
  book.called(1, [] {});
  EXPECT_FALSE(book.settled(kId, true).handler);
  (void)book.abandoned(1);
  book.called(2, [&runs] { ++runs; });
  // Had the click on 41 outlived the abandoned call 1, this answer would hand the handler out at
  // once.
  ClickHandlers::Taken taken = book.answered(2, kId);
  EXPECT_FALSE(taken.handler) << "the click came before this call was made";
  EXPECT_TRUE(book.settled(kId, true).run);
  // Still 0 after a click that says run: the book only hands the handler out, and calling it is
  // left to the caller.
  EXPECT_EQ(runs, 0);
}

TEST(ClickHandlers, TakeAllReleasesTheWaitingAndTheShown) {
  ClickHandlers book;
  auto witness = std::make_shared<int>(0);
  book.called(1, [witness] {});
  book.called(2, [witness] {});
  (void)book.answered(2, kId);
  // One handler waits under call 1 and one is stored under id 41. The returned container is a
  // temporary that dies with this statement, which takes the witness count from 3 to 1.
  EXPECT_EQ(book.take_all().size(), 2u);
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_FALSE(book.waiting(1));
  EXPECT_FALSE(book.settled(kId, true).handler);
}

}  // namespace
}  // namespace varno::shell::dbus
