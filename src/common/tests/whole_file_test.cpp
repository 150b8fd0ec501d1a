/*
 * Checks read_whole_file against real files in a temporary folder, against /proc and against
 * things that are not regular files. The helper outcome folds the three possible results into one
 * text, so a table row can expect content, "missing" or "error: ..." alike. The cases cover the
 * cap at its edge, a size the system does not report, and a pipe that must not block the caller.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/testing/temp_folder.h"

namespace varno {
namespace {

using varno::testing::TempFolder;
using varno::testing::write_file;

// The read, or its failure text.
std::string outcome(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto read = read_whole_file(path, max_bytes);
  if (!read) return "error: " + read.error();
  return read.value() ? *read.value() : "missing";
}

TEST(ReadWholeFile, ReadsRegularFilesUpToTheCap) {
  TempFolder folder;
  write_file(folder / "five", "12345");
  write_file(folder / "empty", "");
  std::filesystem::create_symlink(folder / "five", folder / "link");
  std::filesystem::create_directory(folder / "folder");
  struct Case {
    std::string_view name;
    std::size_t max_bytes;
    std::string_view outcome;
  };
  const Case cases[] = {
      {"five", 5, "12345"},
      {"five", 4, "error: File too large: over 4 bytes"},
      {"empty", 0, ""},
      {"link", 5, "12345"},
      {"absent", 5, "missing"},
      {"folder", 5, "error: Is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(folder / c.name, c.max_bytes), c.outcome) << c.name;

  // One byte past a 3 MiB cap. The reported size already exceeds the cap, so the refusal comes
  // before any byte is read, and a cap of whole mebibytes is worded in MiB instead of bytes.
  std::filesystem::resize_file(folder / "five", (std::size_t{3} << 20) + 1);  // sparse
  const auto large = read_whole_file(folder / "five", std::size_t{3} << 20);
  EXPECT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "File too large: over 3 MiB");
}

// A file whose size the system does not know ahead (/proc reports 0) is still read no further than the cap.
TEST(ReadWholeFile, StopsAtTheCapWhateverTheFileSizeSays) {
  const auto whole = read_whole_file("/proc/self/maps", data_file_max_bytes);
  ASSERT_TRUE(whole && whole.value()) << whole.error();
  // Makes sure the map is longer than the 16-byte cap used next; otherwise the refusal below would
  // prove nothing.
  ASSERT_GT(whole.value()->size(), 16u);
  EXPECT_EQ(outcome("/proc/self/maps", 16), "error: File too large: over 16 bytes");
}

TEST(ReadWholeFile, RefusesWhatIsNoRegularFileWithoutWaitingOrReading) {
  TempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zero");

  // Runs on its own thread so that a blocking open shows up as a timeout instead of hanging the
  // test. The future's destructor would wait for that thread as well, so the failure branch has to
  // release it.
  auto fifo = std::async(std::launch::async, [&] { return outcome(folder / "fifo", 1024); });
  if (fifo.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the read waits for a writer of the pipe";
    // Opening the other end lets the blocked read go on.
    const int writer = ::open((folder / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(fifo.get(), "error: Not a regular file");
  EXPECT_EQ(outcome(folder / "zero", 1024), "error: Not a regular file");
}

}  // namespace
}  // namespace varno
