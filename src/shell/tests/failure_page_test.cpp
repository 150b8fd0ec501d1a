/*
 * Checks the HTML that failure_page_html returns by searching it as a string; no browser loads the
 * page. The helpers pull tag contents out with regular expressions, read the content policy from
 * its meta element and compute the hash source that the policy must carry for a piece of inline
 * text. The tests compare the page with fixed expectations, its policy with its own content, and
 * its first style with the compiled-in sheet of the local pages.
 */
#include "shell/pages/failure_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>

#include "context/assets.h"

namespace varno::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Gives the policy source for an inline element: the SHA-256 digest of the exact bytes of the
// text, base64-coded and quoted. A single changed space in a style or script therefore gives
// another source.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns every 3 bytes into 4 characters and EVP_EncodeBlock adds a NUL, so this is ample.
  // The 32-byte digest becomes 44 characters; the returned count leaves the NUL out.
  unsigned char encoded[4 * EVP_MAX_MD_SIZE];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

// Collects the first capture group of each match, in page order. A pattern without a group still
// yields one entry per match, but an empty one, so then only the size means something.
std::vector<std::string> all_of(const std::string& html, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(html.begin(), html.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

std::string policy_of(const std::string& html) {
  const auto found = all_of(html, std::regex(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re"));
  // No policy and more than one policy both read as empty, so a caller that asserts a non-empty
  // policy also asserts that there is exactly one.
  return found.size() == 1 ? found[0] : "";
}

// The directive's sources, or nothing when the policy lacks it.
std::string directive(const std::string& policy, const std::string& name) {
  // The match points into the policy string rather than copying it; the conversion on return makes
  // the copy.
  std::smatch match;
  // The name must stand at the start or after "; " and be followed by a space, so style-src is not
  // found inside style-src-elem. Group 1 is the separator, group 2 the sources up to the next
  // semicolon.
  if (!std::regex_search(policy, match, std::regex("(^|; )" + name + " ([^;]*)"))) return "<none>";
  return match[2];
}

TEST(FailurePage, EachProblemHasItsHeadingLineAndButton) {
  struct Case {
    PageProblem problem;
    const char* heading;
    const char* line;  // empty: none
    const char* button;
  };
  for (const auto& c : std::initializer_list<Case>{
           {PageProblem::unreachable, "Can't reach Varno", "Check your connection. Varno will try again by itself.",
            "Try again"},
           {PageProblem::untrusted, "Can't reach Varno", "Check your connection.", "Try again"},
           {PageProblem::stopped, "Varno stopped showing this page", "", "Reload"},
       }) {
    const std::string html = failure_page_html(
        {.problem = c.problem, .app_name = "Varno", .reason = "Connection refused", .address = "https://a.example/x"});
    SCOPED_TRACE(c.heading);
    // The apostrophe is the straight one, as an entity.
    std::string heading = c.heading;
    // One replacement is enough, as no heading in the table holds more than one apostrophe:
    // "Can't" becomes "Can&#39;t".
    if (auto at = heading.find('\''); at != std::string::npos) heading.replace(at, 1, "&#39;");
    EXPECT_THAT(html, HasSubstr("<title>" + heading + "</title>"));
    EXPECT_THAT(html, HasSubstr("<h1>" + heading + "</h1>"));
    // Comparing the whole list also catches an extra paragraph. The reason does not count, since
    // its tag has a class attribute, and an empty line must give no paragraph at all rather than
    // an empty one.
    EXPECT_EQ(all_of(html, std::regex("<p>([^<]*)</p>")), *c.line ? std::vector<std::string>{c.line}
                                                                    : std::vector<std::string>{});
    EXPECT_THAT(html, HasSubstr("<p class=\"reason\">Connection refused</p>"));
    EXPECT_THAT(html, HasSubstr(R"(<button id="again" type="button" data-address="https://a.example/x">)" +
                                std::string(c.button) + "</button>"));
  }
}

TEST(FailurePage, WhatComesFromOutsideIsTextOnly) {
  const std::string html =
      failure_page_html({.reason = "<script>alert(1)</script> & \"more\"",
                         .address = "https://a.example/?q=\"><script>alert(2)</script>&x='y'"});
  // The pattern has no group, so this only counts the tags: were the reason or the address left
  // unescaped, there would be more than one.
  EXPECT_EQ(all_of(html, std::regex("<script>")).size(), 1u) << "only the page's own script";
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;more&quot;"));
  EXPECT_THAT(html, HasSubstr(R"(data-address="https://a.example/?q=&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;)"
                              R"(&amp;x=&#39;y&#39;")"));
  // Without a reason the whole element is left out, not just its text.
  EXPECT_THAT(failure_page_html({.reason = ""}), Not(HasSubstr("class=\"reason\"")));
}

TEST(FailurePage, ALongReasonIsCutAtACharactersStart) {
  // A reason of exactly the limit is kept whole; the limit counts bytes, as the next case shows.
  const std::string exact(kLongestReason, 'r');
  EXPECT_THAT(failure_page_html({.reason = exact}), HasSubstr(">" + exact + "</p>"));
  const std::string before = std::string(kLongestReason - 1, 'r');
  // The first byte of é would be the last one to fit and its second would be one too many, so both
  // go and only the text before them stays. The space after \xA9 ends the escape, which would
  // otherwise take in the letter a.
  const std::string html = failure_page_html({.reason = before + "\xC3\xA9 and more"});  // é straddles the limit
  EXPECT_THAT(html, HasSubstr(">" + before + "</p>"));
  // The byte FF never occurs in UTF-8, so the text ends just before it and keeps the space.
  EXPECT_THAT(failure_page_html({.reason = "ok \xFF then"}), HasSubstr(">ok </p>")) << "no invalid UTF-8";
}

// The policy lets the local pages' tokens, the page's own style and its script run and nothing else, so that an
// edit of any of them that does not update its hash shows here rather than as an unstyled page with a dead
// button.
TEST(FailurePage, ThePolicyAllowsExactlyTheTokensThePagesOwnStyleAndScript) {
  const std::string html = failure_page_html({.reason = "Connection refused", .address = "https://a.example/"});
  const std::string policy = policy_of(html);
  ASSERT_FALSE(policy.empty());
  EXPECT_EQ(directive(policy, "default-src"), "'none'");
  EXPECT_EQ(directive(policy, "base-uri"), "'none'");
  EXPECT_EQ(directive(policy, "form-action"), "'none'");
  const auto styles = all_of(html, std::regex("<style>([^<]*)</style>"));
  const auto scripts = all_of(html, std::regex("<script>([^<]*)</script>"));
  ASSERT_EQ(styles.size(), 2u);
  ASSERT_EQ(scripts.size(), 1u);
  // Compared as one string, so the hashes must follow the order of the styles in the page, with
  // one space between them.
  EXPECT_EQ(directive(policy, "style-src"), sha256_source(styles[0]) + " " + sha256_source(styles[1]));
  EXPECT_EQ(directive(policy, "script-src"), sha256_source(scripts[0]));
  // The meta element comes before anything it governs.
  EXPECT_LT(html.find("Content-Security-Policy"), html.find("<style>"));
}

// One copy of the look: the page's first style is the :root rule of the local pages' compiled-in sheet as it
// stands there, nothing more of that sheet, and it defines every custom property the page's own style uses.
TEST(FailurePage, TakesTheTokensOfTheLocalPagesSheet) {
  const auto bytes = context::AssetProvider(context::compiled_page_assets()).lookup_asset("/onboarding.css");
  ASSERT_TRUE(bytes);
  std::string sheet(bytes->begin(), bytes->end());
  // Line ends are made plain newlines so that the comparison below does not depend on how the
  // sheet was stored.
  sheet = std::regex_replace(sheet, std::regex("\r\n"), "\n");

  const auto styles = all_of(failure_page_html({.reason = "Connection refused"}), std::regex("<style>([^<]*)</style>"));
  ASSERT_EQ(styles.size(), 2u);
  const std::string& tokens = styles[0];
  EXPECT_TRUE(tokens.starts_with(":root {\n")) << tokens;
  EXPECT_TRUE(tokens.ends_with("\n}")) << tokens;
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), '{'), 1) << "one rule only: " << tokens;
  // The newlines on both sides make the match start and end at line borders, so part of a longer
  // line would not do.
  EXPECT_THAT(sheet, HasSubstr("\n" + tokens + "\n")) << "a whole rule of the sheet";

  // Picks up names of lower-case letters and hyphens, used without a fallback value; a property
  // named or used otherwise is not checked here.
  const auto used = all_of(styles[1], std::regex(R"(var\((--[a-z-]+)\))"));
  ASSERT_FALSE(used.empty());
  // A definition must start its line, indented by two spaces and followed by a colon, so a longer
  // name or a use within another value does not count. In the same way, color below is not
  // satisfied by color-scheme.
  for (const std::string& property : used) EXPECT_THAT(tokens, HasSubstr("\n  " + property + ": ")) << property;
  for (const std::string property : {"color-scheme", "font-family", "color", "background"}) {
    EXPECT_THAT(tokens, HasSubstr("\n  " + property + ": ")) << property;
  }
}

}  // namespace
}  // namespace varno::shell
