/*
 * Refuses tray attributes with a repeated menu id or an image of the wrong byte count. The ids are
 * checked first, so a duplicate is what gets reported when both are wrong.
 */
#include "shell/tray_checks.h"

#include <cstdint>
#include <set>

namespace varno::shell {

Result<void> check_image(const RgbaImage& image) {
  // Widened before multiplying: in 32 bits 65536 x 65536 would already wrap to 0.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected) return Error{"The icon image's pixels do not match its width and height"};
  return {};
}

Result<void> check_tray_attributes(const TrayAttributes& attributes) {
  // Holds views into the entries' own ids, which outlive this set.
  std::set<std::string_view> ids;
  for (const TrayMenuEntry& entry : attributes.menu) {
    if (!ids.insert(entry.id).second) return Error{"The menu has more than one item with the id " + entry.id};
  }
  return check_image(attributes.image);
}

}  // namespace varno::shell
