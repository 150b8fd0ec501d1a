#include "shell/downloads/part_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/whole_file.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kEngineSuffix = ".wkdownload";
constexpr std::size_t kRandomLength = 6;  // mkstemps' XXXXXX

// ASCII only, whatever the locale.
bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<fs::path> create_part_file(const fs::path& folder, std::string_view name) {
  std::string hidden(".");
  hidden.append(name).append("-XXXXXX").append(kPartSuffix);
  const std::string pattern = (folder / hidden).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), static_cast<int>(kPartSuffix.size()));
  if (fd < 0) return Error{"Cannot create a file in " + folder.string() + ": " + std::strerror(errno)};
  close(fd);
  return fs::path(buffer.data());
}

bool is_part_file_name(std::string_view file_name) {
  constexpr std::size_t kTail = 1 + kRandomLength + kPartSuffix.size();  // "-XXXXXX.part"
  if (file_name.size() < 1 + 1 + kTail || file_name[0] != '.' || !file_name.ends_with(kPartSuffix)) return false;
  const auto tail = file_name.substr(file_name.size() - kTail);
  return tail[0] == '-' && std::all_of(tail.begin() + 1, tail.begin() + 1 + kRandomLength, is_letter_or_digit);
}

PartFileList::PartFileList(fs::path list_file, fs::path folder)
    : file_(std::move(list_file)), folder_(std::move(folder)) {}

void PartFileList::remove_leftovers() {
  auto text = read_whole_file(file_, kPartListMaxBytes);
  std::vector<std::string> listed;
  if (text && *text) {
    auto read = json::read_document(**text, [](json::Reader& reader) {
      std::vector<std::string> entries;
      reader.begin_array();
      while (reader.next_element()) {
        if (reader.peek() != json::Kind::string) reader.fail("an entry must be a path");
        entries.push_back(reader.read_string());
      }
      return entries;
    });
    if (read) listed = std::move(*read);
  }
  for (const auto& entry : listed) {
    const fs::path part(entry);
    if (part.parent_path() != folder_ || !is_part_file_name(part.filename().string())) continue;
    ::unlink(part.c_str());
    ::unlink((entry + std::string(kEngineSuffix)).c_str());
  }
  parts_.clear();
  save();
}

void PartFileList::add(const fs::path& part) {
  parts_.push_back(part.string());
  save();
}

void PartFileList::forget(const fs::path& part) {
  if (std::erase(parts_, part.string()) > 0) save();
}

// Best effort: a list that cannot be written costs only the clean-up after a sudden end.
void PartFileList::save() const {
  if (parts_.empty()) {
    std::error_code ignored;
    fs::remove(file_, ignored);
    return;
  }
  std::string text = "[";
  for (const auto& part : parts_) {
    if (text.size() > 1) text += ',';
    // A path that is no UTF-8 cannot be written as JSON; its download just goes unlisted.
    if (!json::append_string(text, part) && text.back() == ',') text.pop_back();
  }
  text += "]\n";
  write_file_atomically(file_, text);
}

}  // namespace varno::shell
