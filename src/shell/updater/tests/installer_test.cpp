#include "shell/updater/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An installer written whole, as a verified download leaves it.
InstallerFile written(const fs::path& folder, std::string_view bytes) {
  auto writer = InstallerWriter::create(folder);
  if (!writer) throw std::runtime_error(writer.error());
  if (auto wrote = writer->write(bytes); !wrote) throw std::runtime_error(wrote.error());
  auto file = std::move(*writer).finish();
  if (!file) throw std::runtime_error(file.error());
  return std::move(*file);
}

TEST(Installer, WritesAPrivateExecutableInAPrivateFolderPieceByPiece) {
  varno::testing::TempFolder folder;
  const fs::path updates = folder / "updates";
  auto writer = InstallerWriter::create(updates);
  ASSERT_TRUE(writer) << writer.error();
  for (const std::string_view piece : {"first ", "", "installer"}) ASSERT_TRUE(writer->write(piece));
  auto first = std::move(*writer).finish();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path().parent_path(), updates);
  EXPECT_TRUE(first->path().filename().string().starts_with(kInstallerName));
  EXPECT_EQ(mode_of(updates), 0700u);
  EXPECT_EQ(mode_of(first->path()), 0700u);
  EXPECT_EQ(read_bytes(first->path()), "first installer");

  // The next one has a file of its own, which leaves the first whole; a folder opened up meanwhile is closed
  // again.
  ASSERT_EQ(::chmod(updates.c_str(), 0755), 0);
  const auto second = written(updates, "second");
  EXPECT_NE(second.path(), first->path());
  EXPECT_EQ(read_bytes(second.path()), "second");
  EXPECT_EQ(read_bytes(first->path()), "first installer");
  EXPECT_EQ(mode_of(updates), 0700u);
}

TEST(Installer, NothingIsLeftOfAnInstallerLetGo) {
  varno::testing::TempFolder folder;
  const fs::path updates = folder / "updates";
  {
    auto unfinished = InstallerWriter::create(updates);
    ASSERT_TRUE(unfinished);
    ASSERT_TRUE(unfinished->write("half an installer"));
    EXPECT_EQ(names_in(updates).size(), 1u);
  }
  EXPECT_TRUE(names_in(updates).empty()) << "a download that did not finish";

  // The file goes with the handle that holds it last, as a pending update hands it on.
  auto first = std::make_optional(written(updates, "installer"));
  const auto path = first->path();
  auto holder = std::move(*first);
  first.reset();
  EXPECT_TRUE(fs::exists(path)) << "removed by the handle it was moved from";
  holder = written(updates, "the next one");
  EXPECT_FALSE(fs::exists(path)) << "kept when its handle took another file";
  EXPECT_EQ(names_in(updates), std::vector<std::string>{holder.path().filename().string()});
}

TEST(Installer, AStartRemovesTheInstallersAnEarlierRunLeft) {
  varno::testing::TempFolder folder;
  const fs::path updates = folder / "updates";
  const auto leftover = written(updates, "left over");
  varno::testing::write_file(updates / kInstallerName, "an earlier version's installer");
  varno::testing::write_file(folder / "elsewhere", "keep me");
  fs::create_symlink(folder / "elsewhere", updates / (std::string(kInstallerName) + "-link"));
  varno::testing::write_file(updates / "notes", "not an installer");

  remove_leftover_installers(updates);
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"notes"});
  EXPECT_EQ(read_bytes(folder / "elsewhere"), "keep me") << "a link's target is left alone";

  remove_leftover_installers(folder / "missing");
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(Installer, NeverFollowsALinkInPlaceOfTheFolder) {
  varno::testing::TempFolder folder;
  fs::create_directory(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "linked");
  EXPECT_FALSE(InstallerWriter::create(folder / "linked"));
  EXPECT_TRUE(names_in(folder / "real").empty());
}

TEST(Installer, StartsDetachedWithItsArguments) {
  varno::testing::TempFolder folder;
  const fs::path record = folder / "record";
  const auto installer = written(folder / "updates", recording_script(record));
  ASSERT_TRUE(start_installer(installer.path(), {"--passive"}));
  EXPECT_EQ(wait_for(record), "arg:--passive\nstdin:/dev/null\nown-session\n");
}

TEST(Installer, ReportsAnInstallerThatCannotStart) {
  varno::testing::TempFolder folder;
  const auto installer = written(folder / "updates", "no program at all");
  EXPECT_FALSE(start_installer(installer.path(), {"--passive"}));
  EXPECT_FALSE(start_installer(folder / "missing", {"--passive"}));
}

}  // namespace
}  // namespace varno::shell::updater
