#include "shell/downloads/content_coding.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

// Only an answer with no coding, or "identity", has its announced length checked against the bytes received.
TEST(ContentCoding, IdentityIsNoCoding) {
  for (const auto& [value, coding] : std::initializer_list<std::pair<const char*, bool>>{
           {"", false},
           {"identity", false},
           {"Identity", false},
           {" IDENTITY\t", false},
           {"identity, identity", false},
           {",", false},
           {"gzip", true},
           {"br", true},
           {"identity, gzip", true},
           {"gzip,identity", true},
           {"identityx", true},
           {"ident", true},
       }) {
    EXPECT_EQ(names_a_coding(value), coding) << '"' << value << '"';
  }
}

}  // namespace
}  // namespace varno::shell
