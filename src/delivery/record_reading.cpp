/*
 * Reads single JSON values with strict type checks and words the errors for records that do not
 * fit their shape. Each field reader peeks at the kind before it consumes the value, so a mismatch
 * is reported at the value itself. The failing calls do not return, which lets the code after a
 * check rely on the right kind. The templated read_record picks the field, and its caller then
 * uses these readers with that field's index.
 */
#include "delivery/record_reading.h"

namespace varno::delivery::records {

std::string Fields::text(std::size_t field) {
  const json::Kind kind = reader_.peek();
  if (kind != json::Kind::string) type_error(field, "a string", json::describe(kind));
  return reader_.read_string();
}

std::optional<std::string> Fields::optional_text(std::size_t field) {
  // Null has to be consumed as well, or the reader would still stand on it when the next member is
  // due.
  const json::Kind kind = reader_.peek();
  if (kind == json::Kind::null) {
    reader_.read_null();
    return std::nullopt;
  }
  if (kind != json::Kind::string) type_error(field, "a string or null", json::describe(kind));
  return reader_.read_string();
}

bool Fields::boolean(std::size_t field) {
  const json::Kind kind = reader_.peek();
  if (kind != json::Kind::boolean) type_error(field, "true or false", json::describe(kind));
  return reader_.read_boolean();
}

std::uint64_t Fields::unsigned_integer(std::size_t field) {
  // The description is built for each read, even a successful one, and lasts until the call
  // returns, so passing it as a view is enough.
  return read_unsigned_integer(
      reader_, "field \"" + std::string(shape_.keys[field]) + "\" of " + std::string(shape_.name));
}

std::optional<std::uint64_t> Fields::optional_unsigned_integer(std::size_t field) {
  if (reader_.peek() == json::Kind::null) {
    reader_.read_null();
    return std::nullopt;
  }
  return unsigned_integer(field);
}

void Fields::begin_array(std::size_t field) {
  const json::Kind kind = reader_.peek();
  if (kind != json::Kind::array) type_error(field, "an array", json::describe(kind));
  // Only the opening is consumed; the caller must step through the elements to the end before the
  // record can go on.
  reader_.begin_array();
}

void Fields::type_error(std::size_t field, std::string_view expected, std::string_view found) {
  reader_.fail("invalid type for field \"" + std::string(shape_.keys[field]) + "\" of " + std::string(shape_.name) +
               ": expected " + std::string(expected) + ", found " + std::string(found));
}

std::uint64_t read_unsigned_integer(json::Reader& reader, std::string_view what) {
  constexpr std::string_view expected = "a whole number from 0 to 18446744073709551615";
  const json::Kind kind = reader.peek();
  if (kind != json::Kind::number) {
    reader.fail("invalid type for " + std::string(what) + ": expected " + std::string(expected) + ", found " +
                std::string(json::describe(kind)));
  }
  // Marked before the number is consumed, so that both errors below point at its start.
  const json::Mark at = reader.mark();
  const json::Number number = reader.read_number();
  // The spelling decides, not the value: 5.0 and 5e0 are refused although they equal 5.
  if (!number.integer) {
    reader.fail_at("invalid type for " + std::string(what) + ": expected " + std::string(expected) +
                       ", found a number with a fraction or an exponent",
                   at);
  }
  const auto value = json::to_uint64(number);
  // A whole number can still be out of range: 18446744073709551616 is one too large, and is
  // reported as an invalid value rather than an invalid type.
  if (!value) reader.fail_at("invalid value for " + std::string(what) + ": expected " + std::string(expected), at);
  return *value;
}

void fail_record_kind(json::Reader& reader, const Shape& shape, json::Kind kind) {
  reader.fail("invalid type: expected " + std::string(shape.name) + " as an object or an array, found " +
              std::string(json::describe(kind)));
}

void fail_array_length(json::Reader& reader, json::Mark start, const Shape& shape, std::size_t count) {
  const std::size_t most = shape.keys.size();
  // A shape with equal bounds names one number, such as "3" for a batch; a user's gives "2 to 3".
  const std::string takes = shape.min_array_values == most
                                ? std::to_string(most)
                                : std::to_string(shape.min_array_values) + " to " + std::to_string(most);
  // Reading stops at the first value too many, so the real length is unknown and the text says
  // "more". An array that is too short was read to its end and gives its exact count.
  reader.fail_at(std::string(shape.name) + " in array form takes " + takes + " values, found " +
                     (count > most ? "more" : std::to_string(count)),
                 start);
}

}  // namespace varno::delivery::records
