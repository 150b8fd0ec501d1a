/*
 * Places finished downloads in real temporary folders and checks, by listing and content, that
 * each gets a free name while a file already there keeps its bytes. The first test uses the
 * default system calls. The others hand place_download a NameClaimCalls pair in which a stub may
 * set errno and return -1, so a fallback or a refusal is reached without a special file system.
 */
#include "shell/downloads/name_claim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/testing/temp_folder.h"
#include "shell/downloads/part_files.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(NameClaim, APlacedDownloadNeverReplacesAFile) {
  TempFolder folder;
  write_file(folder / "report.pdf", "the user's own report");
  // Both rounds ask for report.pdf. The first finds it taken and gets report (1).pdf; the second
  // finds both taken and gets report (2).pdf.
  for (const char* content : {"first download", "second download"}) {
    auto part = create_part_file(folder.path(), "report.pdf");
    ASSERT_TRUE(part) << part.error();
    // The part file must lie in the target folder, because neither a rename nor a hard link works
    // across file systems.
    EXPECT_EQ(part->parent_path(), folder.path());
    EXPECT_TRUE(is_part_file_name(part->filename().string())) << *part;
    write_file(*part, content);
    ASSERT_TRUE(place_download(*part, folder.path(), "report.pdf"));
  }
  // The exact listing also shows that no part file stays behind.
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

TEST(NameClaim, WithoutRenameNoReplaceADownloadIsLinkedAndStillNeverReplacesAFile) {
  for (auto rename : {rename_without_flags, rename_not_in_kernel}) {
    TempFolder folder;
    write_file(folder / "report.pdf", "the user's own report");
    // The real link is kept: it fails with EEXIST on a taken name, so it can claim one without
    // replacing. It leaves the old name in place, so the listing below also proves that the part's
    // name was removed.
    const NameClaimCalls calls{.rename_noreplace = rename, .link = kSystemNameClaim.link};
    for (const char* content : {"first download", "second download"}) {
      auto part = create_part_file(folder.path(), "report.pdf");
      ASSERT_TRUE(part);
      write_file(*part, content);
      ASSERT_TRUE(place_download(*part, folder.path(), "report.pdf", calls));
    }
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
    EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report");
    EXPECT_EQ(read_file(folder / "report (2).pdf"), "second download");
  }
}

TEST(NameClaim, PlacingFailsWhenNoCallCanClaimAName) {
  struct Case {
    const char* what;
    NameClaimCalls calls;
    bool part_there = true;
  };
  // EINVAL and ENOSYS lead on to link, so the second case fails only because link is refused too.
  // EXDEV must end the attempt even though a working link is at hand.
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
    // A failed attempt must not leave a claimed but empty numbered name.
    EXPECT_FALSE(fs::exists(folder / "report (1).pdf")) << c.what;
  }
}

}  // namespace
}  // namespace varno::shell
