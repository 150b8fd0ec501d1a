/*
 * Follows an installer from bytes to a running process. InstallerWriter takes the pieces, finish
 * yields an InstallerFile that owns the file on disk, seal_installer copies it into memory that
 * can no longer change, and start_installer runs that copy detached. Two rules run through the
 * tests: a file lasts only as long as its handle, and what starts is the sealed copy, whatever has
 * become of the path. Started scripts report through a record file, which the tests wait for.
 */
#include "shell/updater/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "common/testing/temp_folder.h"
#include "shell/updater/tests/installer_scripts.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::file_changes;
using testing::marking_script;
using testing::read_bytes;
using testing::wait_for_record;

// Looks at a link itself, not at its target. A path that cannot be examined gives 0, which never
// equals the 0700 the tests expect.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Lists what the descriptors above standard error of the shell running it are, one kind a line.
constexpr std::string_view kKeptDescriptors =
    "for fd in /proc/$$/fd/*; do [ \"${fd##*/}\" -gt 2 ] && readlink \"$fd\"; done | sort -u";

// A script that writes its arguments, its standard input, what it was read from, the descriptors it kept and
// whether it leads its own session to `record`.
std::string recording_script(const fs::path& record) {
  // The descriptors are listed first: a command substitution holds a pipe of its own.
  const std::string kept = "'" + record.string() + ".kept'";
  // The arguments are printed before "set --" replaces them with fields of the stat line. Cutting
  // after the closing parenthesis drops the process id and name, which leaves state, parent, group
  // and session, so $4 is the session; it equals $$ when the script leads its own. $$ still names
  // the script's shell inside a substitution or a pipe.
  return "#!/bin/sh\n" + std::string(kKeptDescriptors) + " > " + kept +
         "\n{ printf 'arg:%s\\n' \"$@\"; echo \"stdin:$(readlink /proc/$$/fd/0)\"; echo \"script:$(readlink \"$0\")\";"
         " echo \"kept:$(cat " + kept + ")\";"
         " set -- $(cut -d ')' -f2 /proc/$$/stat); [ \"$4\" = \"$$\" ] && echo own-session; } > '" +
         record.string() + "'\n: > '" + record.string() + ".done'\n";
}

// A descriptor open without close-on-exec, as a library may leave one.
class LeftOpen {
 public:
  // Without O_CLOEXEC the descriptor passes into a started program unless the start closes it, and
  // would then be listed as /dev/zero.
  LeftOpen() : fd_(::open("/dev/zero", O_RDONLY)) {}
  // Not copyable, since two objects would close the same descriptor twice.
  LeftOpen(const LeftOpen&) = delete;
  LeftOpen& operator=(const LeftOpen&) = delete;
  ~LeftOpen() { ::close(fd_); }

 private:
  int fd_;
};

// What a sealed copy holds.
std::string sealed_bytes(const SealedInstaller& installer) {
  std::string bytes;
  // Reading leaves the copy usable, so a test can compare the bytes before and after an attempt to
  // change them.
  if (auto read = read_sealed_installer(installer, [&bytes](std::string_view piece) { bytes += piece; }); !read) {
    throw std::runtime_error(read.error());
  }
  return bytes;
}

SealedInstaller sealed(const InstallerFile& installer) {
  // Passes the size the file has now, so the size check holds. Tests of a wrong size call
  // seal_installer themselves.
  auto copy = seal_installer(installer.path(), fs::file_size(installer.path()));
  if (!copy) throw std::runtime_error(copy.error());
  return std::move(*copy);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// An installer written whole, as a verified download leaves it.
InstallerFile written(const fs::path& folder, std::string_view bytes) {
  // Keep the handle this returns for as long as the file is needed, since dropping it removes the
  // file. Failures are thrown because ASSERT macros cannot be used in a function that returns a
  // value.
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
  // An empty piece between two others is accepted and adds nothing.
  for (const std::string_view piece : {"first ", "", "installer"}) ASSERT_TRUE(writer->write(piece));
  auto first = std::move(*writer).finish();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path().parent_path(), updates);
  // Only the start of the name is fixed. The rest differs per file, so that a second download does
  // not overwrite the first.
  EXPECT_TRUE(first->path().filename().string().starts_with(kInstallerName));
  EXPECT_EQ(mode_of(updates), 0700u);
  EXPECT_EQ(mode_of(first->path()), 0700u);
  EXPECT_EQ(read_bytes(first->path()), "first installer");

  // The next one has a file of its own, which leaves the first whole; a folder opened up meanwhile is closed
  // again.
  ASSERT_EQ(::chmod(updates.c_str(), 0755), 0);
  // Creating the second writer sets the existing folder back from 0755 to 0700, so the mode is
  // enforced on each use and not just when the folder is made.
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
    // The writer leaves this block without finish being called, so its destructor has to remove
    // the partial file.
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
  // Destroys the handle that was moved from. It must no longer own the path, or the file would
  // vanish under its new holder.
  first.reset();
  EXPECT_TRUE(fs::exists(path)) << "removed by the handle it was moved from";
  // Assigning over a handle removes the file it held. The new file is written before the old one
  // goes, so the two need different names.
  holder = written(updates, "the next one");
  EXPECT_FALSE(fs::exists(path)) << "kept when its handle took another file";
  EXPECT_EQ(names_in(updates), std::vector<std::string>{holder.path().filename().string()});
}

TEST(Installer, AStartRemovesTheInstallersAnEarlierRunLeft) {
  varno::testing::TempFolder folder;
  const fs::path updates = folder / "updates";
  const auto leftover = written(updates, "left over");
  // The bare name without a suffix counts as an installer too, as does the link below, whose name
  // merely starts with it.
  varno::testing::write_file(updates / kInstallerName, "an earlier version's installer");
  varno::testing::write_file(folder / "elsewhere", "keep me");
  fs::create_symlink(folder / "elsewhere", updates / (std::string(kInstallerName) + "-link"));
  varno::testing::write_file(updates / "notes", "not an installer");

  remove_leftover_installers(updates);
  EXPECT_EQ(names_in(updates), std::vector<std::string>{"notes"});
  EXPECT_EQ(read_bytes(folder / "elsewhere"), "keep me") << "a link's target is left alone";

  // A folder that is not there is no error, and cleaning up must not create it.
  remove_leftover_installers(folder / "missing");
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(Installer, NeverFollowsALinkInPlaceOfTheFolder) {
  varno::testing::TempFolder folder;
  fs::create_directory(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "linked");
  // The link leads to a real, usable folder, so it is refused purely for being a link, and nothing
  // is written through it.
  EXPECT_FALSE(InstallerWriter::create(folder / "linked"));
  EXPECT_TRUE(names_in(folder / "real").empty());
}

TEST(Installer, SealsTheBytesItReadWhateverBecomesOfTheFile) {
  varno::testing::TempFolder folder;
  for (const auto& [what, change] : file_changes()) {
    SCOPED_TRACE(what);
    const auto installer = written(folder / "updates", "the installer as it was read");
    const auto copy = sealed(installer);
    change(installer.path(), "another installer");
    EXPECT_EQ(sealed_bytes(copy), "the installer as it was read");
    // Close-on-exec keeps the memory from leaking into other programs this process may start.
    EXPECT_EQ(::fcntl(copy.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Nor can anyone who holds the memory change it.
    struct Write {
      const char* what;
      std::function<int(int fd)> attempt;
    };
    // Covers the ways to alter the memory through its descriptor: overwriting, shrinking, growing,
    // and adding a further seal. The last must fail as well, since the set of seals is itself
    // closed.
    const Write writes[] = {
        {"written", [](int fd) { return static_cast<int>(::pwrite(fd, "x", 1, 0)); }},
        {"cut short", [](int fd) { return ::ftruncate(fd, 3); }},
        {"grown", [](int fd) { return ::ftruncate(fd, 1000); }},
        {"sealed otherwise", [](int fd) { return ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE); }},
    };
    for (const auto& write : writes) {
      // Cleared so that an EPERM left by the attempt before cannot pass for this one's.
      errno = 0;
      EXPECT_EQ(write.attempt(copy.fd()), -1) << write.what;
      EXPECT_EQ(errno, EPERM) << write.what;
    }
    EXPECT_EQ(sealed_bytes(copy), "the installer as it was read");
  }
}

TEST(Installer, SealingFailsForAFileThatIsNotTheDownloadedOne) {
  varno::testing::TempFolder folder;
  const auto installer = written(folder / "updates", "twelve bytes");
  fs::create_symlink(installer.path(), folder / "link");
  struct Case {
    const char* what;
    fs::path file;
    std::uint64_t size;
  };
  // The file holds 12 bytes, so 11 and 13 are each off by one. The missing file and the link are
  // given the right size, so the size cannot be what fails them.
  const Case cases[] = {
      {"gone", folder / "missing", 12},
      {"a link", folder / "link", 12},
      {"longer than downloaded", installer.path(), 11},
      {"shorter than downloaded", installer.path(), 13},
  };
  for (const auto& c : cases) EXPECT_FALSE(seal_installer(c.file, c.size)) << c.what;
  // The same file with its true size is sealed, which shows that the cases above fail for their
  // own reasons.
  EXPECT_TRUE(seal_installer(installer.path(), 12));
}

TEST(Installer, StartsDetachedWithItsArgumentsFromTheSealedMemory) {
  varno::testing::TempFolder folder;
  const fs::path record = folder / "record";
  const auto installer = written(folder / "updates", recording_script(record));
  // Must be open when the installer starts; were it passed on, /dev/zero would appear among the
  // kept descriptors.
  const LeftOpen leaked;
  // The sealed copy is a temporary that is gone after this statement, so the started process has
  // to hold the memory on its own.
  ASSERT_TRUE(start_installer(sealed(installer), {"--passive"}));
  const std::string memory = "/memfd:" + std::string(kInstallerName) + " (deleted)";
  // A script keeps the memory its interpreter reads it from, and nothing else.
  EXPECT_EQ(wait_for_record(record),
            "arg:--passive\nstdin:/dev/null\nscript:" + memory + "\nkept:" + memory + "\nown-session\n");
}

TEST(Installer, TheBytesSealedStartAndNeverTheFileThatTookTheirPlace) {
  varno::testing::TempFolder folder;
  const fs::path record = folder / "record";
  for (const auto& [what, change] : file_changes()) {
    SCOPED_TRACE(what);
    fs::remove(record);
    fs::remove(record.string() + ".done");
    const auto installer = written(folder / "updates", marking_script(record, "sealed"));
    const auto copy = sealed(installer);
    // Swapped between sealing and starting. The new script writes another word to the same record,
    // which would give away a start from the path.
    change(installer.path(), marking_script(record, "swapped"));
    ASSERT_TRUE(start_installer(copy, {"--passive"}));
    EXPECT_EQ(wait_for_record(record), "sealed\n");
  }
}

TEST(Installer, AProgramStartsFromTheSealedMemoryWithoutKeepingIt) {
  varno::testing::TempFolder folder;
  const fs::path record = folder / "record";
  // The shell itself as the installer: a program rather than a script. It lists what it was started with.
  const auto installer = written(folder / "updates", read_bytes(fs::canonical("/bin/sh")));
  // Passed with -c below, so the shell under test runs this text. The done mark tells an empty
  // listing from one never written.
  const std::string listing =
      std::string(kKeptDescriptors) + " > '" + record.string() + "'; : > '" + record.string() + ".done'";
  const LeftOpen leaked;
  ASSERT_TRUE(start_installer(sealed(installer), {"-c", listing}));
  // Nothing above standard error remains, neither the sealed memory nor /dev/zero. A program is
  // already loaded once it runs, whereas a script's interpreter still has to read it through the
  // descriptor.
  EXPECT_EQ(wait_for_record(record), "");
}

TEST(Installer, ReportsAnInstallerThatCannotStart) {
  varno::testing::TempFolder folder;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"no program at all", "no program at all"},
      {"a script whose interpreter is missing", "#!/nonexistent/interpreter\n"},
  };
  for (const auto& c : cases) {
    const auto installer = written(folder / "updates", c.bytes);
    // The bytes are sealed without complaint, as sealing does not judge them. The failure appears
    // only when the system refuses to run them, and start_installer has to hand it back to the
    // caller.
    EXPECT_FALSE(start_installer(sealed(installer), {"--passive"})) << c.what;
  }
}

}  // namespace
}  // namespace varno::shell::updater
