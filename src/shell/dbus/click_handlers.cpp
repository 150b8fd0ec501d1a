/*
 * Carries each click handler from a map keyed by call to one keyed by notification id. answered()
 * makes that move, and settled() takes the handler out on a click or close. An event for an
 * unknown id is remembered while calls are pending, so that answered() can match it. Handlers are
 * never run here, only handed back.
 */
#include "shell/dbus/click_handlers.h"

#include <utility>

namespace varno::shell::dbus {

void ClickHandlers::called(Call call, NotificationClickHandler on_click) { calls_[call] = std::move(on_click); }

bool ClickHandlers::waiting(Call call) const { return calls_.contains(call); }

ClickHandlers::Taken ClickHandlers::answered(Call call, Id id) {
  auto found = calls_.find(call);
  if (found == calls_.end()) return {};
  NotificationClickHandler handler = std::move(found->second);
  Taken now;
  // With call 7 pending, settled(42, true) then settled(42, false) leaves 42 as clicked, so
  // answered(7, 42) returns the handler with run set.
  if (auto early = settled_early_.find(id); early == settled_early_.end()) {
    shown_[id] = std::move(handler);
  } else {
    now = {std::move(handler), early->second};
    settled_early_.erase(early);
  }
  // Must follow the lookup above, since ending the last call clears settled_early_. The result
  // holds only the moved-from handler and is dropped.
  finish(found);
  return now;
}

ClickHandlers::Taken ClickHandlers::abandoned(Call call) {
  auto found = calls_.find(call);
  if (found == calls_.end()) return {};
  return finish(found);
}

ClickHandlers::Taken ClickHandlers::finish(std::map<Call, NotificationClickHandler>::iterator call) {
  Taken left{std::move(call->second), false};
  calls_.erase(call);
  // Nothing waits for an id any more: the early clicks and closes were somebody else's.
  if (calls_.empty()) settled_early_.clear();
  return left;
}

ClickHandlers::Taken ClickHandlers::settled(Id id, bool clicked) {
  auto found = shown_.find(id);
  if (found == shown_.end()) {
    // The first word stands: a click is followed by its close.
    if (!calls_.empty()) settled_early_.emplace(id, clicked);
    return {};
  }
  Taken taken{std::move(found->second), clicked};
  shown_.erase(found);
  return taken;
}

std::vector<NotificationClickHandler> ClickHandlers::server_gone() {
  std::vector<NotificationClickHandler> gone;
  for (auto& [id, handler] : shown_) gone.push_back(std::move(handler));
  // The entries now hold moved-from handlers, which a later settled() must not find.
  shown_.clear();
  return gone;
}

std::vector<NotificationClickHandler> ClickHandlers::take_all() {
  std::vector<NotificationClickHandler> all = server_gone();
  for (auto& [call, handler] : calls_) all.push_back(std::move(handler));
  calls_.clear();
  settled_early_.clear();
  return all;
}

}  // namespace varno::shell::dbus
