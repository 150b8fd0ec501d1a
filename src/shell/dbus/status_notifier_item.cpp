#include "shell/dbus/status_notifier_item.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "shell/dbus/wire_format.h"
#include "shell/icon/scaled_image.h"
#include "shell/messages.h"
#include "shell/tray_checks.h"

namespace varno::shell::dbus {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kMenuLookups = 300;  // 10 ms apart

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Panels draw the icon at 16 to 48 pixels, twice that on scaled screens, and a host scales the nearest size it
// is given. An image larger than these is kept only at these sizes: the full one would sit in memory unused.
constexpr std::array<std::uint32_t, 7> kPanelSizes{16, 22, 24, 32, 48, 64, 128};

// `image` scaled so that its longer side is `side`.
std::optional<RgbaImage> scaled_to_side(const RgbaImage& image, std::uint32_t side) {
  const std::uint64_t longer = std::max(image.width, image.height);
  const auto scaled = [&](std::uint32_t length) {
    const std::uint64_t rounded = (std::uint64_t{length} * side + longer / 2) / longer;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rounded));
  };
  return scale_rgba(image, scaled(image.width), scaled(image.height));
}

void add_pixmap(GVariantBuilder& pixmaps, const RgbaImage& image) {
  const std::vector<std::uint8_t> argb = argb_from_rgba(image.rgba);
  g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

// The IconPixmap value of an image, smallest first: the image at every panel size below its own, and the image
// itself unless it is larger than them all; none for an empty image.
GVariantPtr pixmaps_of(const RgbaImage& image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // The smaller sizes are made from the largest: a quarter of the work of shrinking the full image each time,
  // which set-up does on the main thread.
  std::optional<RgbaImage> largest;
  const RgbaImage* source = &image;
  if (std::max(image.width, image.height) > kPanelSizes.back()) {
    largest = scaled_to_side(image, kPanelSizes.back());
    source = largest ? &*largest : nullptr;
  }
  if (source && !source->rgba.empty()) {
    for (const std::uint32_t size : kPanelSizes) {
      if (size >= std::max(source->width, source->height)) break;
      if (auto scaled = scaled_to_side(*source, size)) add_pixmap(pixmaps, *scaled);
    }
    add_pixmap(pixmaps, *source);
  }
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&pixmaps)));
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

std::string menu_label(std::string_view text) { return escape_menu_label(utf8(text)); }

}  // namespace

// --- Menu items

Result<void> StatusMenuItem::request(std::function<Result<void>(TrayMenu&)> change) {
  return on_main_thread(app_, [owner = owner_, id = id_, change = std::move(change)] {
    auto item = owner.lock();
    if (!item || !change(item->menu_)) return;
    item->show_change(id);
  });
}

Result<void> StatusMenuItem::set_text(std::string text) {
  return request([this, text = utf8(text)](TrayMenu& menu) { return menu.set_text(id_, text); });
}

Result<void> StatusMenuItem::set_enabled(bool enabled) {
  return request([this, enabled](TrayMenu& menu) { return menu.set_enabled(id_, enabled); });
}

Result<bool> StatusMenuItem::checked() {
  if (!check_) return Error{not_a_check_item_error(id_)};
  return app_.call([owner = owner_, id = id_]() -> Result<bool> {
    auto item = owner.lock();
    if (!item) return Error{"The notification-area icon is gone"};
    return item->menu_.checked(id);
  });
}

Result<void> StatusMenuItem::set_checked(bool checked) {
  if (!check_) return Error{not_a_check_item_error(id_)};
  return request([this, checked](TrayMenu& menu) { return menu.set_checked(id_, checked); });
}

// --- The item

StatusNotifierItem::StatusNotifierItem(Application& app, HandlerRunner run_handler, GDBusConnection* bus,
                                       std::string id, std::string title, std::vector<TrayMenuEntry> menu)
    : app_(app),
      run_handler_(std::move(run_handler)),
      id_(std::move(id)),
      title_(utf8(title)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      menu_(std::move(menu)),
      bus_(bus) {}

Result<std::shared_ptr<StatusNotifierItem>> StatusNotifierItem::create(Application& app, HandlerRunner run_handler,
                                                                       std::string title,
                                                                       TrayAttributes attributes,
                                                                       const TrayMenuPopupMaker& make_popup) {
  auto bus = session_bus();
  if (!bus) return Error{bus.error()};
  // Every text goes on the bus, and into the popup's labels, as valid UTF-8.
  for (TrayMenuEntry& entry : attributes.menu) entry.text = utf8(entry.text);
  std::shared_ptr<StatusNotifierItem> item(new StatusNotifierItem(
      app, std::move(run_handler), *bus, std::move(attributes.id), std::move(title), std::move(attributes.menu)));
  item->tooltip_ = utf8(attributes.tooltip);
  item->icon_pixmaps_ = pixmaps_of(attributes.image);
  item->build_menu();
  StatusNotifierItem* self = item.get();  // the popup is the item's own and goes before it
  item->popup_ = make_popup(item->menu_, [self](const std::string& id) { self->choose(id); });
  if (Result<void> published = item->publish(); !published) return Error{published.error()};
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  popup_.reset();
  if (menu_lookup_) {
    g_cancellable_cancel(menu_lookup_);
    g_object_unref(menu_lookup_);
  }
  if (menu_retry_source_) g_source_remove(menu_retry_source_);
  if (watcher_watch_id_) g_bus_unwatch_name(watcher_watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (introspection_) g_dbus_node_info_unref(introspection_);
  for (DbusmenuMenuitem* menuitem : menuitems_) {
    g_signal_handlers_disconnect_by_data(menuitem, this);
    g_object_unref(menuitem);
  }
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  g_object_unref(bus_);
}

void StatusNotifierItem::build_menu() {
  menu_root_ = dbusmenu_menuitem_new();
  for (std::size_t index = 0; index < menu_.entries().size(); ++index) {
    const TrayMenuEntry& entry = menu_.entries()[index];
    items_.push_back(std::make_shared<StatusMenuItem>(app_, weak_from_this(), entry.id, entry.checked.has_value()));
    DbusmenuMenuitem* menuitem = dbusmenu_menuitem_new();
    menuitems_.push_back(menuitem);
    if (entry.checked)
      dbusmenu_menuitem_property_set(menuitem, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    export_entry(index);
    dbusmenu_menuitem_child_append(menu_root_, menuitem);
    g_signal_connect(menuitem, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
  }
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, menu_root_);
}

void StatusNotifierItem::export_entry(std::size_t index) {
  const TrayMenuEntry& entry = menu_.entries()[index];
  DbusmenuMenuitem* menuitem = menuitems_[index];
  // The library tells hosts of a property only when its value changes.
  dbusmenu_menuitem_property_set(menuitem, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
  dbusmenu_menuitem_property_set_bool(menuitem, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  if (entry.checked) {
    dbusmenu_menuitem_property_set_int(menuitem, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       *entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                      : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
}

void StatusNotifierItem::show_change(std::string_view id) {
  const auto& entries = menu_.entries();
  auto found = std::find_if(entries.begin(), entries.end(), [&](const TrayMenuEntry& entry) { return entry.id == id; });
  if (found == entries.end()) return;
  export_entry(static_cast<std::size_t>(found - entries.begin()));
  if (popup_) popup_->refresh();
}

Result<void> StatusNotifierItem::publish() {
  introspection_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable{&on_method_call, &on_get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, introspection_->interfaces[0], &vtable, this,
                                                 nullptr, &error);
  if (!object_id_) {
    Error failure{std::string("Could not put the notification-area icon on the session bus: ") + error->message};
    g_error_free(error);
    return failure;
  }
  watcher_watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &on_watcher_appeared, &on_watcher_vanished, this, nullptr);
  menu_lookup_ = g_cancellable_new();
  own_name_once_menu_is_exported();
  return {};
}

// The menu library puts the menu on the bus once its own asynchronous bus lookup ends, which often comes
// after a watcher has been told of the item and a host has asked for the menu. So the item takes its name,
// and registers, only when the menu answers on the bus; should it never answer, an icon without a menu beats
// none after a few seconds.
void StatusNotifierItem::own_name_once_menu_is_exported() {
  g_dbus_connection_call(bus_, g_dbus_connection_get_unique_name(bus_), kMenuPath, "com.canonical.dbusmenu",
                         "GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, menu_lookup_, &on_menu_looked_up, this);
}

void StatusNotifierItem::on_menu_looked_up(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) g_variant_unref(reply);
  const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);  // the item was destroyed
  if (error) g_error_free(error);
  if (gone || g_dbus_connection_is_closed(G_DBUS_CONNECTION(bus))) return;

  auto* self = static_cast<StatusNotifierItem*>(data);
  if (!reply && ++self->menu_lookups_failed_ < kMenuLookups) {
    self->menu_retry_source_ = g_timeout_add(10, [](gpointer data) {
      auto* self = static_cast<StatusNotifierItem*>(data);
      self->menu_retry_source_ = 0;
      self->own_name_once_menu_is_exported();
      return G_SOURCE_REMOVE;
    }, self);
    return;
  }
  self->owner_id_ = g_bus_own_name_on_connection(self->bus_, self->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 &on_name_acquired, nullptr, self, nullptr);
}

// Asynchronous: a watcher reads the item's properties while it handles the call.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer) {
        // A watcher that refuses the item leaves it unregistered until the next watcher comes.
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr))
          g_variant_unref(reply);
      },
      nullptr);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->name_owned_ = true;
  if (self->watcher_present_) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  if (self->name_owned_) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
}

// GDBus calls this in the context the object was registered in: the main thread's, as create() runs there.
void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Answered first, so the host is not kept waiting for what the click starts.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_str_equal(method, "Activate")) {
    self->icon_clicked({.button = MouseButton::left, .state = ButtonState::up});
  } else if (g_str_equal(method, "ContextMenu")) {
    // A host that draws no exported menu asks for one where it was right-clicked. A middle click and
    // scrolling mean nothing.
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (self->popup_) self->popup_->show(x, y);
  }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError**, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->id_.c_str());
  if (name == "Title") return g_variant_new_string(self->title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(self->icon_pixmaps_.get());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->tooltip_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon theme path and the icon, overlay, attention and movie names
}

void StatusNotifierItem::on_item_activated(DbusmenuMenuitem* menuitem, guint, gpointer data) {
  static_cast<StatusNotifierItem*>(data)->menu_clicked(menuitem);
}

void StatusNotifierItem::menu_clicked(DbusmenuMenuitem* menuitem) {
  auto found = std::find(menuitems_.begin(), menuitems_.end(), menuitem);
  if (found != menuitems_.end()) choose(menu_.entries()[static_cast<std::size_t>(found - menuitems_.begin())].id);
}

// The exported menu reports a disabled item's click too, and flips no mark by itself.
void StatusNotifierItem::choose(const std::string& chosen) {
  const std::string id = chosen;  // `chosen` may live in what the change below refreshes
  if (!menu_.accept_click(id)) return;
  show_change(id);
  const TrayMenuHandler handler = menu_handler_;  // a handler may replace itself
  if (handler) run_handler_([&] { handler(id); });
}

void StatusNotifierItem::icon_clicked(const TrayIconEvent& event) {
  const TrayIconHandler handler = icon_handler_;
  if (handler) run_handler_([&] { handler(event); });
}

void StatusNotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

std::shared_ptr<TrayMenuItem> StatusNotifierItem::item(std::string_view id) const {
  auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item->id() == id; });
  return found == items_.end() ? nullptr : *found;
}

Result<void> StatusNotifierItem::request(std::function<void(StatusNotifierItem&)> change) {
  return on_main_thread(app_, [self = shared_from_this(), change = std::move(change)] { change(*self); });
}

Result<void> StatusNotifierItem::set_tooltip(std::string text) {
  return request([text = utf8(text)](StatusNotifierItem& self) {
    // A host reads the item again at each signal; an unchanged value would only wake it and us.
    if (self.tooltip_ == text) return;
    self.tooltip_ = text;
    self.emit("NewToolTip");
  });
}

Result<void> StatusNotifierItem::set_image(RgbaImage image) {
  if (Result<void> fits = check_image(image); !fits) return fits;
  // Scaled on the caller's thread (the refreshes' is a runtime worker); the image itself is not kept.
  std::shared_ptr<GVariant> pixmaps = pixmaps_of(image);
  return request([pixmaps = std::move(pixmaps)](StatusNotifierItem& self) {
    if (g_variant_equal(self.icon_pixmaps_.get(), pixmaps.get())) return;
    self.icon_pixmaps_ = GVariantPtr(g_variant_ref(pixmaps.get()));
    self.emit("NewIcon");
  });
}

Result<void> StatusNotifierItem::on_menu_event(TrayMenuHandler handler) {
  return request([handler = std::move(handler)](StatusNotifierItem& self) { self.menu_handler_ = handler; });
}

Result<void> StatusNotifierItem::on_icon_event(TrayIconHandler handler) {
  return request([handler = std::move(handler)](StatusNotifierItem& self) { self.icon_handler_ = handler; });
}

}  // namespace varno::shell::dbus
