#include "shell/internal/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/whole_file.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

// Far more than anyone keeps of one name; the loop must end on a folder that refuses every name.
constexpr unsigned kMostNumbers = 10000;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kEngineSuffix = ".wkdownload";
constexpr std::size_t kRandomLength = 6;  // mkstemps' XXXXXX
constexpr std::size_t kLongestCharacter = 4;

// Unicode's format characters (general category Cf): invisible, and some turn the text around them, so a
// name can show another extension than it has.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

char32_t code_point(std::string_view character) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
  switch (character.size()) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

bool is_hidden_character(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL and C1 controls
  return std::any_of(std::begin(kFormatCharacters), std::end(kFormatCharacters),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Valid UTF-8 without control or format characters: each of those, and each byte that starts no character,
// becomes "_".
std::string visible_characters(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    const auto character = text.substr(0, std::max<std::size_t>(length, 1));
    if (length == 0 || is_hidden_character(code_point(character)))
      out += '_';
    else
      out += character;
    text.remove_prefix(character.size());
  }
  return out;
}

// The longest start of valid UTF-8 text that has at most `bytes` bytes and ends at a character boundary.
std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = std::max<std::size_t>(utf8_character_length(text.substr(end)), 1);
    if (end + length > bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string_view trim_dots_and_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(". ") + 1 - first);
}

// ASCII only, whatever the locale.
bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_short_extension(std::string_view extension) {
  return !extension.empty() && extension.size() <= 4 &&
         std::all_of(extension.begin(), extension.end(), is_letter_or_digit);
}

// What a shortened name keeps at its end: its last extension, with a short one before it (".tar.gz") when
// both fit; nothing when the stem would keep less than one character.
std::string_view kept_extension(std::string_view name, std::size_t limit) {
  const auto fits = [&](std::size_t start) { return name.size() - start + kLongestCharacter <= limit; };
  const auto last = name.rfind('.');
  if (last == std::string_view::npos || last == 0 || !fits(last)) return {};
  const auto before = name.rfind('.', last - 1);
  if (before != std::string_view::npos && before > 0 && fits(before) &&
      is_short_extension(name.substr(before + 1, last - before - 1)))
    return name.substr(before);
  return name.substr(last);
}

std::string fit_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const auto extension = kept_extension(name, limit);
  auto stem = cut_at_character(name.substr(0, name.size() - extension.size()), limit - extension.size());
  if (extension.empty()) stem = trim_dots_and_spaces(stem);
  return std::string(stem) + std::string(extension);
}

// The path without "." or ".." steps and without a separator at its end.
fs::path plain(const fs::path& path) {
  auto normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return plain(a) == plain(b) || fs::equivalent(a, b, error);
}

int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Gives `part` the name `target` unless a file has it: 0, or the errno.
int claim_name(const fs::path& part, const fs::path& target, const NameClaimCalls& calls) {
  if (calls.rename_noreplace(part.c_str(), target.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE (FUSE, NFS, eCryptfs) and older kernels: a new link never
  // replaces a file either.
  if (calls.link(part.c_str(), target.c_str()) != 0) return errno;
  ::unlink(part.c_str());
  return 0;
}

}  // namespace

const NameClaimCalls kSystemNameClaim{.rename_noreplace = rename_noreplace, .link = ::link};

fs::path downloads_folder(const fs::path& xdg_download, const fs::path& home) {
  if (xdg_download.is_absolute() && !same_folder(xdg_download, home)) return plain(xdg_download);
  return plain(home) / "Downloads";
}

Result<void> make_downloads_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  const auto parent = folder.lexically_normal().parent_path();
  if (parent != folder && !parent.empty()) {
    if (auto made = make_downloads_folder(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"Cannot create " + folder.string() + ": " + std::strerror(errno)};
  if (!fs::is_directory(folder, error)) return Error{folder.string() + " is not a folder"};
  return {};
}

std::size_t longest_name_in(const fs::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

std::string download_file_name(std::string_view suggested, std::size_t longest_name) {
  if (const auto separator = suggested.find_last_of("/\\"); separator != std::string_view::npos)
    suggested.remove_prefix(separator + 1);
  const std::string visible = visible_characters(suggested);
  const auto name = trim_dots_and_spaces(visible);
  const std::size_t limit = longest_name > kPartNameExtra ? longest_name - kPartNameExtra : 1;
  std::string fitted = fit_name(name.empty() ? "download" : name, limit);
  return fitted.empty() ? "download" : fitted;
}

std::string numbered_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  // A leading dot starts a hidden name, not an extension.
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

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

Result<fs::path> place_download(const fs::path& part, const fs::path& folder, std::string_view name,
                                const NameClaimCalls& calls) {
  for (unsigned number = 0; number < kMostNumbers; ++number) {
    const auto target = folder / numbered_name(name, number);
    const int error = claim_name(part, target, calls);
    if (error == 0) return target;
    if (error != EEXIST) return Error{"Cannot save " + target.string() + ": " + std::strerror(error)};
  }
  return Error{"No free name for " + std::string(name) + " in " + folder.string()};
}

// --- The list of partial files

bool names_a_coding(std::string_view content_encoding) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!content_encoding.empty()) {
    const auto comma = content_encoding.find(',');
    std::string_view coding = content_encoding.substr(0, comma);
    content_encoding = comma == std::string_view::npos ? std::string_view() : content_encoding.substr(comma + 1);
    while (!coding.empty() && is_blank(coding.front())) coding.remove_prefix(1);
    while (!coding.empty() && is_blank(coding.back())) coding.remove_suffix(1);
    const bool identity = coding.size() == 8 && std::equal(coding.begin(), coding.end(), "identity",
                                                            [](char a, char b) { return (a | 0x20) == b; });
    if (!coding.empty() && !identity) return true;
  }
  return false;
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
