#pragma once

// A strict pull reader for the program's own JSON files: RFC 8259 text only (no comments, no trailing
// commas, no byte-order mark, UTF-8 strings), with errors that tell the line and column where reading
// stopped. The callers walk the value themselves, so they decide on duplicates, forms and number ranges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"

namespace varno::json {

enum class Kind { object, array, string, number, boolean, null };

// A place in the text: a byte offset, turned into line and column only for an error.
struct Mark {
  std::size_t offset = 0;
};

// One number as written, checked against the JSON grammar.
struct Number {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
};

// A member name of an object and where it starts.
struct Member {
  std::string name;
  Mark at;
};

// A refused text: "<what> at line L column C" (both counted from 1; columns count characters).
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  explicit Reader(std::string_view text);

  // The kind of the next value, after skipping whitespace. Refuses the end of the text or a byte that
  // starts no value.
  Kind peek();
  // Where reading stands (after a peek: the first byte of the next value).
  Mark mark() const { return Mark{pos_}; }

  void begin_object();
  // The next member's name with its colon read; nothing (and the closing brace read) at the object's end.
  std::optional<Member> next_member();
  void begin_array();
  // Whether another element follows; false (and the closing bracket read) at the array's end.
  bool next_element();

  std::string read_string();
  Number read_number();
  bool read_boolean();
  void read_null();
  // Reads one value of any kind, checking it as strictly as any other.
  void skip_value();

  // Only whitespace may follow.
  void finish();

  [[noreturn]] void fail(const std::string& what) const { fail_at(what, mark()); }
  [[noreturn]] void fail_at(const std::string& what, Mark at) const;

 private:
  void skip_whitespace();
  void expect(char c, const char* what);
  void push_container();
  void read_string_into(std::string& out);
  std::uint32_t read_escaped_code_point();
  unsigned read_hex4();
  void read_utf8_sequence(std::string& out);
  std::string describe_byte_at(std::size_t offset) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<bool> first_in_container_;  // one per open object or array
};

// Describes a kind for an error text: "an object", "a string", "null", ...
std::string_view describe(Kind kind);

// Number conversions; nothing when the value lies outside the target's range.
std::optional<std::int64_t> to_int64(Number number);    // an integer number only
std::optional<std::uint64_t> to_uint64(Number number);  // an integer number only; -0 is 0
std::optional<double> to_double(Number number);

// The whole text as the one value `parse` reads, nothing but whitespace after it; a read error is the failure.
template <class Parse>
auto read_document(std::string_view text, Parse parse) -> Result<std::invoke_result_t<Parse, Reader&>> {
  try {
    Reader reader(text);
    auto value = parse(reader);
    reader.finish();
    return value;
  } catch (const ReadError& error) {
    return Error{error.what()};
  }
}

}  // namespace varno::json
