#include "shell/downloads/content_coding.h"

#include <gtest/gtest.h>

namespace varno::shell {
namespace {

// Only an answer the engine decodes skips the check of its announced length against the bytes received: one whose
// every coding is one the engine's HTTP library decodes, as it names them.
TEST(ContentCoding, OnlyTheEnginesOwnCodingsAreDecoded) {
  for (const auto& [value, decoded] : std::initializer_list<std::pair<const char*, bool>>{
           {"", false},
           {",", false},
           {"identity", false},
           {" IDENTITY\t", false},
           {"gzip", true},
           {"x-gzip", true},
           {"deflate", true},
           {"br", true},
           {" gzip\t", true},
           {"gzip,", true},
           {"gzip, gzip", true},
           {"gzip,br", true},
           // Unknown to the engine: the bytes arrive as they were sent.
           {"bogus", false},
           {"compress", false},
           {"x-compress", false},
           {"zstd", false},
           {"GZIP", false},
           {"X-Gzip", false},
           {"Deflate", false},
           {"BR", false},
           {"gzipx", false},
           // One unknown coding in the list and the engine decodes none of them.
           {"gzip, bogus", false},
           {"bogus, gzip", false},
           {"identity, gzip", false},
           {"gzip,identity", false},
       }) {
    EXPECT_EQ(engine_decodes(value), decoded) << '"' << value << '"';
  }
}

}  // namespace
}  // namespace varno::shell
