#pragma once

// The notification-area icon: an image with a tooltip and a menu of text items and check items. No
// separators, submenus or keyboard accelerators.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/rgba_image.h"
#include "shell/result.h"

namespace varno::shell {

using context::RgbaImage;

// One item of the menu as it is built.
struct TrayMenuEntry {
  std::string id;  // unique in the menu; what the menu-event handler is told
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // set: a check item showing this mark

  friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};

struct TrayAttributes {
  std::string id;  // the icon is found by it later
  RgbaImage image;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;  // top to bottom
};

enum class MouseButton { left, middle, right };
enum class ButtonState { down, up };

// A click on the icon itself.
struct TrayIconEvent {
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;

  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

// Told the id of a clicked menu item, on the main thread. A disabled item's click never arrives; a check
// item's mark has already flipped when its click arrives.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;
// Told of clicks on the icon, on the main thread. The desktop reports a left click once it is released; the
// right button opens the menu and is not reported.
using TrayIconHandler = std::function<void(const TrayIconEvent& event)>;

// A handle of one menu item. Setters are requests carried out on the main thread (at once when called there);
// their result only tells whether the request could be posted. Reads wait for the main thread. Any thread.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;

  virtual const std::string& id() const = 0;
  virtual Result<void> set_text(std::string text) = 0;
  virtual Result<void> set_enabled(bool enabled) = 0;
  // Check items only: a text item has no mark and fails.
  virtual Result<bool> checked() = 0;
  virtual Result<void> set_checked(bool checked) = 0;
};

// The icon. It stays in the notification area until the process ends. Any thread, as for the items.
class Tray {
 public:
  virtual ~Tray() = default;

  virtual const std::string& id() const = 0;
  // Null when the menu has no item of that id.
  virtual std::shared_ptr<TrayMenuItem> item(std::string_view id) const = 0;

  virtual Result<void> set_tooltip(std::string text) = 0;
  // Fails when the pixels do not match the size.
  virtual Result<void> set_image(RgbaImage image) = 0;

  // One handler of each kind; a later one replaces the earlier.
  virtual Result<void> on_menu_event(TrayMenuHandler handler) = 0;
  virtual Result<void> on_icon_event(TrayIconHandler handler) = 0;
};

}  // namespace varno::shell
