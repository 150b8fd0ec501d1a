/*
 * Checks how part files left by an earlier run are recognised and removed. PartFileList keeps the
 * paths of open part files in a JSON file; a later instance on the same file reads it in
 * remove_leftovers, deletes what it names, and then deletes the list. A file goes only if it is
 * listed, has the part file shape and lies directly in the downloads folder, so most tests here
 * break one of these conditions and expect the file to survive.
 */
#include "shell/downloads/part_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/temp_folder.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The shape is a dot, a name that is not empty, a dash, six letters or digits, and .part at the
// very end. AbCd1 is one short, AbC_12 has a character that is neither, and .-AbCd12.part has no
// name.
TEST(PartFiles, OnlyThePartFileShapeCounts) {
  for (const auto& [name, part] : std::initializer_list<std::pair<const char*, bool>>{
           {".report.pdf-AbCd12.part", true},
           {".a-000000.part", true},
           {"report.pdf-AbCd12.part", false},
           {".report.pdf-AbCd1.part", false},
           {".report.pdf-AbC_12.part", false},
           {".report.pdf_AbCd12.part", false},
           {".-AbCd12.part", false},
           {".report.pdf-AbCd12.part.wkdownload", false},
           {".bashrc", false},
           {"report.pdf", false},
       }) {
    EXPECT_EQ(is_part_file_name(name), part) << name;
  }
}

class PartFileListTest : public ::testing::Test {
 protected:
  PartFileListTest() { fs::create_directories(downloads); }

  // A list file as an earlier run would have left it.
  void list(const std::string& json) { write_file(list_file, json); }

  // The order matters: members are initialised from top to bottom, and both paths below are built
  // from root. They are ready when the constructor's body creates the folder.
  TempFolder root;
  fs::path downloads = root / "Downloads";
  fs::path list_file = root / "partial-downloads.json";
};

TEST_F(PartFileListTest, TheListedPartFilesOfAnEarlierRunAreRemovedAndNothingElse) {
  const fs::path part = downloads / ".report.pdf-AbCd12.part";
  write_file(part, "");
  // The list names only the part file; the .wkdownload file beside it has to go with it.
  write_file(part.string() + ".wkdownload", "half of the report");
  write_file(downloads / ".other.pdf-XyZ987.part", "a part file nobody listed");
  write_file(downloads / "report.pdf", "the user's own report");
  list("[\"" + part.string() + "\"]");
  PartFileList(list_file, downloads).remove_leftovers();
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{".other.pdf-XyZ987.part", "report.pdf"}));
  EXPECT_FALSE(fs::exists(list_file));
}

TEST_F(PartFileListTest, AnEntryCountsOnlyForAPartFileInTheDownloadsFolder) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(downloads / "sub");
  const std::vector<fs::path> kept{
      elsewhere / ".report.pdf-AbCd12.part",  // outside the folder
      downloads / "sub" / ".report.pdf-AbCd12.part",
      downloads / "report.pdf",                // no part file's name
      downloads / ".bashrc",
  };
  std::string json = "[";
  for (const auto& file : kept) {
    write_file(file, "keep me");
    json += "\"" + file.string() + "\",";
  }
  // This path starts with the downloads folder and ends in a valid part name, but
  // sub/../../elsewhere climbs out to the first kept file. It also closes the array after the
  // loop's last comma; without it the JSON would be invalid and the entries would not be tested
  // one by one.
  json += "\"" + (downloads / "sub" / ".." / ".." / "elsewhere" / ".report.pdf-AbCd12.part").string() + "\"]";
  list(json);
  PartFileList(list_file, downloads).remove_leftovers();
  for (const auto& file : kept) EXPECT_EQ(read_file(file), "keep me") << file;
}

TEST_F(PartFileListTest, AListThatIsTooLargeOrUnreadableIsNotHonoured) {
  const fs::path part = downloads / ".report.pdf-AbCd12.part";
  const std::string entry = "\"" + part.string() + "\"";
  // Spaces are valid JSON padding, so size is the only thing wrong with this list.
  const std::string too_large = "[" + entry + "," + std::string(kPartListMaxBytes, ' ') + "]";
  // The others are a cut-off array, an object instead of an array, and a good entry followed by a
  // number: one bad element voids the whole list.
  for (const auto& json : {too_large, "[" + entry + ",", std::string("{}"), "[" + entry + ",7]"}) {
    write_file(part, "keep me");
    list(json);
    PartFileList(list_file, downloads).remove_leftovers();
    EXPECT_TRUE(fs::exists(part)) << json.substr(0, 80);
    EXPECT_FALSE(fs::exists(list_file)) << json.substr(0, 80);
  }
}

TEST_F(PartFileListTest, TheListKeepsThePartFilesStillOpen) {
  const fs::path finished = downloads / ".done.pdf-AbCd12.part";
  const fs::path running = downloads / ".running.pdf-XyZ987.part";
  {
    PartFileList parts(list_file, downloads);
    parts.add(finished);
    parts.add(running);
    // Only running is still listed when the scope ends, and destroying the object must not drop
    // that entry.
    parts.forget(finished);
  }
  // What a sudden end leaves: the running one's files, and a finished file that has the old part's name.
  write_file(finished, "not ours any more");
  write_file(running, "");
  write_file(running.string() + ".wkdownload", "half");
  PartFileList(list_file, downloads).remove_leftovers();
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{".done.pdf-AbCd12.part"});
}

}  // namespace
}  // namespace varno::shell
