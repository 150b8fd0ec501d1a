/*
 * Checks read_manifest, which takes the manifest's text, the running version and a platform name,
 * and touches neither network nor disk. It has three outcomes that callers must keep apart: a
 * failure, success with nothing to offer, and success with an UpdateDescription. A table covers
 * which outcome each text leads to, and a second test checks that the fields arrive unchanged.
 */
#include "shell/updater/manifest.h"

#include <gtest/gtest.h>

namespace varno::shell::updater {
namespace {

// Fixed, and not taken from the machine, so the table gives the same results wherever the tests
// run.
constexpr std::string_view kPlatform = "linux-x86_64";

TEST(Manifest, OffersOnlyANewerVersionForThisPlatform) {
  struct Case {
    const char* what;
    const char* text;
    // Empty: nothing offered; "!": a failure; else the offered version and url.
    std::string version;
    // Compared only when a version is offered; otherwise left empty.
    std::string url;
  };
  // All are read as by a running 0.4.2. Numbers compare as numbers, so 0.10.0 is newer although it
  // sorts lower as text. 0.4.3-rc.1 is newer than 0.4.2, 0.4.2-rc.9 is older, and build metadata
  // such as +7 changes nothing. Once "platforms" is present the flat entry is ignored, even if the
  // list is empty. Duplicate members are failures, so that no two readers can pick different
  // values.
  const Case cases[] = {
      {"newer, by platform",
       R"({"version":"0.4.3","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-aarch64":{"url":"https://u.example/arm","signature":"s"},"linux-x86_64":{"url":"https://u.example/x","signature":"sig"}}})",
       "0.4.3", "https://u.example/x"},
      {"newer, flat", R"({"version":"1.0.0","url":"https://u.example/flat","signature":"sig"})", "1.0.0",
       "https://u.example/flat"},
      {"newer by its minor number", R"({"version":"0.10.0","url":"https://u.example/f","signature":"s"})", "0.10.0",
       "https://u.example/f"},
      {"a release after its own pre-release", R"({"version":"0.4.3-rc.1","url":"https://u.example/f","signature":"s"})",
       "0.4.3-rc.1", "https://u.example/f"},
      {"unknown members are passed over",
       R"({"version":"0.4.3","extra":[1,{"a":null}],"url":"https://u.example/f","signature":"s","size":12})", "0.4.3",
       "https://u.example/f"},
      {"an http download address is the caller's business",
       R"({"version":"0.4.3","url":"http://u.example/f","signature":"s"})", "0.4.3", "http://u.example/f"},
      {"the same version", R"({"version":"0.4.2","url":"https://u.example/f","signature":"s"})", "", ""},
      {"the same version with build metadata", R"({"version":"0.4.2+7","url":"https://u.example/f","signature":"s"})",
       "", ""},
      {"an older version", R"({"version":"0.4.1","url":"https://u.example/f","signature":"s"})", "", ""},
      {"a pre-release of the running version", R"({"version":"0.4.2-rc.9","url":"https://u.example/f","signature":"s"})",
       "", ""},
      {"no entry for this platform",
       R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"https://u.example/w","signature":"s"}}})", "", ""},
      {"platforms decide even with a flat entry",
       R"({"version":"0.5.0","url":"https://u.example/f","signature":"s","platforms":{}})", "", ""},
      {"no entry at all", R"({"version":"0.5.0","notes":"x"})", "", ""},
      {"not JSON", "version 0.4.3", "!", ""},
      {"trailing comma", R"({"version":"0.4.3","url":"https://u.example/f","signature":"s",})", "!", ""},
      {"an array", "[]", "!", ""},
      {"no version", R"({"url":"https://u.example/f","signature":"s"})", "!", ""},
      {"a number as version", R"({"version":4,"url":"https://u.example/f","signature":"s"})", "!", ""},
      {"no semantic version", R"({"version":"v0.4.3","url":"https://u.example/f","signature":"s"})", "!", ""},
      {"a duplicate version", R"({"version":"0.4.1","version":"0.4.3","url":"https://u.example/f","signature":"s"})",
       "!", ""},
      {"a duplicate platform",
       R"({"version":"0.4.3","platforms":{"linux-x86_64":{"url":"https://a.example/","signature":"s"},"linux-x86_64":{"url":"https://b.example/","signature":"s"}}})",
       "!", ""},
      {"a url without a signature", R"({"version":"0.4.3","url":"https://u.example/f"})", "!", ""},
      {"a url that is no URL", R"({"version":"0.4.3","url":"not a url","signature":"s"})", "!", ""},
      {"a platform entry that is no object", R"({"version":"0.4.3","platforms":{"linux-x86_64":"https://u.example/"}})",
       "!", ""},
  };
  const auto running = context::parse_semver("0.4.2");
  ASSERT_TRUE(running);
  for (const auto& c : cases) {
    const auto read = read_manifest(c.text, *running, kPlatform);
    if (c.version == "!") {
      EXPECT_FALSE(read) << c.what;
      // A failed read holds no description, so the checks below must not touch it.
      continue;
    }
    // ASSERT ends the whole test, so later cases do not run; the EXPECT checks let the table go
    // on.
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    if (c.version.empty()) {
      // Not a failure: being up to date, or having no entry for this platform, is a normal answer.
      EXPECT_FALSE(read->has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(read->has_value()) << c.what;
    EXPECT_EQ((*read)->version, c.version) << c.what;
    EXPECT_EQ((*read)->url, c.url) << c.what;
  }
}

TEST(Manifest, KeepsWhatTheManifestSays) {
  const auto running = context::parse_semver("0.4.2");
  const auto read = read_manifest(
      R"({"version":"0.4.3","notes":"Faster \u2026","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://u.example/x"}}})",
      *running, kPlatform);
  ASSERT_TRUE(read && read->has_value());
  // Compares the whole description at once, so a field lost or mixed up with another shows.
  EXPECT_EQ(**read, (UpdateDescription{.version = "0.4.3",
                                       .url = "https://u.example/x",
                                       .signature = "c2ln",
                                       .notes = "Faster …",
                                       .date = "2026-01-01T00:00:00Z"}));
}

}  // namespace
}  // namespace varno::shell::updater
