/*
 * Builds the notification-area icon with its menu, answers clicks on both and keeps their texts
 * and dot in step with the program's state. build_tray comes first: it registers the menu items
 * and the icon's dot flag as shared state, which refresh_tray later looks up. Clicks go by item id
 * to the settings, the windows or the runtime, and most failures end up as the status text. That
 * text comes back into the menu and tooltip at the next refresh, which tray_refresh_loop or
 * another caller triggers.
 */
#include "main/tray.h"

#include <chrono>

#include "context/embedded_images.h"
#include "delivery/connection_status.h"
#include "delivery/toasts.h"
#include "main/windows.h"
#include "onboarding/setup_window.h"
#include "preferences/alerts_paused.h"
#include "preferences/settings.h"
#include "preferences/start_at_sign_in.h"
#include "shell/icon/png_image.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "updates/updates.h"

namespace varno::app {
namespace {

constexpr std::chrono::seconds kRefreshPeriod{30};
constexpr std::uint64_t kOneHour = 3600;

// Set-up's error when the embedded image does not decode.
constexpr std::string_view kImageUnreadable = "The notification-area image cannot be decoded";

void show_status(shell::Application& app, std::string text) { delivery::set_connection_status(app, std::move(text)); }

// Turns the mark the menu now shows into the requested setting and applies it. On success the mark
// stays as the click left it. On failure it goes back: a click that ticked the item gives
// requested = true, so the mark is set to false again.
void on_startup_click(shell::Application& app, shell::TrayMenuItem& startup) {
  // The menu has flipped the mark already: it is the user's request.
  const auto mark = startup.checked();
  // With no readable mark, the click counts as a request to turn starting on.
  const bool requested = mark ? *mark : true;
  auto& settings = app.state().get<preferences::Settings>();
  auto& registrar = app.state().get<preferences::StartAtSignInRegistrar>();
  if (preferences::apply_start_at_sign_in(settings, registrar, requested)) return;
  (void)startup.set_checked(!requested);
  show_status(app, "Could not change startup setting");
}

// The embedded image as the tray shows it, with or without the unread dot.
std::optional<context::RgbaImage> tray_image(bool dot) {
  // Decoded afresh on each call, so a dot painted earlier is never in the result. That is how the
  // dot goes away again: the plain image simply replaces the dotted one.
  auto image = shell::decode_png_rgba(context::app_icon_png());
  if (image && dot) paint_unread_dot(*image);
  return image;
}

// The length goes to the preferences in seconds, and zero is what the "resume" item sends to end a
// mute. Only a failure is reported, through the status text.
void mute_for(shell::Application& app, std::uint64_t seconds) {
  auto& settings = app.state().get<preferences::Settings>();
  auto& views = app.state().get<ProgramViews>();
  if (auto muted = preferences::set_temporary_mute(settings, views, seconds); !muted) show_status(app, muted.error());
}

}  // namespace

shell::Result<void> build_tray(shell::Application& app) {
  // The registration state and the image are both obtained before the tray is built, so a failure
  // of either leaves no half-made icon behind.
  auto& settings = app.state().get<preferences::Settings>();
  auto registered = app.state().get<preferences::StartAtSignInRegistrar>().is_enabled();
  if (!registered) return shell::Error{registered.error()};
  auto image = tray_image(false);
  if (!image) return shell::Error{std::string(kImageUnreadable)};

  // The ids are the contract with on_tray_menu_event and the item() lookups below, so change them
  // together. "mute" and "resume" start disabled until refresh_tray finds an account key. A
  // start-at-sign-in policy disables "startup", which still shows what is registered.
  shell::TrayAttributes attributes{
      .id = std::string(kTrayId),
      .image = std::move(*image),
      .tooltip = "Varno — Connecting notifications",
      .menu =
          {
              {.id = "open", .text = "Open Varno"},
              {.id = "connection", .text = "Connecting", .enabled = false},
              {.id = "unread", .text = "Unread notifications: unavailable", .enabled = false},
              {.id = "reconnect", .text = "Reconnect notifications"},
              {.id = "settings", .text = "Desktop settings"},
              {.id = "mute", .text = "Mute alerts for one hour", .enabled = false},
              {.id = "resume", .text = "End temporary mute", .enabled = false},
              {.id = "introduction", .text = "Getting started"},
              {.id = "startup",
               .text = "Start at sign-in",
               .enabled = !settings.start_at_sign_in_policy.has_value(),
               .checked = *registered},
              {.id = "test", .text = "Test desktop notification"},
              {.id = "quit", .text = "Quit Varno (stops notifications)"},
          },
  };
  auto tray = app.build_tray(std::move(attributes));
  if (!tray) return shell::Error{tray.error()};

  auto startup = (*tray)->item("startup");
  app.state().manage(std::make_shared<StartupItem>(StartupItem{startup}));
  app.state().manage(std::make_shared<TrayIcon>());
  app.state().manage(std::make_shared<TrayItems>(TrayItems{
      .settings = (*tray)->item("settings"),
      .connection = (*tray)->item("connection"),
      .unread = (*tray)->item("unread"),
      .mute = (*tray)->item("mute"),
      .resume = (*tray)->item("resume"),
  }));
  // Both handlers keep a reference to app, so it must outlive the tray. They are attached last,
  // after the shared state is registered.
  if (auto handled = (*tray)->on_menu_event(
          [&app, startup](const std::string& id) { on_tray_menu_event(app, startup, id); });
      !handled) {
    return handled;
  }
  return (*tray)->on_icon_event([&app](const shell::TrayIconEvent& event) { on_notification_icon_event(app, event); });
}

// "connection" and "unread" have no branch because they are disabled lines that only show text; an
// unknown id does nothing.
void on_tray_menu_event(shell::Application& app, const std::shared_ptr<shell::TrayMenuItem>& startup,
                        const std::string& id) {
  if (id == "open") {
    show_primary_window(app);
  } else if (id == "reconnect") {
    // This only raises the signal; the reconnecting is left to whoever waits on it.
    app.state().get<preferences::Settings>().reconnect_signal.notify_one();
  } else if (id == "settings") {
    // Opening the window is a coroutine, and this plain function cannot await it, so the runtime
    // gets the task.
    app.state().get<shell::Runtime>().spawn(open_settings_window(app));
  } else if (id == "mute") {
    mute_for(app, kOneHour);
  } else if (id == "resume") {
    mute_for(app, 0);
  } else if (id == "introduction") {
    app.state().get<shell::Runtime>().spawn(onboarding::open_onboarding_window_task(app));
  } else if (id == "startup") {
    if (startup) on_startup_click(app, *startup);
  } else if (id == "test") {
    if (!delivery::show_desktop_notification(app, "Varno notifications are ready",
                                              "Varno can show desktop alerts while its window is closed.",
                                              std::nullopt)) {
      show_status(app, "Could not display a desktop notification");
    }
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_notification_icon_event(shell::Application& app, const shell::TrayIconEvent& event) {
  // Reacting to the release alone makes one click, which has a press and a release, reveal the
  // window once.
  if (event.button == shell::MouseButton::left && event.state == shell::ButtonState::up) show_primary_window(app);
}

// Depends on its arguments alone. With status "Online", 3 unread and alerts paused, the items read
// "Online · Alerts paused" and "Unread notifications: 3", and the tooltip "Varno · Online · Alerts
// paused". A missing count reads "unavailable", which differs from a known 0.
TrayTexts tray_texts(const std::string& status, std::optional<std::uint64_t> unread, bool alerts_paused,
                     bool update_ready) {
  const std::string suffix = alerts_paused ? " · Alerts paused" : "";
  return {
      .settings = update_ready ? "Desktop settings · Update ready" : "Desktop settings",
      .connection = status + suffix,
      .unread = "Unread notifications: " + (unread ? std::to_string(*unread) : std::string("unavailable")),
      .tooltip = "Varno · " + status + suffix,
  };
}

void paint_unread_dot(context::RgbaImage& image) {
  const auto w = static_cast<std::int32_t>(image.width);
  const auto h = static_cast<std::int32_t>(image.height);
  // The radius follows the width alone, and a two-pixel margin stays free at the right and bottom.
  // A 32 by 32 image gives r = 5 and a centre at (25, 25), with x and y each running from 20 to
  // 29.
  const std::int32_t r = w / 6;
  const std::int32_t cx = w - r - 2;
  const std::int32_t cy = h - r - 2;
  // The lower bound is clamped because a wide, low image can put the dot's top above row 0: 60 by
  // 10 gives r = 10 and a start of -12.
  for (std::int32_t y = std::max(h - 2 * r - 2, 0); y < h - 2; ++y) {
    for (std::int32_t x = std::max(w - 2 * r - 2, 0); x < w - 2; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      // Pixels lie row by row with four bytes each, so the offset is 4 * (y * width + x).
      auto* pixel = image.rgba.data() + 4 * (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x));
      pixel[0] = 0x8B;
      pixel[1] = 0xD3;
      pixel[2] = 0xA8;
      pixel[3] = 0xFF;
    }
  }
}

void refresh_tray(shell::Application& app) {
  auto& settings = app.state().get<preferences::Settings>();
  const auto unread = settings.unread_count.get();
  const auto status = settings.status_text.get();
  const bool paused = preferences::alerts_paused(preferences::current_account_preferences(settings));
  const TrayTexts texts = tray_texts(status, unread, paused, updates::update_ready(app));

  // find rather than get lets a refresh pass over the menu when its items are not registered.
  if (auto items = app.state().find<TrayItems>()) {
    (void)items->settings->set_text(texts.settings);
    (void)items->connection->set_text(texts.connection);
    (void)items->unread->set_text(texts.unread);
    (void)items->mute->set_enabled(preferences::current_account_key(settings).has_value());
    (void)items->resume->set_enabled(preferences::current_account_key(settings).has_value());
  }

  auto tray = app.tray(kTrayId);
  if (!tray) return;
  (void)tray->set_tooltip(texts.tooltip);
  auto icon = app.state().find<TrayIcon>();
  if (!icon) return;
  // An unknown count shows no dot, just as a count of 0 does.
  const bool dot = unread && *unread > 0;
  // The flag stays locked until the function returns, so two refreshes cannot both decide to
  // change the icon.
  auto dotted = icon->dotted.lock();
  // Decoding and replacing the image is skipped unless the dot appears or disappears; a count
  // going from 2 to 5 changes only the text.
  if (*dotted == dot) return;
  auto image = tray_image(dot);
  // The flag still holds the old value here, so the next refresh tries again.
  if (!image) return;
  *dotted = dot;
  (void)tray->set_image(std::move(*image));
}

// The task keeps a reference to app across each sleep, so app must outlive it.
shell::Task<void> tray_refresh_loop(shell::Application& app) {
  for (;;) {
    co_await shell::sleep_for(kRefreshPeriod);
    refresh_tray(app);
  }
}

}  // namespace varno::app
