#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "context/icon_platform.h"

namespace varno::shell {

// The icon platform of this desktop: the program's icon resource is an icon file compiled into the
// program whose images are PNG streams. Loading picks the image that fits the requested size best (that
// size exactly, else the smallest larger one, else the largest), decodes it with gdk-pixbuf and scales
// it to exactly the requested size.
class PixbufIconPlatform final : public context::IconPlatform {
 public:
  // The desktop's standard window icon size.
  static constexpr int kIconMetric = 32;

  // `icon_file` must outlive the platform; empty when the program has no icon resource.
  explicit PixbufIconPlatform(std::span<const std::uint8_t> icon_file) : icon_file_(icon_file) {}

  int icon_metric_width() const override { return kIconMetric; }
  int icon_metric_height() const override { return kIconMetric; }
  std::unique_ptr<context::LoadedIcon> load_program_icon(std::int32_t width, std::int32_t height) const override;

 private:
  std::span<const std::uint8_t> icon_file_;
};

}  // namespace varno::shell
