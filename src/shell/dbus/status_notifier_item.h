#pragma once

// The notification-area icon as a StatusNotifierItem on the session bus, its menu exported through
// com.canonical.dbusmenu. Internal to the layer.

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/dbus/bus_support.h"
#include "shell/tray.h"
#include "shell/tray_menu.h"

namespace varno::shell::dbus {

class StatusNotifierItem;

// A handle of one item; what it shows is kept in the icon's menu record.
class StatusMenuItem final : public TrayMenuItem {
 public:
  StatusMenuItem(Application& app, std::weak_ptr<StatusNotifierItem> owner, std::string id, bool check)
      : app_(app), owner_(std::move(owner)), id_(std::move(id)), check_(check) {}

  const std::string& id() const override { return id_; }
  Result<void> set_text(std::string text) override;
  Result<void> set_enabled(bool enabled) override;
  Result<bool> checked() override;
  Result<void> set_checked(bool checked) override;

 private:
  Result<void> request(std::function<Result<void>(TrayMenu&)> change);

  Application& app_;
  const std::weak_ptr<StatusNotifierItem> owner_;
  const std::string id_;
  const bool check_;
};

class StatusNotifierItem final : public Tray, public std::enable_shared_from_this<StatusNotifierItem> {
 public:
  // Main thread. Fails without a session bus; a missing StatusNotifierWatcher is no failure: the item
  // registers whenever one appears. `attributes` have passed check_tray_attributes. `make_popup` makes the
  // menu shown for a host that asks the item to show it.
  static Result<std::shared_ptr<StatusNotifierItem>> create(Application& app, HandlerRunner run_handler,
                                                            std::string title, TrayAttributes attributes,
                                                            const TrayMenuPopupMaker& make_popup);
  // Main thread.
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& id() const override { return id_; }
  std::shared_ptr<TrayMenuItem> item(std::string_view id) const override;
  Result<void> set_tooltip(std::string text) override;
  Result<void> set_image(RgbaImage image) override;
  Result<void> on_menu_event(TrayMenuHandler handler) override;
  Result<void> on_icon_event(TrayIconHandler handler) override;

 private:
  friend class StatusMenuItem;

  StatusNotifierItem(Application& app, HandlerRunner run_handler, GDBusConnection* bus, std::string id,
                     std::string title, std::vector<TrayMenuEntry> menu);

  Result<void> request(std::function<void(StatusNotifierItem&)> change);
  void build_menu();
  // Puts the record's item into the exported menu and the popup; main thread.
  void show_change(std::string_view id);
  void export_entry(std::size_t index);
  Result<void> publish();
  void own_name_once_menu_is_exported();
  void emit(const char* signal);
  void register_with_watcher();
  void menu_clicked(DbusmenuMenuitem* menuitem);
  void choose(const std::string& id);
  void icon_clicked(const TrayIconEvent& event);

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error, gpointer self);
  static void on_item_activated(DbusmenuMenuitem* menuitem, guint timestamp, gpointer self);
  static void on_menu_looked_up(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);

  Application& app_;
  const HandlerRunner run_handler_;
  const std::string id_;
  const std::string title_;
  const std::string bus_name_;
  std::vector<std::shared_ptr<StatusMenuItem>> items_;  // set at creation, never changed

  // Main thread only.
  TrayMenu menu_;  // what both the exported menu and the popup show
  std::vector<DbusmenuMenuitem*> menuitems_;  // the exported items, one per entry of menu_
  std::unique_ptr<TrayMenuPopup> popup_;
  GDBusConnection* bus_;
  GDBusNodeInfo* introspection_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  guint object_id_ = 0;
  GCancellable* menu_lookup_ = nullptr;
  guint menu_retry_source_ = 0;
  int menu_lookups_failed_ = 0;
  guint owner_id_ = 0;
  guint watcher_watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  std::string tooltip_;
  GVariantPtr icon_pixmaps_;  // the IconPixmap value, made when the image is set
  TrayMenuHandler menu_handler_;
  TrayIconHandler icon_handler_;
};

}  // namespace varno::shell::dbus
