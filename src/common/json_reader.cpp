/*
 * Reads JSON text strictly, one value at a time, without building a tree. The caller asks peek()
 * for the kind of the next value and calls the matching read or begin method; inside a container
 * it calls next_member() or next_element() until the end is reported, reading or skipping the
 * value after each. The methods share one position and a stack with a flag per open container,
 * which tells whether a comma is due. A breach of the grammar throws ReadError with its line and
 * column, and a last call to finish() refuses leftover text.
 */
#include "common/json_reader.h"

#include <charconv>
#include <cstdio>

#include "common/utf8.h"

namespace varno::json {
namespace {

// Deeper nesting is refused rather than risking the stack on a hostile file.
constexpr std::size_t max_depth = 512;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A string byte that stands for itself: ASCII other than control characters, the quotation mark and the
// backslash. DEL is no control character to JSON.
bool is_plain_ascii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// JSON allows just these four; isspace() would also take vertical tab and form feed.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each continuation byte carries six bits: U+20AC takes the three-byte branch and gives 0xE2 0x82
// 0xAC. Surrogates do not get here, as read_escaped_code_point() joins pairs and refuses lone
// halves.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

Reader::Reader(std::string_view text) : text_(text) {}

// The place is counted from the start of the text only once something fails, so successful reads
// pay nothing for it. A multi-byte character is one column: in ["é" x the x is the seventh byte
// but stands at column 6.
void Reader::fail_at(const std::string& what, Mark at) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at.offset && i < text_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++column;
    }
  }
  throw ReadError(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// The offset must lie inside the text, which the callers check first. A space is shown as byte
// 0x20, since it would be hard to see between quotes.
std::string Reader::describe_byte_at(std::size_t offset) const {
  const auto byte = static_cast<unsigned char>(text_[offset]);
  if (byte >= 0x21 && byte <= 0x7E) return std::string("'") + static_cast<char>(byte) + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return std::string("byte ") + hex;
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

void Reader::expect(char c, const char* what) {
  skip_whitespace();
  if (pos_ >= text_.size()) fail(std::string("unexpected end of the file, expected ") + what);
  if (text_[pos_] != c) fail(std::string("expected ") + what + ", found " + describe_byte_at(pos_));
  ++pos_;
}

// Judges by the first byte and consumes only whitespace, so it can be called repeatedly. The kind
// is not yet a valid value: txyz counts as a boolean until read_boolean() refuses it.
Kind Reader::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) fail("unexpected end of the file, expected a value");
  switch (text_[pos_]) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '-':
      return Kind::number;
    default:
      if (is_digit(text_[pos_])) return Kind::number;
  }
  // A byte-order mark is no whitespace, so a text that starts with one gets here with pos_ still 0
  // and is named for what it is.
  if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF")) fail("a byte-order mark is not allowed");
  fail("expected a value, found " + describe_byte_at(pos_));
}

// The flag means that nothing has been read in this container yet. The size is checked before the
// push, so 512 open containers pass and the 513th is refused.
void Reader::push_container() {
  if (first_in_container_.size() >= max_depth) fail("nesting deeper than 512 levels");
  first_in_container_.push_back(true);
}

void Reader::begin_object() {
  if (peek() != Kind::object) fail("expected an object");
  push_container();
  ++pos_;
}

// Stops just after the colon, so the caller must read or skip the value before calling again.
// Reporting the end pops the container's flag, after which another call would act on the enclosing
// container. Names are not compared: duplicates reach the caller one by one.
std::optional<Member> Reader::next_member() {
  skip_whitespace();
  if (pos_ >= text_.size()) fail("unexpected end of the file inside an object");
  if (text_[pos_] == '}') {
    ++pos_;
    first_in_container_.pop_back();
    return std::nullopt;
  }
  if (!first_in_container_.back()) {
    if (text_[pos_] != ',') fail("expected ',' or '}', found " + describe_byte_at(pos_));
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) fail("unexpected end of the file inside an object");
  }
  first_in_container_.back() = false;
  // After a comma a closing brace no longer ends the object, so {"a":1,} fails here.
  if (text_[pos_] != '"') fail("expected a member name in quotation marks, found " + describe_byte_at(pos_));
  Member member{{}, mark()};
  read_string_into(member.name);
  expect(':', "':' after the member name");
  return member;
}

void Reader::begin_array() {
  if (peek() != Kind::array) fail("expected an array");
  push_container();
  ++pos_;
}

// True means a value is due, not that one is there: for [1,] the second call passes the comma and
// returns true, and the caller's next read fails at the bracket.
bool Reader::next_element() {
  skip_whitespace();
  if (pos_ >= text_.size()) fail("unexpected end of the file inside an array");
  if (text_[pos_] == ']') {
    ++pos_;
    first_in_container_.pop_back();
    return false;
  }
  if (!first_in_container_.back()) {
    if (text_[pos_] != ',') fail("expected ',' or ']', found " + describe_byte_at(pos_));
    ++pos_;
  }
  first_in_container_.back() = false;
  return true;
}

std::string Reader::read_string() {
  if (peek() != Kind::string) fail("expected a string");
  std::string out;
  read_string_into(out);
  return out;
}

// Appends the decoded text to out. The position must be on the opening quotation mark, which both
// callers have checked.
void Reader::read_string_into(std::string& out) {
  ++pos_;  // the opening quotation mark
  while (true) {
    if (pos_ >= text_.size()) fail("unexpected end of the file inside a string");
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte == '"') {
      ++pos_;
      return;
    }
    if (byte < 0x20) fail("control character in a string");
    if (byte == '\\') {
      append_utf8(out, read_escaped_code_point());
    } else if (byte < 0x80) {
      // The current byte is already known to be plain, so the run holds at least one byte and the
      // outer loop always advances.
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_plain_ascii(text_[pos_])) ++pos_;
      out.append(text_.substr(start, pos_ - start));
    } else {
      read_utf8_sequence(out);
    }
  }
}

std::uint32_t Reader::read_escaped_code_point() {
  const Mark start = mark();
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) fail("unexpected end of the file inside a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u':
      break;
    default:
      fail_at("invalid escape in a string", start);
  }
  const unsigned unit = read_hex4();
  // A low half may only come second. Let through, it would be encoded as bytes that are not UTF-8.
  if (unit >= 0xDC00 && unit <= 0xDFFF) fail_at("unpaired surrogate in a \\u escape", start);
  if (unit < 0xD800 || unit > 0xDBFF) return unit;
  if (!text_.substr(pos_).starts_with("\\u")) fail_at("unpaired surrogate in a \\u escape", start);
  pos_ += 2;
  const unsigned low = read_hex4();
  if (low < 0xDC00 || low > 0xDFFF) fail_at("unpaired surrogate in a \\u escape", start);
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

unsigned Reader::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (pos_ >= text_.size()) fail("unexpected end of the file inside a string");
    const char c = text_[pos_];
    unsigned digit;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      fail("expected four hexadecimal digits after \\u");
    }
    value = value * 16 + digit;
  }
  return value;
}

// One multi-byte UTF-8 character.
void Reader::read_utf8_sequence(std::string& out) {
  const std::size_t length = utf8_character_length(text_.substr(pos_));
  if (length == 0) fail("invalid UTF-8 in a string");
  out.append(text_.substr(pos_, length));
  pos_ += length;
}

// Checks the grammar and hands back the number's text unconverted, so range and precision are left
// to the conversion the caller picks. The integer flag goes by spelling: 1.0 and 1e2 are not
// integers.
Number Reader::read_number() {
  if (peek() != Kind::number) fail("expected a number");
  const std::size_t start = pos_;
  auto digits = [&] {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number: expected a digit");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  };
  bool integer = true;
  if (text_[pos_] == '-') ++pos_;
  // A leading zero stands alone. Of 012 only the 0 is taken, and the 1 left behind is refused by
  // the next call, such as finish().
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    digits();
  }
  return Number{text_.substr(start, pos_ - start), integer};
}

bool Reader::read_boolean() {
  if (peek() != Kind::boolean) fail("expected true or false");
  for (std::string_view word : {"true", "false"}) {
    // Only the start is compared: truex reads as true, and the x is left for the next call to
    // refuse.
    if (text_.substr(pos_).starts_with(word)) {
      pos_ += word.size();
      return word == "true";
    }
  }
  fail("invalid literal, expected true or false");
}

void Reader::read_null() {
  if (peek() != Kind::null) fail("expected null");
  if (!text_.substr(pos_).starts_with("null")) fail("invalid literal, expected null");
  pos_ += 4;
}

// Goes through the same methods as a real read, so a skipped value is checked just as strictly and
// its recursion is bounded by the nesting limit.
void Reader::skip_value() {
  switch (peek()) {
    case Kind::object:
      begin_object();
      while (next_member()) skip_value();
      return;
    case Kind::array:
      begin_array();
      while (next_element()) skip_value();
      return;
    case Kind::string:
      read_string();
      return;
    case Kind::number:
      read_number();
      return;
    case Kind::boolean:
      read_boolean();
      return;
    case Kind::null:
      read_null();
      return;
  }
}

// Without this call a text such as {} x would pass, since reading a value stops right after it.
void Reader::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) fail("unexpected " + describe_byte_at(pos_) + " after the end of the value");
}

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::object:
      return "an object";
    case Kind::array:
      return "an array";
    case Kind::string:
      return "a string";
    case Kind::number:
      return "a number";
    case Kind::boolean:
      return "a boolean";
    case Kind::null:
      return "null";
  }
  return "a value";
}

// A value out of range gives nothing instead of being clamped: 9223372036854775807 converts, one
// more does not.
std::optional<std::int64_t> to_int64(Number number) {
  if (!number.integer) return std::nullopt;
  std::int64_t value = 0;
  const char* end = number.text.data() + number.text.size();
  const auto [ptr, ec] = std::from_chars(number.text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> to_uint64(Number number) {
  if (!number.integer) return std::nullopt;
  std::string_view digits = number.text;
  // For an unsigned type from_chars takes no minus sign, so signed texts are settled first: -0 is
  // zero, and -1 gives nothing.
  if (digits.starts_with('-')) {
    if (digits != "-0") return std::nullopt;
    return 0;
  }
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Takes integers too. A number too large for a double, such as 1e400, gives nothing, not infinity.
std::optional<double> to_double(Number number) {
  double value = 0;
  const char* end = number.text.data() + number.text.size();
  const auto [ptr, ec] = std::from_chars(number.text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace varno::json
