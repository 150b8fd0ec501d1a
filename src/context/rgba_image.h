#pragma once

#include <cstdint>
#include <vector>

namespace varno::context {

// An uncompressed image: width x height pixels of red, green, blue and alpha bytes (straight alpha),
// rows from top to bottom without padding. rgba.size() == width * height * 4.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace varno::context
