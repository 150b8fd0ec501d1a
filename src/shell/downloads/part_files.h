#pragma once

// The hidden partial files downloads are written to while they run, and the list that lets the next start
// remove those a sudden end left behind.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varno::shell {

// What a partial file's name adds to the download's: "." before it, "-XXXXXX.part" after it, and the engine's
// ".wkdownload" after that for the file it writes into.
inline constexpr std::size_t kPartNameExtra = 1 + 12 + 11;

// Creates an empty hidden file ".NAME-XXXXXX.part" in `folder` that the download is written to until it is
// complete.
Result<std::filesystem::path> create_part_file(const std::filesystem::path& folder, std::string_view name);

// Whether a file name has the shape create_part_file gives.
bool is_part_file_name(std::string_view file_name);

// The list file is read at most this large; a larger one is not honoured.
inline constexpr std::size_t kPartListMaxBytes = 256 * 1024;

// The partial files of the downloads under way, kept in a small file. When the program and the engine's
// processes end together, the engine leaves each download's partial files behind; the next start removes
// those the list names, and only those that have a partial file's name in the Downloads folder.
class PartFileList {
 public:
  PartFileList(std::filesystem::path list_file, std::filesystem::path folder);

  // Removes the partial files an earlier run listed (each with the engine's ".wkdownload" beside it) and
  // empties the list.
  void remove_leftovers();
  void add(const std::filesystem::path& part);
  void forget(const std::filesystem::path& part);

 private:
  void save() const;

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::vector<std::string> parts_;
};

}  // namespace varno::shell
