// The desktop link opener's notification settings, against stand-in settings programs on PATH.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/desktop.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

class NotificationSettingsTest : public testing::Test {
 protected:
  NotificationSettingsTest() : folder_(fs::temp_directory_path() / ("varno-opener-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_ / "bin");
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder_ / "bin").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~NotificationSettingsTest() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(folder_);
  }

  // A settings program that writes its name and arguments to a file of its own.
  void install(const std::string& program) {
    const fs::path script = folder_ / "bin" / program;
    std::ofstream(script) << "#!/bin/sh\necho \"" << program << " $*\" > \"" << (folder_ / program).string()
                          << ".ran\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // What the started program wrote; waits for the detached child to run.
  std::string ran(const std::string& program) {
    // The file exists before the child has written its line into it.
    const fs::path mark = folder_ / (program + ".ran");
    std::string line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(mark);
      std::getline(in, line);
    }
    return line;
  }

  fs::path folder_;
  std::string saved_path_;
  std::unique_ptr<LinkOpener> opener_ = make_desktop_link_opener();
};

TEST_F(NotificationSettingsTest, OpensTheDesktopsSettingsProgram) {
  install("gnome-control-center");
  install("systemsettings");
  ASSERT_TRUE(opener_->open(kNotificationSettingsUri).ok());
  EXPECT_EQ(ran("gnome-control-center"), "gnome-control-center notifications");
}

TEST_F(NotificationSettingsTest, PrefersTheRunningDesktopsProgram) {
  install("gnome-control-center");
  install("systemsettings");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ASSERT_TRUE(opener_->open(kNotificationSettingsUri).ok());
  EXPECT_EQ(ran("systemsettings"), "systemsettings kcm_notifications");
}

TEST_F(NotificationSettingsTest, FailsWhereTheDesktopHasNone) {
  EXPECT_EQ(opener_->open(kNotificationSettingsUri).error(), "This desktop has no notification settings program");
}

}  // namespace
}  // namespace varno::shell
