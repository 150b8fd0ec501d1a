#include "shell/updater/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/testing/temp_folder.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Waits for a file that another process writes and closes.
std::string wait_for(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file.string() + ".done")) return read_bytes(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(never written)";
}

// A script that writes its arguments, its standard input and whether it leads its own session to `record`.
std::string recording_script(const fs::path& record) {
  return "#!/bin/sh\n"
         "{ printf 'arg:%s\\n' \"$@\"; echo \"stdin:$(readlink /proc/$$/fd/0)\";"
         " set -- $(cut -d ')' -f2 /proc/$$/stat); [ \"$4\" = \"$$\" ] && echo own-session; } > '" +
         record.string() + "'\n: > '" + record.string() + ".done'\n";
}

TEST(Installer, WritesAPrivateExecutableInAPrivateFolder) {
  varno::testing::TempFolder folder;
  const fs::path updates = folder / "updates";
  auto written = write_installer(updates, "first installer");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, updates / kInstallerName);
  EXPECT_EQ(mode_of(updates), 0700u);
  EXPECT_EQ(mode_of(*written), 0700u);
  EXPECT_EQ(read_bytes(*written), "first installer");

  // The next one replaces it; a folder opened up meanwhile is closed again.
  ASSERT_EQ(::chmod(updates.c_str(), 0755), 0);
  written = write_installer(updates, "second");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_bytes(*written), "second");
  EXPECT_EQ(mode_of(updates), 0700u);
}

TEST(Installer, NeverFollowsALink) {
  varno::testing::TempFolder folder;
  // A link in place of the installer is removed, its target left alone.
  const fs::path updates = folder / "updates";
  fs::create_directory(updates);
  varno::testing::write_file(folder / "elsewhere", "keep me");
  fs::create_symlink(folder / "elsewhere", updates / kInstallerName);
  auto written = write_installer(updates, "installer");
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(fs::is_symlink(*written));
  EXPECT_EQ(read_bytes(folder / "elsewhere"), "keep me");

  // A link in place of the folder is refused.
  fs::create_directory(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "linked");
  EXPECT_FALSE(write_installer(folder / "linked", "installer"));
  EXPECT_FALSE(fs::exists(folder / "real" / kInstallerName));
}

TEST(Installer, StartsDetachedWithItsArguments) {
  varno::testing::TempFolder folder;
  const fs::path record = folder / "record";
  auto written = write_installer(folder / "updates", recording_script(record));
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(start_installer(*written, {"--passive"}));
  EXPECT_EQ(wait_for(record), "arg:--passive\nstdin:/dev/null\nown-session\n");
}

TEST(Installer, ReportsAnInstallerThatCannotStart) {
  varno::testing::TempFolder folder;
  auto written = write_installer(folder / "updates", "no program at all");
  ASSERT_TRUE(written);
  EXPECT_FALSE(start_installer(*written, {"--passive"}));
  EXPECT_FALSE(start_installer(folder / "missing", {"--passive"}));
}

}  // namespace
}  // namespace varno::shell::updater
