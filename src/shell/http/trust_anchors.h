#pragma once

#include <cstdint>
#include <span>

namespace varno::context {

// The PEM certificates the HTTP client trusts, packed by the build (in the packer's namespace).
std::span<const std::uint8_t> trust_anchors();

}  // namespace varno::context
