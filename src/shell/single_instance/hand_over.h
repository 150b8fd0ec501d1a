#pragma once

// The message a later launch sends to the running instance: a 4-byte big-endian length, then that many
// bytes of fields, each a 4-byte big-endian length and its bytes: the working directory first, then
// the arguments in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varno::shell {

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_directory;

  bool operator==(const HandOver&) const = default;
};

inline constexpr std::size_t kHandOverPrefixSize = 4;
// Far above any real command line, small enough that a running instance never holds much for a peer.
inline constexpr std::size_t kMaxHandOverBody = 1 << 20;

// The whole message; nothing when it would exceed the bound.
std::optional<std::string> encode_hand_over(const HandOver& hand_over);

// The length of the fields that follow the prefix; nothing when it exceeds the bound.
std::optional<std::size_t> hand_over_body_size(std::span<const std::uint8_t, kHandOverPrefixSize> prefix);

// The hand-over in the fields; nothing when they are malformed.
std::optional<HandOver> decode_hand_over_body(std::span<const std::uint8_t> body);

// Collects one message as its bytes arrive. It holds only what has arrived, never what the prefix
// announces, so that a peer announcing a large message and sending little of it costs little.
class HandOverReader {
 public:
  enum class Progress { incomplete, complete, malformed };

  // Takes the next bytes; those after the end of the message are left alone.
  Progress take(std::span<const std::uint8_t> bytes);

  // The message, once take() answered complete.
  HandOver& hand_over() { return *hand_over_; }

  // The bytes held for the message.
  std::size_t buffered() const { return bytes_.capacity(); }

 private:
  std::vector<std::uint8_t> bytes_;  // the prefix, then as much of the body as has arrived
  std::size_t expected_ = kHandOverPrefixSize;  // the whole message's size, once the prefix is known
  Progress progress_ = Progress::incomplete;
  std::optional<HandOver> hand_over_;
};

}  // namespace varno::shell
