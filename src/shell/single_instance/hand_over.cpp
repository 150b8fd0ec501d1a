/*
 * Turns a HandOver into one length-prefixed message and back. The sender calls encode_hand_over
 * once; the receiver feeds a HandOverReader, which learns the body's size from hand_over_body_size
 * and gives the collected body to decode_hand_over_body. Sender and receiver apply the same size
 * bound.
 */
#include "shell/single_instance/hand_over.h"

#include <algorithm>

namespace varno::shell {

namespace {

// Highest byte first: 300 is written as 0, 0, 1, 44. Only the low 32 bits are kept, which the
// bound on the body makes enough.
void append_size(std::string& out, std::size_t size) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
}

std::size_t read_size(const std::uint8_t* bytes) {
  // Widened before shifting, since a byte of 128 or more shifted by 24 would not fit an int.
  return std::size_t{bytes[0]} << 24 | std::size_t{bytes[1]} << 16 | std::size_t{bytes[2]} << 8 | bytes[3];
}

void append_field(std::string& out, const std::string& field) {
  append_size(out, field.size());
  out += field;
}

}  // namespace

std::optional<std::string> encode_hand_over(const HandOver& hand_over) {
  // The directory "/a" and one argument "x" give 4 + 2 + 4 + 1 = 11, and a message of 15 bytes.
  std::size_t body_size = kHandOverPrefixSize + hand_over.working_directory.size();
  for (const auto& argument : hand_over.arguments) body_size += kHandOverPrefixSize + argument.size();
  if (body_size > kMaxHandOverBody) return std::nullopt;

  std::string message;
  message.reserve(kHandOverPrefixSize + body_size);
  append_size(message, body_size);
  append_field(message, hand_over.working_directory);
  for (const auto& argument : hand_over.arguments) append_field(message, argument);
  return message;
}

std::optional<std::size_t> hand_over_body_size(std::span<const std::uint8_t, kHandOverPrefixSize> prefix) {
  const std::size_t size = read_size(prefix.data());
  if (size > kMaxHandOverBody) return std::nullopt;
  return size;
}

std::optional<HandOver> decode_hand_over_body(std::span<const std::uint8_t> body) {
  std::vector<std::string> fields;
  while (!body.empty()) {
    if (body.size() < kHandOverPrefixSize) return std::nullopt;
    const std::size_t size = read_size(body.data());
    body = body.subspan(kHandOverPrefixSize);
    // Compared with what is left after the length, so a field cannot reach past the body.
    if (size > body.size()) return std::nullopt;
    fields.emplace_back(reinterpret_cast<const char*>(body.data()), size);
    body = body.subspan(size);
  }
  if (fields.empty()) return std::nullopt;  // no working directory

  HandOver hand_over;
  hand_over.working_directory = std::move(fields.front());
  hand_over.arguments.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return hand_over;
}

HandOverReader::Progress HandOverReader::take(std::span<const std::uint8_t> bytes) {
  // Runs once for the prefix and again for the body if bytes remain. A finished or malformed
  // reader takes nothing more and repeats its answer.
  while (progress_ == Progress::incomplete && !bytes.empty()) {
    const std::size_t count = std::min(expected_ - bytes_.size(), bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    bytes = bytes.subspan(count);
    if (bytes_.size() < expected_) break;
    const std::span<const std::uint8_t> received(bytes_);
    if (expected_ == kHandOverPrefixSize) {
      const std::optional<std::size_t> body_size = hand_over_body_size(received.first<kHandOverPrefixSize>());
      // An empty body would leave expected_ at the prefix size, and it lacks the working directory
      // anyway.
      if (!body_size || *body_size == 0) progress_ = Progress::malformed;
      else expected_ += *body_size;
    } else {
      hand_over_ = decode_hand_over_body(received.subspan(kHandOverPrefixSize));
      progress_ = hand_over_ ? Progress::complete : Progress::malformed;
    }
  }
  return progress_;
}

}  // namespace varno::shell
