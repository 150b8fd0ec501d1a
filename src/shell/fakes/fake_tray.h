#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.h"
#include "shell/tray_menu.h"

namespace varno::shell::fakes {

enum class TrayOp { set_text, set_enabled, checked, set_checked, set_tooltip, set_image };

// The notification-area icon without a desktop. It keeps what the operations change and lets a test act as
// the user. Operations and handlers run on the caller's thread.
class FakeTray final : public Tray {
 public:
  explicit FakeTray(TrayAttributes attributes);

  const std::string& id() const override { return id_; }
  std::shared_ptr<TrayMenuItem> item(std::string_view id) const override;
  Result<void> set_tooltip(std::string text) override;
  Result<void> set_image(RgbaImage image) override;
  Result<void> on_menu_event(TrayMenuHandler handler) override;
  Result<void> on_icon_event(TrayIconHandler handler) override;

  // --- What it shows.
  std::string tooltip() const;
  RgbaImage image() const;
  // How many images set_image took since the tray was built.
  std::size_t images_set() const;
  // Every item as it is now, in menu order.
  std::vector<TrayMenuEntry> menu() const;
  // One item as it is now; throws std::out_of_range for an id the menu does not have.
  TrayMenuEntry entry(std::string_view id) const;

  // --- The user.
  // A click on a menu item as the desktop reports it: a disabled item's click is dropped; a check item's mark
  // flips before the handler hears of it. True when the handler (if any) was told.
  bool user_clicks(std::string_view item_id);
  // A click on the icon (the desktop reports a left click as {left, up}).
  void user_clicks_icon(TrayIconEvent event = {});

  // --- Failures: every later call of `op` fails with `text` until heal(op).
  void fail(TrayOp op, std::string text);
  void heal(TrayOp op);

  // What the items share with the icon.
  struct State {
    explicit State(std::vector<TrayMenuEntry> entries) : menu(std::move(entries)) {}

    mutable std::mutex mutex;
    TrayMenu menu;
    std::map<TrayOp, std::string> failures;

    std::optional<Error> refused(TrayOp op) const;  // caller holds mutex
  };

 private:
  const std::string id_;
  std::shared_ptr<State> state_;
  std::vector<std::shared_ptr<TrayMenuItem>> items_;  // in menu order

  std::string tooltip_;  // guarded by state_->mutex, as are the rest
  RgbaImage image_;
  std::size_t images_set_ = 0;
  TrayMenuHandler menu_handler_;
  TrayIconHandler icon_handler_;
};

}  // namespace varno::shell::fakes
