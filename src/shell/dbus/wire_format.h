#pragma once

// How the program's texts and pixels are written for the notification-area and notification protocols.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell::dbus {

// Icon pixels for an IconPixmap: each pixel is a 32-bit ARGB word in network byte order, which makes the
// bytes A, R, G, B. `rgba` holds whole pixels.
std::vector<std::uint8_t> argb_from_rgba(std::span<const std::uint8_t> rgba);

// A plain text as a menu label: a single underscore marks the access key there and is not shown, a doubled
// one shows as one underscore.
std::string escape_menu_label(std::string_view text);

}  // namespace varno::shell::dbus
