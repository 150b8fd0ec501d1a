#pragma once

// The reading rules the service's records and the delivery history share: a record is an object (keys in
// any order, unknown keys skipped with their values, a field's key given twice refused) or an array of its
// field values in declared order. Errors name the record ("struct Batch").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"

namespace varno::delivery::records {

struct Shape {
  std::string_view name;               // "struct User"
  std::vector<std::string_view> keys;  // in declared order
  std::vector<bool> required;          // per field: a missing key is a failure
  std::size_t min_array_values = 0;    // the array form takes this many values up to keys.size()
};

// Reads the record at the reader's position; `read_field(index)` reads the value of one field.
template <class ReadField>
void read_record(json::Reader& reader, const Shape& shape, ReadField&& read_field);

// The field readers; `field` is the index into the shape's keys, for the error text.
class Fields {
 public:
  Fields(json::Reader& reader, const Shape& shape) : reader_(reader), shape_(shape) {}

  std::string text(std::size_t field);
  std::optional<std::string> optional_text(std::size_t field);
  bool boolean(std::size_t field);
  // A number written as a non-negative integer without fraction or exponent, at most 2^64 - 1.
  std::uint64_t unsigned_integer(std::size_t field);
  std::optional<std::uint64_t> optional_unsigned_integer(std::size_t field);
  // Refuses anything but an array, which is left open for the caller to walk.
  void begin_array(std::size_t field);

 private:
  [[noreturn]] void type_error(std::size_t field, std::string_view expected, std::string_view found);

  json::Reader& reader_;
  const Shape& shape_;
};

// The unsigned integer at the reader's position; `what` names the value in the error text.
std::uint64_t read_unsigned_integer(json::Reader& reader, std::string_view what);

[[noreturn]] void fail_record_kind(json::Reader& reader, const Shape& shape, json::Kind kind);
[[noreturn]] void fail_array_length(json::Reader& reader, json::Mark start, const Shape& shape, std::size_t count);

template <class ReadField>
void read_record(json::Reader& reader, const Shape& shape, ReadField&& read_field) {
  const json::Kind kind = reader.peek();
  const json::Mark start = reader.mark();
  if (kind == json::Kind::object) {
    std::vector<bool> seen(shape.keys.size());
    reader.begin_object();
    while (const auto member = reader.next_member()) {
      std::size_t field = 0;
      while (field < shape.keys.size() && shape.keys[field] != member->name) ++field;
      if (field == shape.keys.size()) {
        reader.skip_value();
        continue;
      }
      if (seen[field]) {
        reader.fail_at("duplicate field \"" + member->name + "\" in " + std::string(shape.name), member->at);
      }
      seen[field] = true;
      read_field(field);
    }
    for (std::size_t field = 0; field < shape.keys.size(); ++field) {
      if (shape.required[field] && !seen[field]) {
        reader.fail_at("missing field \"" + std::string(shape.keys[field]) + "\" in " + std::string(shape.name),
                       start);
      }
    }
  } else if (kind == json::Kind::array) {
    std::size_t count = 0;
    reader.begin_array();
    while (reader.next_element()) {
      if (count == shape.keys.size()) fail_array_length(reader, start, shape, count + 1);
      read_field(count++);
    }
    if (count < shape.min_array_values) fail_array_length(reader, start, shape, count);
  } else {
    fail_record_kind(reader, shape, kind);
  }
}

}  // namespace varno::delivery::records
