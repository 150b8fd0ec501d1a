/*
 * Checks how the downloads folder is chosen and made. downloads_folder only picks a path from the
 * XDG setting and the home folder, and make_downloads_folder then creates it or reports that it
 * cannot. Both run against a temporary root, so the user's real folders are not touched.
 */
#include "shell/downloads/download_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/testing/temp_folder.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

TEST(DownloadFolder, TheFolderIsTheXdgDownloadsFolderButNeverTheHomeFolder) {
  TempFolder root;
  const fs::path home = root / "home";
  // The home folder has to be there before the link to it can be resolved and recognised.
  fs::create_directories(home);
  fs::create_directory_symlink(home, root / "home-link");
  for (const auto& [xdg, folder] : std::initializer_list<std::pair<fs::path, fs::path>>{
           {"", home / "Downloads"},
           {home, home / "Downloads"},
           {home / "", home / "Downloads"},
           {home / "sub" / "..", home / "Downloads"},
           {root / "home-link", home / "Downloads"},
           {"Downloads", home / "Downloads"},
           {home / "Transfers", home / "Transfers"},
           {"/srv/shared/downloads/", "/srv/shared/downloads"},
       }) {
    EXPECT_EQ(downloads_folder(xdg, home), folder) << xdg;
  }
}

TEST(DownloadFolder, AMissingFolderIsMadeForTheUserAlone) {
  TempFolder root;
  ASSERT_TRUE(make_downloads_folder(root / "home" / "Downloads"));
  // Both levels are checked, because the parent was missing too and has to be made with the same
  // mode.
  for (const auto& made : {root / "home", root / "home" / "Downloads"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  // One that is there keeps its mode; a file in the way is no folder.
  fs::permissions(root / "home" / "Downloads", fs::perms(0755));
  EXPECT_TRUE(make_downloads_folder(root / "home" / "Downloads"));
  EXPECT_EQ(fs::status(root / "home" / "Downloads").permissions(), fs::perms(0755));
  write_file(root / "file", "");
  // The path exists, so a check for existence alone would wrongly report success here.
  EXPECT_FALSE(make_downloads_folder(root / "file"));
}

}  // namespace
}  // namespace varno::shell
