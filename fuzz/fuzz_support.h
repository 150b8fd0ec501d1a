#pragma once

// What the fuzz targets share: the input as text, a property check that stops the run, and a data file
// that lives in memory for the readers that only read files.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace varno::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a finding like a crash: abort, so that the fuzzer keeps the input.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// A file named `name` in a private folder, its content in memory: the folder holds a link to a memfd, so
// each input is written without touching the disk.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view name) {
    fd_ = memfd_create("varno-fuzz", 0);
    char folder[] = "/tmp/varno-fuzz-XXXXXX";
    if (fd_ < 0 || !mkdtemp(folder)) std::abort();
    folder_ = folder;
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd_), folder_ / name);
    path_ = folder_ / name;
  }
  ~MemoryFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void write(std::string_view content) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace varno::fuzz
