#include "delivery/batch_delivery.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/program_views.h"
#include "delivery/session_cookie.h"
#include "preferences/settings.h"

namespace varno::delivery {
namespace {

// A fresh read of the session must still be the one the attempt works with.
shell::Task<Result<void>> check_session(StreamDelivery& delivery) {
  auto session = co_await read_web_session(delivery.main_webview, delivery.stream_endpoint.href);
  if (!session) co_return Error{session.error()};
  if (*session != delivery.cookie) co_return Error{std::string(kSessionChanged)};
  co_return Result<void>{};
}

void take_audience_and_count(shell::Application& app, const Batch& batch) {
  auto& settings = app.state().get<preferences::Settings>();
  settings.current_audience.set(batch.audience);
  const bool changed = settings.unread_count.get() != batch.unreadCount;
  settings.unread_count.set(batch.unreadCount);
  if (changed) {
    if (auto views = app.state().find<ProgramViews>()) views->refresh_tray();
  }
}

// The same bytes the link check refuses: a blank, a backslash, C0 and C1 controls and DEL.
bool has_refused_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte == '\\' || byte == 0x7F) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Shows (unless paused), records and writes one group without a wait: a group shown is recorded and written
// before the attempt can be dropped.
Result<void> deliver_group(StreamDelivery& delivery, const std::string& audience, std::vector<Notification> group,
                           const preferences::Preferences& preferences) {
  std::optional<ToastTarget> target;
  if (auto link = find_group_link(group, delivery.stream_endpoint)) {
    target = ToastTarget{std::move(*link), audience, delivery.cookie};
  }
  if (!preferences::alerts_paused(preferences, delivery.clock)) {
    const ToastText text = toast_text(group);
    if (auto shown = show_desktop_notification(delivery.app, text.title, text.body, std::move(target)); !shown) {
      return shown;
    }
  }
  std::vector<std::string> keys;
  keys.reserve(group.size());
  for (const Notification& notification : group) keys.push_back(delivery_key(audience, notification.id));
  return delivery.history.record(keys, delivery.clock);
}

shell::Task<Result<void>> deliver_batch(StreamDelivery& delivery, Batch batch) {
  if (auto session = co_await check_session(delivery); !session) co_return session;
  take_audience_and_count(delivery.app, batch);
  const preferences::Preferences preferences =
      preferences::current_account_preferences(delivery.app.state().get<preferences::Settings>());

  std::vector<Notification> fresh;
  for (Notification& notification : batch.notifications) {
    if (!delivery.history.contains(delivery_key(batch.audience, notification.id))) {
      fresh.push_back(std::move(notification));
    }
  }
  bool first = true;
  for (auto& group : form_toast_groups(std::move(fresh), preferences.groupUpdates)) {
    // Each group is shown on a read made after the group before it was shown. The first takes the batch's
    // read: nothing waits in between, and a read is as old as its way back from the engine's network
    // process when the group is shown anyway; reusing it adds only the batch's own work to that.
    if (!first) {
      if (auto session = co_await check_session(delivery); !session) co_return session;
    }
    first = false;
    if (auto delivered = deliver_group(delivery, batch.audience, std::move(group), preferences); !delivered) {
      co_return delivered;
    }
  }
  co_return Result<void>{};
}

}  // namespace

shell::Task<Result<void>> deliver_stream_piece(StreamDelivery& delivery, std::string_view piece) {
  auto batches = cut_batches(delivery.frames, piece);
  if (!batches) co_return Error{batches.error()};
  for (Batch& batch : batches.value()) {
    auto delivered = co_await deliver_batch(delivery, std::move(batch));
    if (!delivered) co_return delivered;
  }
  co_return Result<void>{};
}

std::vector<std::vector<Notification>> form_toast_groups(std::vector<Notification> notifications,
                                                         bool group_updates) {
  std::vector<std::vector<Notification>> groups;
  // The first group of each href: a search through the groups for every notification would take minutes
  // for a batch of tens of thousands of links.
  std::unordered_map<std::string, std::size_t> group_of_href;
  for (Notification& notification : notifications) {
    if (group_updates && notification.href) {
      const auto [found, added] = group_of_href.try_emplace(*notification.href, groups.size());
      if (!added) {
        groups[found->second].push_back(std::move(notification));
        continue;
      }
    }
    groups.push_back({std::move(notification)});
  }
  if (group_updates && groups.size() >= 4) {
    std::vector<Notification> combined;
    for (auto& group : groups) {
      for (auto& notification : group) combined.push_back(std::move(notification));
    }
    groups.assign(1, std::move(combined));
  }
  return groups;
}

std::optional<std::string> find_group_link(const std::vector<Notification>& group, const url::Url& stream_endpoint) {
  const bool all_have = std::all_of(group.begin(), group.end(), [](const auto& n) { return n.href.has_value(); });
  const bool none_has = std::none_of(group.begin(), group.end(), [](const auto& n) { return n.href.has_value(); });
  if (none_has) return std::nullopt;
  const bool all_equal = all_have && std::all_of(group.begin(), group.end(),
                                                 [&](const auto& n) { return *n.href == *group.front().href; });
  const std::string candidate = all_equal ? *group.front().href : std::string(kNotificationsPage);

  if (!candidate.starts_with('/') || candidate.starts_with("//") || has_refused_character(candidate)) {
    return std::nullopt;
  }
  const auto resolved = url::join(stream_endpoint, candidate);
  if (!resolved) return std::nullopt;
  const auto origin = url::origin(*resolved);
  if (!origin || origin != url::origin(stream_endpoint)) return std::nullopt;
  if (resolved->path.starts_with("/api/")) return std::nullopt;
  return resolved->href;
}

ToastText toast_text(const std::vector<Notification>& group) {
  if (group.size() == 1) {
    const Notification& only = group.front();
    return {only.title, only.body.value_or(std::string(kNoBody))};
  }
  return {std::to_string(group.size()) + " new Varno updates",
          "Latest: " + group.back().title + ". Open Varno to view your updates."};
}

}  // namespace varno::delivery
