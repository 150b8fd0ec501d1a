/*
 * Pins down which contents of policies.json count as a machine policy. A table writes one file per
 * row into a fresh folder, reads it with read_machine_policies and compares the two policies; two
 * more tests cover a file that is too large and one that cannot be read. The reader reports no
 * errors here: whatever it does not accept gives the same result as an absent policy.
 */
#include "preferences/machine_policies.h"

#include <gtest/gtest.h>

#include "common/testing/temp_folder.h"

namespace varno::preferences {
namespace {

using varno::testing::TempFolder;
using varno::testing::write_file;

TEST(MachinePolicies, CountOnlyJsonIntegersThatFit32Bits) {
  struct Case {
    const char* name;
    std::optional<std::string_view> file;  // nothing: no file
    MachinePolicies expected;
  };
  // An unusable value drops its own policy and not its neighbour: "1" as a string leaves
  // StartAtSignIn unset while DisableUpdates still applies. Broken JSON drops both, even when the
  // members before the fault were good. The type is judged by spelling, so 1.0 and 1e0 do not
  // count although they equal 1.
  const Case cases[] = {
      {"missing file", std::nullopt, {}},
      {"forced on", R"({"StartAtSignIn":1})", {.start_at_sign_in = true}},
      {"forced off", R"({"StartAtSignIn":0})", {.start_at_sign_in = false}},
      {"largest value", R"({"StartAtSignIn":4294967295,"DisableUpdates":4294967295})", {true, true}},
      {"updates managed by any non-zero value", R"({"DisableUpdates":5})", {.updates_managed = true}},
      {"updates not managed", R"({"DisableUpdates":0,"StartAtSignIn":1})", {true, false}},
      {"string \"1\"", R"({"StartAtSignIn":"1","DisableUpdates":1})", {std::nullopt, true}},
      {"fraction", R"({"StartAtSignIn":1.5})", {}},
      {"integral fraction", R"({"StartAtSignIn":1.0})", {}},
      {"exponent", R"({"StartAtSignIn":1e0})", {}},
      {"negative", R"({"StartAtSignIn":-1,"DisableUpdates":1})", {std::nullopt, true}},
      {"above 2^32-1", R"({"StartAtSignIn":4294967296})", {}},
      {"far above 64 bits", R"({"DisableUpdates":123456789012345678901234567890})", {}},
      {"boolean", R"({"StartAtSignIn":true})", {}},
      {"null", R"({"StartAtSignIn":null})", {}},
      {"names compare exactly", R"({"startAtSignIn":1,"DisableUpdates ":1})", {}},
      {"other members ignored", R"({"Other":{"x":[1]},"StartAtSignIn":1})", {.start_at_sign_in = true}},
      {"raw DEL in a name", "{\"Other\x7F\":\"\x7F\",\"StartAtSignIn\":1}", {.start_at_sign_in = true}},
      {"bad JSON", R"({"StartAtSignIn":1,"DisableUpdates":1)", {}},
      {"trailing text", R"({"StartAtSignIn":1} 2)", {}},
      {"not an object", "[1]", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // Without content the folder stays empty, which is the missing-file row.
    if (c.file) write_file(folder / "policies.json", *c.file);
    const MachinePolicies read = read_machine_policies(folder / "policies.json");
    EXPECT_EQ(read.start_at_sign_in, c.expected.start_at_sign_in) << c.name;
    EXPECT_EQ(read.updates_managed, c.expected.updates_managed) << c.name;
  }
}

TEST(MachinePolicies, AFileOverOneMebibyteCountsAsAbsent) {
  TempFolder folder;
  const std::string policy = R"({"StartAtSignIn":1})";
  const std::size_t mebibyte = std::size_t{1} << 20;
  // Blanks after the object are legal JSON, so only the size can matter: 19 bytes of policy and
  // 1048557 blanks make exactly 1 MiB. The second file has one blank more.
  write_file(folder / "policies.json", policy + std::string(mebibyte - policy.size(), ' '));
  EXPECT_EQ(read_machine_policies(folder / "policies.json").start_at_sign_in, true) << "exactly 1 MiB";
  write_file(folder / "policies.json", policy + std::string(mebibyte - policy.size() + 1, ' '));
  EXPECT_EQ(read_machine_policies(folder / "policies.json"), MachinePolicies{});
}

TEST(MachinePolicies, AnUnreadableFileCountsAsAbsent) {
  TempFolder folder;
  // A folder under the file's name exists but cannot be read as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directory(folder / "policies.json");
  EXPECT_EQ(read_machine_policies(folder / "policies.json"), MachinePolicies{});
}

}  // namespace
}  // namespace varno::preferences
