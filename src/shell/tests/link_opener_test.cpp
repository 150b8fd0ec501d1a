// The desktop link opener's notification settings, against stand-in settings programs on PATH.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gio/gio.h>

#include <mutex>
#include <vector>

#include "shell/desktop.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

// Points PATH at a folder of its own, so that the opener finds just the programs a test installs.
// The process id in the folder's name keeps test processes that run side by side apart.
class NotificationSettingsTest : public testing::Test {
 protected:
  NotificationSettingsTest() : folder_(fs::temp_directory_path() / ("varno-opener-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_ / "bin");
    // Copied before the change below, since the text that getenv returns may not outlast it.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder_ / "bin").c_str(), 1);
    // Each test starts without a desktop name, even after one that set it.
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~NotificationSettingsTest() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(folder_);
  }

  // A settings program that writes its name and arguments to a file of its own.
  void install(const std::string& program) {
    const fs::path script = folder_ / "bin" / program;
    // For gnome-control-center the script writes its name and arguments to
    // gnome-control-center.ran. It needs nothing from PATH, since echo is built into the shell.
    // The stream closes at the end of the statement, before anything can run the file.
    std::ofstream(script) << "#!/bin/sh\necho \"" << program << " $*\" > \"" << (folder_ / program).string()
                          << ".ran\"\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
  }

  // What the started program wrote; waits for the detached child to run.
  std::string ran(const std::string& program) {
    // The file exists before the child has written its line into it.
    const fs::path mark = folder_ / (program + ".ran");
    std::string line;
    // Looks every 50 ms, for 10 seconds at most, and opens the file afresh each time. If nothing
    // comes the result is empty, which no test expects.
    for (int i = 0; i < 200 && line.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(mark);
      std::getline(in, line);
    }
    return line;
  }

  fs::path folder_;
  std::string saved_path_;
  // Made before the constructor's body changes the environment, so the tests rely on the opener
  // looking at PATH when it is asked, not when it is made.
  std::unique_ptr<LinkOpener> opener_ = make_desktop_link_opener();
};

TEST_F(NotificationSettingsTest, OpensTheDesktopsSettingsProgram) {
  install("gnome-control-center");
  install("systemsettings");
  ASSERT_TRUE(opener_->open_notification_settings().ok());
  // With both programs installed and no desktop named, this one is chosen.
  EXPECT_EQ(ran("gnome-control-center"), "gnome-control-center notifications");
}

TEST_F(NotificationSettingsTest, PrefersTheRunningDesktopsProgram) {
  install("gnome-control-center");
  install("systemsettings");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ASSERT_TRUE(opener_->open_notification_settings().ok());
  EXPECT_EQ(ran("systemsettings"), "systemsettings kcm_notifications");
}

TEST_F(NotificationSettingsTest, FailsWhereTheDesktopHasNone) {
  // Nothing was installed, so PATH leads to an empty folder.
  EXPECT_EQ(opener_->open_notification_settings().error(), "This desktop has no notification settings program");
}

// A file manager on a private session bus, answering ShowItems on a thread of its own.
class FileManagerTest : public testing::Test {
 protected:
  FileManagerTest() {
    // Also makes this bus the session bus of the process, which is how the opener comes to use it.
    g_test_dbus_up(bus_);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    serving_ = std::thread([this] {
      // Calls and name events arrive on the context that is the thread's default when they are
      // registered, so this comes before the connection and the registrations.
      g_main_context_push_thread_default(context_);
      // A connection of its own: the shared one is the opener's, which the bus's end waits for.
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          g_test_dbus_get_bus_address(bus_),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FileManagerTest*>(data);
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The "&s" forms borrow the text from the parameters, so only the iterator has to be
            // freed. The second argument is read but not used.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::lock_guard lock(self->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
            g_variant_iter_free(uris);
            // The answer goes out after the addresses are stored, so a caller that waits for it
            // finds them in shown().
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      const guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                             node->interfaces[0], &vtable, this, nullptr, nullptr);
      // The name is asked for once the object is in place, so whoever finds the name can already
      // call ShowItems.
      const guint name = g_bus_own_name_on_connection(
          connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<FileManagerTest*>(data);
            std::lock_guard lock(self->mutex_);
            self->owned_ = true;
          },
          nullptr, this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(connection, object);
      g_dbus_node_info_unref(node);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      g_main_context_pop_thread_default(context_);
    });
    // Waits up to 5 seconds for the name. If it does not come the constructor still returns, and
    // the test itself reports it.
    for (int i = 0; i < 200 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~FileManagerTest() override {
    // Quitting goes through the loop's own context, which wakes the serving thread;
    // G_SOURCE_REMOVE makes it a single run.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop, the context and the bus until it ends, so they are released only
    // after this.
    serving_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  GTestDBus* bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread serving_;
  // Guards owned_ and shown_, which the serving thread writes while the test reads them; the
  // readers return copies.
  std::mutex mutex_;
  bool owned_ = false;
  std::vector<std::string> shown_;
  std::unique_ptr<LinkOpener> opener_ = make_desktop_link_opener();
};

TEST_F(FileManagerTest, ShowsTheFileSelectedInItsFolder) {
  ASSERT_TRUE(owned()) << "the test's file manager did not get its name";
  ASSERT_TRUE(opener_->show_in_folder("/home/ann/Downloads/sheet 1.xlsx").ok());
  // The path arrives as a file address with its space written as %20, and as the only one.
  EXPECT_EQ(shown(), std::vector<std::string>{"file:///home/ann/Downloads/sheet%201.xlsx"});
}

}  // namespace
}  // namespace varno::shell
