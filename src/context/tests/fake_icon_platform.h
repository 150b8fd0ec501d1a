#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "context/icon_platform.h"

namespace varno::context::fakes {

using Bytes = std::vector<std::uint8_t>;

// A bitmap source per requested size; nothing stands for a reader failure.
using BitmapSource = std::function<std::optional<Bytes>(std::int32_t width, std::int32_t height)>;

// Whether the icon has a colour bitmap, and what reading each bitmap gives.
struct FakeIconSetup {
  bool colour = true;
  BitmapSource colour_pixels;
  BitmapSource mask_pixels;
};

class FakeIcon final : public LoadedIcon {
 public:
  FakeIcon(FakeIconSetup setup, int& mask_reads) : setup_(std::move(setup)), mask_reads_(mask_reads) {}
  bool has_colour_bitmap() const override { return setup_.colour; }
  std::optional<Bytes> read_bitmap(IconBitmap bitmap, std::int32_t width, std::int32_t height) const override {
    if (bitmap == IconBitmap::mask) ++mask_reads_;
    const BitmapSource& source = bitmap == IconBitmap::colour ? setup_.colour_pixels : setup_.mask_pixels;
    return source ? source(width, height) : std::nullopt;
  }

 private:
  FakeIconSetup setup_;
  int& mask_reads_;
};

class FakeIconPlatform final : public IconPlatform {
 public:
  int metric_width = 32;
  int metric_height = 32;
  std::optional<FakeIconSetup> icon;  // nothing: the program has no icon resource
  mutable std::vector<std::pair<std::int32_t, std::int32_t>> loads;
  mutable int mask_reads = 0;

  int icon_metric_width() const override { return metric_width; }
  int icon_metric_height() const override { return metric_height; }
  std::unique_ptr<LoadedIcon> load_program_icon(std::int32_t width, std::int32_t height) const override {
    loads.emplace_back(width, height);
    if (!icon) return nullptr;
    return std::make_unique<FakeIcon>(*icon, mask_reads);
  }
};

// Every pixel the same blue, green, red and fourth byte.
inline BitmapSource solid(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t fourth) {
  return [=](std::int32_t width, std::int32_t height) -> std::optional<Bytes> {
    Bytes pixels;
    for (std::int32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {b, g, r, fourth});
    return pixels;
  };
}

}  // namespace varno::context::fakes
