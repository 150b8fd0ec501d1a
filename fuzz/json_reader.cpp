// The strict JSON reader: whatever it accepts, written out again in canonical form, reads back to the same
// form; and it agrees with an independent strict parser on which texts are JSON.

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "fuzz/fuzz_support.h"

namespace {

using varno::json::Kind;
using varno::json::Reader;

// The value at the reader's position, compact, strings escaped by the program's own writer.
void canonical(Reader& reader, std::string& out) {
  switch (reader.peek()) {
    case Kind::object: {
      reader.begin_object();
      out += '{';
      bool first = true;
      while (const auto member = reader.next_member()) {
        if (!first) out += ',';
        first = false;
        varno::fuzz::require(varno::json::append_string(out, member->name), "a member name read is UTF-8");
        out += ':';
        canonical(reader, out);
      }
      out += '}';
      return;
    }
    case Kind::array: {
      reader.begin_array();
      out += '[';
      bool first = true;
      while (reader.next_element()) {
        if (!first) out += ',';
        first = false;
        canonical(reader, out);
      }
      out += ']';
      return;
    }
    case Kind::string:
      varno::fuzz::require(varno::json::append_string(out, reader.read_string()), "a string read is UTF-8");
      return;
    case Kind::number:
      out += reader.read_number().text;
      return;
    case Kind::boolean:
      out += reader.read_boolean() ? "true" : "false";
      return;
    case Kind::null:
      reader.read_null();
      out += "null";
      return;
  }
}

std::optional<std::string> read_canonical(std::string_view text) {
  try {
    Reader reader(text);
    std::string out;
    canonical(reader, out);
    reader.finish();
    return out;
  } catch (const varno::json::ReadError&) {
    return std::nullopt;
  }
}

// Deeper than the reader allows: the other parser has no such limit.
bool nested_deeper_than_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > 512) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Whether the other parser takes the text for JSON; nothing when it stops at a number beyond the range of
// a double, which the grammar allows and the program's reader leaves to its callers.
std::optional<bool> other_parser_accepts(std::string_view text) {
  struct Events : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
      out_of_range = dynamic_cast<const nlohmann::json::out_of_range*>(&error) != nullptr;
      return false;
    }
    bool out_of_range = false;
  } events;
  const bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &events);
  if (events.out_of_range) return std::nullopt;
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = varno::fuzz::as_text(data, size);
  const auto first = read_canonical(text);
  if (first) {
    const auto second = read_canonical(*first);
    varno::fuzz::require(second.has_value(), "the canonical form of an accepted text is accepted");
    varno::fuzz::require(*second == *first, "the canonical form reads back to itself");
  }
  // The other parser takes a NUL byte for the end of the text and skips a byte-order mark; neither may
  // stand in JSON.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    varno::fuzz::require(!first, "a NUL byte or a byte-order mark is refused");
  } else if (!nested_deeper_than_limit(text)) {
    const auto other = other_parser_accepts(text);
    varno::fuzz::require(!other || first.has_value() == *other, "both parsers agree on what is JSON");
  }
  return 0;
}
