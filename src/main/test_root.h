#pragma once

#include <cstdint>
#include <span>

namespace varno::context {

// The build's test authority (PEM), packed into a test program built with TEST_ROOT (in the packer's namespace).
std::span<const std::uint8_t> test_root();

}  // namespace varno::context
