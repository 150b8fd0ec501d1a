/*
 * Keeps a tray icon and its menu in memory. The icon and its item objects share one State, whose
 * mutex also guards the icon's own tooltip, image and handlers. An operation that a test can make
 * fail asks refused() under that mutex before it changes anything. The acts of the user copy the
 * handler under the mutex and call it after the release, so a handler may use the tray and its
 * items.
 */
#include "shell/fakes/fake_tray.h"

#include <algorithm>
#include <stdexcept>

#include "shell/tray_checks.h"

namespace varno::shell::fakes {
namespace {

class FakeTrayItem final : public TrayMenuItem {
 public:
  FakeTrayItem(std::shared_ptr<FakeTray::State> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}

  const std::string& id() const override { return id_; }

  Result<void> set_text(std::string text) override {
    // The lambda runs before change() returns, so its references stay valid. The text is moved
    // only when the operation was not refused.
    return change(TrayOp::set_text, [&](TrayMenu& menu) { return menu.set_text(id_, std::move(text)); });
  }

  Result<void> set_enabled(bool enabled) override {
    return change(TrayOp::set_enabled, [&](TrayMenu& menu) { return menu.set_enabled(id_, enabled); });
  }

  Result<bool> checked() override {
    std::lock_guard lock(state_->mutex);
    // Reading the mark can be made to fail apart from setting it, as the two have their own TrayOp
    // values.
    if (auto error = state_->refused(TrayOp::checked)) return *error;
    return state_->menu.checked(id_);
  }

  Result<void> set_checked(bool checked) override {
    return change(TrayOp::set_checked, [&](TrayMenu& menu) { return menu.set_checked(id_, checked); });
  }

 private:
  // The shared path of the setters: lock, refuse if scripted, then let the menu do the work and
  // pass on its result. The body runs with the mutex held, so it must use the menu it is given and
  // not call the item or the tray, which would lock again.
  template <class Change>
  Result<void> change(TrayOp op, Change&& body) {
    std::lock_guard lock(state_->mutex);
    if (auto error = state_->refused(op)) return *error;
    return body(state_->menu);
  }

  // Shared ownership lets an item that a caller still holds work on after the tray is gone.
  std::shared_ptr<FakeTray::State> state_;
  const std::string id_;
};

}  // namespace

std::optional<Error> FakeTray::State::refused(TrayOp op) const {
  if (auto failure = failures.find(op); failure != failures.end()) return Error{failure->second};
  return std::nullopt;
}

FakeTray::FakeTray(TrayAttributes attributes)
    : id_(std::move(attributes.id)),
      state_(std::make_shared<State>(std::move(attributes.menu))),
      tooltip_(std::move(attributes.tooltip)),
      image_(std::move(attributes.image)) {
  // Needs state_ to be set up first, as each item takes a share of it. The ids come from the
  // state's menu because the entries were moved out of the attributes.
  for (const TrayMenuEntry& entry : state_->menu.entries())
    items_.push_back(std::make_shared<FakeTrayItem>(state_, entry.id));
}

std::shared_ptr<TrayMenuItem> FakeTray::item(std::string_view id) const {
  // Needs no lock: the list is filled in the constructor and not changed later, and an item's id
  // is const.
  for (const auto& item : items_)
    if (item->id() == id) return item;
  return nullptr;
}

Result<void> FakeTray::set_tooltip(std::string text) {
  std::lock_guard lock(state_->mutex);
  if (auto error = state_->refused(TrayOp::set_tooltip)) return *error;
  tooltip_ = std::move(text);
  return {};
}

Result<void> FakeTray::set_image(RgbaImage image) {
  // The image is checked before the scripted failure, so an unfit image gets the error of the
  // check even while set_image is set to fail. Either way the old image and the count stay.
  if (Result<void> fits = check_image(image); !fits) return fits;
  std::lock_guard lock(state_->mutex);
  if (auto error = state_->refused(TrayOp::set_image)) return *error;
  image_ = std::move(image);
  ++images_set_;
  return {};
}

Result<void> FakeTray::on_menu_event(TrayMenuHandler handler) {
  // Setting a handler replaces the one before. It has no TrayOp, so it cannot be made to fail.
  std::lock_guard lock(state_->mutex);
  menu_handler_ = std::move(handler);
  return {};
}

Result<void> FakeTray::on_icon_event(TrayIconHandler handler) {
  std::lock_guard lock(state_->mutex);
  icon_handler_ = std::move(handler);
  return {};
}

std::string FakeTray::tooltip() const {
  std::lock_guard lock(state_->mutex);
  return tooltip_;
}

RgbaImage FakeTray::image() const {
  std::lock_guard lock(state_->mutex);
  return image_;
}

std::size_t FakeTray::images_set() const {
  std::lock_guard lock(state_->mutex);
  return images_set_;
}

std::vector<TrayMenuEntry> FakeTray::menu() const {
  std::lock_guard lock(state_->mutex);
  return state_->menu.entries();
}

TrayMenuEntry FakeTray::entry(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  for (const TrayMenuEntry& entry : state_->menu.entries())
    if (entry.id == id) return entry;
  throw std::out_of_range("The fake tray's menu has no item " + std::string(id));
}

bool FakeTray::user_clicks(std::string_view item_id) {
  TrayMenuHandler handler;
  std::string id;
  {
    std::lock_guard lock(state_->mutex);
    const auto& entries = state_->menu.entries();
    // An unknown id throws, so a false result means that the menu dropped the click and not that
    // the test misspelt the item.
    if (std::none_of(entries.begin(), entries.end(), [&](const TrayMenuEntry& entry) { return entry.id == item_id; }))
      throw std::out_of_range("The fake tray's menu has no item " + std::string(item_id));
    // The menu takes the click while the mutex is held, so the handler, called later, finds the
    // item's new state.
    if (!state_->menu.accept_click(item_id)) return false;
    handler = menu_handler_;
    id = item_id;
  }
  if (handler) handler(id);
  return true;
}

void FakeTray::user_clicks_icon(TrayIconEvent event) {
  TrayIconHandler handler;
  {
    std::lock_guard lock(state_->mutex);
    handler = icon_handler_;
  }
  if (handler) handler(event);
}

void FakeTray::fail(TrayOp op, std::string text) {
  std::lock_guard lock(state_->mutex);
  // A second failure for the same operation replaces the text of the first.
  state_->failures[op] = std::move(text);
}

void FakeTray::heal(TrayOp op) {
  std::lock_guard lock(state_->mutex);
  state_->failures.erase(op);
}

}  // namespace varno::shell::fakes
