/*
 * Follows a download's file from its suggested name to its final place, using real files in
 * temporary folders. download_file_name turns the suggestion into a name that fits,
 * create_part_file makes a hidden part file in the downloads folder, and place_download gives it
 * the first free numbered name without replacing a file. The calls that claim a name can be passed
 * in, so tests swap in ones that fail. PartFileList keeps the open part files in a JSON file, from
 * which a later run removes what an earlier one left.
 */
#include "shell/internal/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "common/utf8.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Hidden files are listed too, so a part file left behind shows up in a comparison. Sorting is
// needed because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Takes a piece of text rather than one char, so that a character of several bytes can be repeated
// whole.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Number 0 leaves the name as it is. Only the last extension counts, so ".tar" stays before the
// number, and the leading dot of ".profile" starts no extension, so the number goes at the end.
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

// The folder part goes first, then dots and spaces at the ends: "../../.bashrc" becomes ".bashrc"
// and then "bashrc". If nothing is left, the name is "download". An unwanted character becomes one
// underscore however many bytes it has, while invalid UTF-8 gives one for each bad byte in these
// cases.
TEST(DownloadFiles, ASuggestedNameBecomesAVisibleNameOfTheFolderThatFits) {
  struct Case {
    // A std::string and not a const char*, because one case holds a NUL byte that would end a C
    // string early.
    std::string suggested;
    std::string name;
    // The limit is for the longest name the download has on disk, not for the final one. The part
    // file's form adds 24 bytes: the dot, a dash with six characters, ".part" and ".wkdownload".
    // So 255 leaves 231 for the name, and 143 leaves 119, which is 115 letters and ".pdf".
    std::size_t longest = 255;
  };
  const std::string long_pdf = repeated("r", 296) + ".pdf";          // 300 bytes
  // Under 255 bytes but over the 231 that are free. 75 signs take 225 bytes and ".txt" makes 229;
  // a 76th would make 232, and cutting inside it would leave invalid UTF-8.
  const std::string long_euros = repeated("\u20AC", 82) + ".txt";    // 250 bytes, three to a character
  // Shortening keeps ".tar.gz" whole, 224 + 7 = 231, unlike numbering, which splits before ".gz".
  // An ending as long as the 300 letters after "x." is not kept as an extension but cut like the
  // rest.
  const std::string long_tarball = repeated("x", 300) + ".tar.gz";
  for (const auto& c : std::initializer_list<Case>{
           {"report.pdf", "report.pdf"},
           // No folder part, whichever separator, and no hidden file.
           {"../../.bashrc", "bashrc"},
           {"..\\..\\.bashrc", "bashrc"},
           {".profile", "profile"},
           {"/etc/passwd", "passwd"},
           {"a/b\\c", "c"},
           // Nothing that hides or turns text around: "invoice", U+202E, "fdp.exe" shows as "invoiceexe.pdf".
           {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
           {"bell\x07\x1b\x7f.txt", "bell___.txt"},
           {"x\u200B\u200E\u2066\uFEFFy.txt", "x____y.txt"},
           {"next\u0085line\u009B.txt", "next_line_.txt"},
           {std::string("re\0port", 7), "re_port"},
           // Invalid UTF-8: a Latin-1 byte, a character cut short, a stray continuation byte.
           {"caf\xE9.txt", "caf_.txt"},
           {"\xE2\x82 \x80x.txt", "__ _x.txt"},
           {"\u00E9t\u00E9 \u65E5\u672C.txt", "\u00E9t\u00E9 \u65E5\u672C.txt"},
           // Dots and spaces at either end.
           {" . spaced name . ", "spaced name"},
           {"report.pdf...", "report.pdf"},
           {"...", "download"},
           {"..", "download"},
           {"a/", "download"},
           {"", "download"},
           // Shortened so that ".NAME-XXXXXX.part.wkdownload" fits, keeping the extension.
           {long_pdf, repeated("r", 227) + ".pdf"},
           {long_euros, repeated("\u20AC", 75) + ".txt"},
           {long_tarball, repeated("x", 224) + ".tar.gz"},
           {repeated("y", 300), repeated("y", 231)},
           {"x." + repeated("z", 300), "x." + repeated("z", 229)},
           {long_pdf, repeated("r", 115) + ".pdf", 143},
       }) {
    const std::string name = download_file_name(c.suggested, c.longest);
    EXPECT_EQ(name, c.name) << c.suggested;
    EXPECT_LE(name.size() + kPartNameExtra, c.longest) << c.suggested;
    EXPECT_TRUE(is_valid_utf8(name)) << c.suggested;
  }
}

// An empty or relative setting falls back to Downloads in the home folder, and so does each
// spelling of the home folder itself: with a trailing slash, through "..", or through a symbolic
// link. An accepted folder need not exist yet, and loses its trailing slash.
TEST(DownloadFiles, TheFolderIsTheXdgDownloadsFolderButNeverTheHomeFolder) {
  TempFolder root;
  const fs::path home = root / "home";
  fs::create_directories(home);
  // A comparison of the path texts would not see that this is the home folder; the link has to be
  // resolved.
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

TEST(DownloadFiles, AMissingFolderIsMadeForTheUserAlone) {
  TempFolder root;
  ASSERT_TRUE(make_downloads_folder(root / "home" / "Downloads"));
  for (const auto& made : {root / "home", root / "home" / "Downloads"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type that
    // st_mode also holds. Both levels were missing, so the parent has to be as private as the
    // folder itself.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  // One that is there keeps its mode; a file in the way is no folder.
  fs::permissions(root / "home" / "Downloads", fs::perms(0755));
  EXPECT_TRUE(make_downloads_folder(root / "home" / "Downloads"));
  EXPECT_EQ(fs::status(root / "home" / "Downloads").permissions(), fs::perms(0755));
  write_file(root / "file", "");
  EXPECT_FALSE(make_downloads_folder(root / "file"));
}

// The name "report.pdf" is taken from the start, so the first round gets number 1, and the second
// finds that taken as well and gets number 2.
TEST(DownloadFiles, APlacedDownloadNeverReplacesAFile) {
  TempFolder folder;
  write_file(folder / "report.pdf", "the user's own report");
  for (const char* content : {"first download", "second download"}) {
    auto part = create_part_file(folder.path(), "report.pdf");
    ASSERT_TRUE(part) << part.error();
    // The part file has to be in the target folder: neither a rename nor a hard link can cross
    // from one file system to another.
    EXPECT_EQ(part->parent_path(), folder.path());
    EXPECT_TRUE(is_part_file_name(part->filename().string())) << *part;
    write_file(*part, content);
    ASSERT_TRUE(place_download(*part, folder.path(), "report.pdf"));
  }
  // A space sorts before a dot, which puts the numbered names first. Exactly three names also
  // means that both part files are gone.
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
  EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report");
  EXPECT_EQ(read_file(folder / "report (1).pdf"), "first download");
  EXPECT_EQ(read_file(folder / "report (2).pdf"), "second download");
}

// Stand-ins for the calls of file systems that lack one.
int rename_without_flags(const char*, const char*) {
  errno = EINVAL;  // FUSE, NFS, eCryptfs
  return -1;
}
int rename_not_in_kernel(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
int rename_across_devices(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int link_not_allowed(const char*, const char*) {
  errno = EPERM;
  return -1;
}

// A hard link fails when its name exists, so it claims a name as strictly as a rename without
// replacing does. Both EINVAL and ENOSYS have to lead to it.
TEST(DownloadFiles, WithoutRenameNoReplaceADownloadIsLinkedAndStillNeverReplacesAFile) {
  for (auto rename : {rename_without_flags, rename_not_in_kernel}) {
    TempFolder folder;
    write_file(folder / "report.pdf", "the user's own report");
    // Only the rename is swapped; the link is the system's own and works on the real files.
    const NameClaimCalls calls{.rename_noreplace = rename, .link = kSystemNameClaim.link};
    for (const char* content : {"first download", "second download"}) {
      auto part = create_part_file(folder.path(), "report.pdf");
      ASSERT_TRUE(part);
      write_file(*part, content);
      ASSERT_TRUE(place_download(*part, folder.path(), "report.pdf", calls));
    }
    // A link leaves the old name in place, so this also checks that the part file's name was
    // removed afterwards.
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
    EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report");
    EXPECT_EQ(read_file(folder / "report (2).pdf"), "second download");
  }
}

// The user's file must survive a failure, and no numbered name may be left behind. In the EXDEV
// case the link is the real one and could have claimed "report (1).pdf", so the failure shows that
// this error does not lead to the link.
TEST(DownloadFiles, PlacingFailsWhenNoCallCanClaimAName) {
  struct Case {
    const char* what;
    NameClaimCalls calls;
    // Set to false only where the missing part file is itself the cause of the failure.
    bool part_there = true;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"the part file is gone", kSystemNameClaim, false},
           {"no rename without replacing and no links", {rename_without_flags, link_not_allowed}},
           {"a refusal that is not about the flag", {rename_across_devices, kSystemNameClaim.link}},
       }) {
    TempFolder folder;
    const fs::path part = folder / ".report.pdf-AbCd12.part";
    if (c.part_there) write_file(part, "download");
    write_file(folder / "report.pdf", "the user's own report");
    EXPECT_FALSE(place_download(part, folder.path(), "report.pdf", c.calls)) << c.what;
    EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report") << c.what;
    EXPECT_FALSE(fs::exists(folder / "report (1).pdf")) << c.what;
  }
}

// The shape is a leading dot, a name that is not empty, a dash, exactly six letters or digits, and
// ".part" at the very end. The ".wkdownload" file beside a part file does not count by itself.
TEST(DownloadFiles, OnlyThePartFileShapeCounts) {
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

// Only an answer with no coding, or "identity", has its announced length checked against the bytes received.
TEST(DownloadFiles, IdentityIsNoCoding) {
  // Case, blanks around an item and empty items make no difference, but the whole word has to
  // match: "ident" and "identityx" are codings. One other coding in the list is enough for true.
  for (const auto& [value, coding] : std::initializer_list<std::pair<const char*, bool>>{
           {"", false},
           {"identity", false},
           {"Identity", false},
           {" IDENTITY\t", false},
           {"identity, identity", false},
           {",", false},
           {"gzip", true},
           {"br", true},
           {"identity, gzip", true},
           {"gzip,identity", true},
           {"identityx", true},
           {"ident", true},
       }) {
    // The quotes make blanks and an empty value visible in a failure message.
    EXPECT_EQ(names_a_coding(value), coding) << '"' << value << '"';
  }
}

// Each test gets its own root with an empty downloads folder and, until list() is called, no list
// file. The list lies outside the downloads folder, so names_in(downloads) does not show it.
class PartFileListTest : public ::testing::Test {
 protected:
  PartFileListTest() { fs::create_directories(downloads); }

  // A list file as an earlier run would have left it.
  void list(const std::string& json) { write_file(list_file, json); }

  // Has to stay the first member: the two paths below are built from it, and members are
  // initialised in the order of declaration.
  TempFolder root;
  fs::path downloads = root / "Downloads";
  fs::path list_file = root / "partial-downloads.json";
};

TEST_F(PartFileListTest, TheListedPartFilesOfAnEarlierRunAreRemovedAndNothingElse) {
  const fs::path part = downloads / ".report.pdf-AbCd12.part";
  write_file(part, "");
  write_file(part.string() + ".wkdownload", "half of the report");
  write_file(downloads / ".other.pdf-XyZ987.part", "a part file nobody listed");
  write_file(downloads / "report.pdf", "the user's own report");
  // Only the part file is listed; the ".wkdownload" file beside it has to be found from that name.
  list("[\"" + part.string() + "\"]");
  PartFileList(list_file, downloads).remove_leftovers();
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{".other.pdf-XyZ987.part", "report.pdf"}));
  EXPECT_FALSE(fs::exists(list_file));
}

TEST_F(PartFileListTest, AnEntryCountsOnlyForAPartFileInTheDownloadsFolder) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  // "sub" has to exist for the path through ".." below to lead to a real file.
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
  // This path begins with the downloads folder and ends in a part file's name, yet its ".." steps
  // lead to the first kept file, outside the folder. A check of the text's beginning alone would
  // let that file be removed.
  json += "\"" + (downloads / "sub" / ".." / ".." / "elsewhere" / ".report.pdf-AbCd12.part").string() + "\"]";
  list(json);
  PartFileList(list_file, downloads).remove_leftovers();
  for (const auto& file : kept) EXPECT_EQ(read_file(file), "keep me") << file;
}

// The list is taken whole or not at all: the 7 in the last case spoils the good entry before it.
// The list file goes in any case, so a bad one is not read again at each start.
TEST_F(PartFileListTest, AListThatIsTooLargeOrUnreadableIsNotHonoured) {
  const fs::path part = downloads / ".report.pdf-AbCd12.part";
  const std::string entry = "\"" + part.string() + "\"";
  // Blanks between the last comma and the bracket bring it over the limit, while the part file's
  // entry stays readable at the front.
  const std::string too_large = "[" + entry + "," + std::string(kPartListMaxBytes, ' ') + "]";
  for (const auto& json : {too_large, "[" + entry + ",", std::string("{}"), "[" + entry + ",7]"}) {
    // Written anew in each round, so that a removal in one case cannot hide behind an earlier one.
    write_file(part, "keep me");
    list(json);
    PartFileList(list_file, downloads).remove_leftovers();
    EXPECT_TRUE(fs::exists(part)) << json.substr(0, 80);
    EXPECT_FALSE(fs::exists(list_file)) << json.substr(0, 80);
  }
}

// Both names have the right shape and folder, so only forget() protects the finished one: without
// it, a file that later got the same name would be removed.
TEST_F(PartFileListTest, TheListKeepsThePartFilesStillOpen) {
  const fs::path finished = downloads / ".done.pdf-AbCd12.part";
  const fs::path running = downloads / ".running.pdf-XyZ987.part";
  {
    // The scope ends this object without a call of remove_leftovers(), and the list file must
    // still name the running download. Neither file exists yet, so adding does not depend on that.
    PartFileList parts(list_file, downloads);
    parts.add(finished);
    parts.add(running);
    parts.forget(finished);
  }
  // What a sudden end leaves: the running one's files, and a finished file that has the old part's name.
  write_file(finished, "not ours any more");
  write_file(running, "");
  write_file(running.string() + ".wkdownload", "half");
  // A second object on the same list file plays the next run.
  PartFileList(list_file, downloads).remove_leftovers();
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{".done.pdf-AbCd12.part"});
}

}  // namespace
}  // namespace varno::shell
