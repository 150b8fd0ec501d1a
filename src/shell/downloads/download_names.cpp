#include "shell/downloads/download_names.h"

#include <algorithm>
#include <iterator>

#include "common/utf8.h"
#include "shell/downloads/part_files.h"

namespace varno::shell {
namespace {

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

}  // namespace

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

}  // namespace varno::shell
