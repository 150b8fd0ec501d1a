#pragma once

// What a connection attempt does with the open notification stream: each piece of the body is cut into
// frames, each frame's batch updates the audience and the unread count, and the notifications not delivered
// before are grouped, shown (unless alerts are paused), recorded and written.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "delivery/delivery_history.h"
#include "delivery/stored_history.h"
#include "delivery/service_records.h"
#include "delivery/stream_frames.h"
#include "delivery/toasts.h"
#include "preferences/alerts_paused.h"
#include "shell/application.h"
#include "shell/runtime/task.h"
#include "shell/window.h"
#include "url/url.h"

namespace varno::delivery {

inline constexpr std::string_view kSessionChanged = "Session changed \u2014 reconnecting";
inline constexpr std::string_view kNoBody = "Open Varno to view this notification.";
// Where a combined notification of several links leads.
inline constexpr std::string_view kNotificationsPage = "/portal/notifications";

// The stream half of one connection attempt; made once the stream is open, dropped with the attempt.
struct StreamDelivery {
  shell::Application& app;
  std::shared_ptr<shell::Window> main_webview;  // whose cookie store holds the session
  url::Url stream_endpoint;                     // every cookie read asks for its cookies; links resolve on it
  std::string cookie;                           // the session cookie header the attempt works with
  StoredHistory& history;
  const preferences::WallClock& clock = preferences::system_wall_clock();
  FrameCutter frames;
};

// Handles one piece of the stream body: appends it, reads every frame it completed, then handles their
// batches in order. The text of the first failure ends the attempt: "Notification stream frame is too large",
// "Invalid notification encoding", "Invalid notification payload", a cookie read's error, "Session changed —
// reconnecting", "The desktop could not display a notification" or "Cannot save notification delivery history".
// The piece is only read before the first wait. Needs Settings and a shell::Runtime in the state.
shell::Task<Result<void>> deliver_stream_piece(StreamDelivery& delivery, std::string_view piece);

// The toast groups of a batch's new notifications, in order: with grouping, those with one href share a
// group and 4 or more groups become one; without it, one group each.
std::vector<std::vector<Notification>> form_toast_groups(std::vector<Notification> notifications,
                                                         bool group_updates);

// The group's link as an absolute URL on the stream endpoint's origin; nothing when the group has no href,
// or when its href is no plain same-origin path outside "/api/".
std::optional<std::string> find_group_link(const std::vector<Notification>& group, const url::Url& stream_endpoint);

// Title and body of a group's notification.
struct ToastText {
  std::string title;
  std::string body;

  friend bool operator==(const ToastText&, const ToastText&) = default;
};
ToastText toast_text(const std::vector<Notification>& group);

}  // namespace varno::delivery
