#pragma once

// One connection attempt of the delivery supervisor: who is signed in, the session check with its cookie
// renewal, the stream request, and then the stream's body until it ends.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "delivery/stored_history.h"
#include "delivery/service_records.h"
#include "shell/application.h"
#include "shell/http_client.h"
#include "shell/runtime/task.h"
#include "shell/window.h"
#include "url/url.h"

namespace varno::delivery {

inline constexpr std::string_view kStreamPath = "api/v1/notifications/desktop-stream";
inline constexpr std::string_view kSessionCheckPath = "/api/auth/get-session";

// The session check and the stream's reply head must come within this; the stream's body may then be
// silent for as long between two pieces, so a dead connection is noticed and a healthy one kept.
inline constexpr std::chrono::seconds kDeliveryTimeout{40};

// A session reply is a few hundred bytes; a longer one is not read on and counts as unreadable.
inline constexpr std::size_t kSessionReplyLimit = std::size_t{1} << 20;

inline constexpr std::string_view kSignIn = "Sign in to receive notifications";
inline constexpr std::string_view kOffline = "Offline — reconnecting";
inline constexpr std::string_view kInterrupted = "Connection interrupted — reconnecting";
inline constexpr std::string_view kAccountNeedsAttention = "Your account needs attention — open Varno";
inline constexpr std::string_view kServiceUnavailable = "Notification service unavailable — retrying";

// How an attempt tells the setup flow who is signed in. The setup flow builds on delivery, so set-up hands
// its routines in.
struct SessionReports {
  // A session check found this user.
  std::function<Result<void>(shell::Application&, User)> changed;
  // Nobody is signed in.
  std::function<void(shell::Application&)> reset;
};

// What an attempt works with, lent by the supervisor for the attempt's length.
struct AttemptInputs {
  std::shared_ptr<shell::Window> main;  // its webview holds the web session
  shell::HttpClient& client;
  const url::Url& endpoint;             // the notification stream
  StoredHistory& history;
  const SessionReports& reports;
};

// Success when the service ended the stream; otherwise the sentence that becomes the connection status.
// Uses the registered Runtime and Settings.
shell::Task<Result<void>> connect_notification_stream(shell::Application& app, AttemptInputs inputs);

}  // namespace varno::delivery
