/*
 * Checks the atomic file writer against a real folder: the temporary name it derives, the result
 * it returns, and what is left on disk. The failure cases are set up by placing a directory or a
 * symbolic link where the writer needs a plain file. Each test, or each case of the permission
 * test, that touches the disk has a fresh TempFolder, so leftovers cannot reach the next one.
 */
#include "common/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "common/testing/temp_folder.h"

namespace varno {
namespace {

using testing::read_file;
using varno::testing::TempFolder;
using testing::write_file;

// A leading dot does not start an extension: ".hidden" gains ".tmp", while ".hidden.json" has
// ".json" replaced. A dot in a folder's name must not count either.
TEST(WithTmpExtension, ReplacesTheLastExtensionOfTheName) {
  struct Case {
    std::string_view path;
    std::string_view temporary;
  };
  const Case cases[] = {
      {"/data/preferences.json", "/data/preferences.tmp"},
      {"/data/delivered.json", "/data/delivered.tmp"},
      {"/data/archive.tar.gz", "/data/archive.tar.tmp"},
      {"/data/README", "/data/README.tmp"},
      {"/data/.hidden", "/data/.hidden.tmp"},
      {"/data/.hidden.json", "/data/.hidden.tmp"},
      {"/data/name.", "/data/name.tmp"},
      {"/my.folder/plain", "/my.folder/plain.tmp"},
      {"relative.json", "relative.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_tmp_extension(c.path).string(), c.temporary) << c.path;
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempFolder folder;
  const auto target = folder / "delivered.json";
  ASSERT_EQ(write_file_atomically(target, "first"), AtomicWrite::written);
  EXPECT_EQ(read_file(target), "first");
  // The leftover is longer than "2nd", so writing over it without truncating would leave its tail
  // in the target.
  write_file(folder / "delivered.tmp", "left over from a failed save, and longer than the next content");
  ASSERT_EQ(write_file_atomically(target, "2nd"), AtomicWrite::written);
  EXPECT_EQ(read_file(target), "2nd");
  EXPECT_FALSE(std::filesystem::exists(folder / "delivered.tmp"));
}

TEST(WriteFileAtomically, TellsWhichStepFailed) {
  TempFolder folder;
  const auto target = folder / "onboarding.json";
  write_file(target, "old");

  // A directory at the temporary name cannot be opened for writing, so the save stops before it
  // reaches the target.
  std::filesystem::create_directory(folder / "onboarding.tmp");
  EXPECT_EQ(write_file_atomically(target, "new"), AtomicWrite::temporary_not_written);
  EXPECT_EQ(read_file(target), "old");

  std::filesystem::remove(folder / "onboarding.tmp");
  std::filesystem::remove(target);
  // A file cannot be renamed over a directory. The earlier obstacle is removed first so that this
  // time the temporary file is written, and it keeps the new content after the failure.
  std::filesystem::create_directories(target / "inside");
  EXPECT_EQ(write_file_atomically(target, "new"), AtomicWrite::not_replaced);
  EXPECT_EQ(read_file(folder / "onboarding.tmp"), "new");

  EXPECT_EQ(write_file_atomically(folder / "missing" / "file.json", "new"), AtomicWrite::temporary_not_written);
}

TEST(WriteFileAtomically, ALinkPlantedAtTheTemporaryNameIsNeitherFollowedNorPutInPlace) {
  TempFolder folder;
  const auto target = folder / "preferences.json";
  write_file(target, "old");
  write_file(folder / "victim", "precious");
  std::filesystem::create_symlink(folder / "victim", folder / "preferences.tmp");
  ASSERT_EQ(write_file_atomically(target, "new"), AtomicWrite::written);
  EXPECT_EQ(read_file(folder / "victim"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(target), "new");

  // The link's destination does not exist, so a writer that followed the link would create it.
  // This differs from the first half, where following would overwrite an existing file.
  std::filesystem::create_symlink(folder / "created", folder / "preferences.tmp");  // dangling
  ASSERT_EQ(write_file_atomically(target, "newer"), AtomicWrite::written);
  EXPECT_FALSE(std::filesystem::exists(folder / "created"));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(target), "newer");
}

// Shows permissions as octal, such as 600, so that a failed comparison is readable.
std::string octal(std::filesystem::perms perms) {
  std::ostringstream text;
  text << std::oct << static_cast<unsigned>(perms);
  return text.str();
}

TEST(WriteFileAtomically, WritesFilesForTheUserAloneOrStricterAsTheUserMadeThem) {
  struct Case {
    std::optional<std::filesystem::perms> before;  // nothing: no file yet
    std::filesystem::perms after;
  };
  using enum std::filesystem::perms;
  // The expected mode is the old one limited to the owner's read and write bits: 0744 and 0640
  // become 0600, while 0400 stays 0400. A new file gets 0600.
  const Case cases[] = {
      {std::nullopt, owner_read | owner_write},
      {owner_all | group_read | others_read, owner_read | owner_write},
      {owner_read | owner_write | group_read, owner_read | owner_write},
      {owner_read | owner_write, owner_read | owner_write},
      {owner_read, owner_read},
      {none, none},
  };
  // With this umask a file created with default permissions would be readable by group and others,
  // so 0600 has to come from the writer. The umask belongs to the whole process and is put back at
  // the end.
  const mode_t umask_before = ::umask(022);
  for (const Case& c : cases) {
    TempFolder folder;
    const auto target = folder / "delivered.json";
    if (c.before) {
      write_file(target, "old");
      std::filesystem::permissions(target, *c.before);
    }
    ASSERT_EQ(write_file_atomically(target, "new"), AtomicWrite::written);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(octal(std::filesystem::status(target).permissions()), octal(c.after))
        << "before: " << (c.before ? octal(*c.before) : "no file");
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace varno
