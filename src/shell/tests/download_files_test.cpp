#include "shell/internal/download_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/testing/temp_folder.h"

namespace varno::shell {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadFiles, ATakenNameIsNumberedBeforeItsExtension) {
  struct Case {
    const char* name;
    unsigned number;
    const char* numbered;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"report.pdf", 0, "report.pdf"},
           {"report.pdf", 1, "report (1).pdf"},
           {"report.pdf", 12, "report (12).pdf"},
           {"archive.tar.gz", 1, "archive.tar (1).gz"},
           {"README", 2, "README (2)"},
           {".profile", 1, ".profile (1)"},
       }) {
    EXPECT_EQ(numbered_name(c.name, c.number), c.numbered) << c.name << " " << c.number;
  }
}

TEST(DownloadFiles, TheSuggestedNameStaysInTheFolder) {
  for (const auto& [suggested, name] : std::initializer_list<std::pair<std::string_view, const char*>>{
           {"report.pdf", "report.pdf"},
           {"../../.bashrc", ".bashrc"},
           {"/etc/passwd", "passwd"},
           {"a/", "download"},
           {"..", "download"},
           {".", "download"},
           {"", "download"},
           {std::string_view("re\0port", 7), "report"},
       }) {
    EXPECT_EQ(download_file_name(suggested), name) << suggested;
  }
}

TEST(DownloadFiles, APlacedDownloadNeverReplacesAFile) {
  TempFolder folder;
  write_file(folder / "report.pdf", "the user's own report");
  for (const char* content : {"first download", "second download"}) {
    auto part = create_part_file(folder.path(), "report.pdf");
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->parent_path(), folder.path());
    EXPECT_TRUE(part->filename().string().starts_with(".report.pdf-"));
    write_file(*part, content);
    ASSERT_TRUE(place_download(*part, folder.path(), "report.pdf"));
  }
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
  EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report");
  EXPECT_EQ(read_file(folder / "report (1).pdf"), "first download");
  EXPECT_EQ(read_file(folder / "report (2).pdf"), "second download");
}

TEST(DownloadFiles, PlacingFailsWhenThePartFileIsGone) {
  TempFolder folder;
  const auto placed = place_download(folder / ".gone.part", folder.path(), "report.pdf");
  EXPECT_FALSE(placed);
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace varno::shell
