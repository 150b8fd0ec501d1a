/*
 * Checks that a failed plain new ends the process with the size on stderr, while the nothrow form
 * returns null.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

// 2^62, the 4611686018427387904 that the message must print.
constexpr std::size_t kImpossible = std::size_t{1} << 62;

TEST(AllocationFailure, EndsTheProcessNamingTheSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer brings its own allocator";
#else
  EXPECT_DEATH((void)::operator new(kImpossible), "^memory allocation of 4611686018427387904 bytes failed\n$");
  void* nothing = ::operator new(kImpossible, std::nothrow);
  EXPECT_EQ(nothing, nullptr) << "the non-throwing form still answers nothing";
#endif
}

}  // namespace
