/*
 * Checks URL parsing, joining, origin comparison and file URLs, mostly through tables of input and
 * expected text. The expected values are serialised addresses, so a case covers parsing and
 * normalisation together. In the tables the failing input is streamed into each assertion, which
 * tells the cases of one loop apart.
 */
#include "url/url.h"

#include <gtest/gtest.h>

namespace varno::url {
namespace {

TEST(Url, ParsesAsTheUrlStandardSerialises) {
  struct Case {
    const char* text;
    const char* href;
  };
  // Covers case folding, trimmed blanks, default ports, dot segments and backslashes. Port 0443 is
  // read as the number 443 and dropped as the https default, while 8443 stays. The mailto address
  // has no authority and comes back unchanged.
  for (const auto& c : std::initializer_list<Case>{
           {"https://app.varno.example", "https://app.varno.example/"},
           {"HTTPS://App.Varno.Example/", "https://app.varno.example/"},
           {"  https://app.varno.example/\n", "https://app.varno.example/"},
           {"https://app.varno.example:443/", "https://app.varno.example/"},
           {"https://app.varno.example:0443/a", "https://app.varno.example/a"},
           {"https://app.varno.example:8443", "https://app.varno.example:8443/"},
           {"https://app.varno.example/a/./b/../c", "https://app.varno.example/a/c"},
           {"https:\\\\app.varno.example\\x", "https://app.varno.example/x"},
           {"http://[::1]:3000/", "http://[::1]:3000/"},
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
           {"mailto:someone@varno.example", "mailto:someone@varno.example"},
           {"https://app.varno.example/#", "https://app.varno.example/#"},
       }) {
    auto url = parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->href, c.href) << c.text;
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  // Each text fails for its own reason: no scheme, an empty host, a port one above 65535, a space
  // inside the host, or a host that decodes to "a/b" and would hold a path separator.
  for (const char* text : {"", "not a url", "/sign-in", "https://", "https://:443/", "https://host:65536/",
                           "https://exa mple.com/", "https://a%2Fb/", "://x"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(Url, KeepsTheFactsOfAnOriginCheck) {
  auto plain = parse("https://app.varno.example");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path, "/");
  // Plain address as the baseline: none of the four flags may be set unless the text carries that
  // part.
  EXPECT_FALSE(plain->has_user || plain->has_password || plain->has_query || plain->has_fragment);

  // The colon alone makes a password present, though it is empty; an empty user name does not
  // count as a user. The update check refuses an address when either flag is set.
  auto empty_password = parse("https://:@app.varno.example/");
  ASSERT_TRUE(empty_password);
  EXPECT_FALSE(empty_password->has_user);
  EXPECT_TRUE(empty_password->has_password);
  EXPECT_TRUE(parse("https://ann@app.varno.example/")->has_user);
  // A bare "?" or "#" counts as a query or fragment, even with nothing after it.
  EXPECT_TRUE(parse("https://app.varno.example/?")->has_query);
  EXPECT_TRUE(parse("https://app.varno.example/#")->has_fragment);
  EXPECT_EQ(parse("https://app.varno.example:8443/")->port, 8443);
}

TEST(Url, JoinsRelativeReferences) {
  auto base = parse("https://app.varno.example/");
  ASSERT_TRUE(base);
  // The base path is "/", so a relative reference lands directly below the root; the last case
  // shows that a port other than the default survives the join.
  EXPECT_EQ(join(*base, "sign-in")->href, "https://app.varno.example/sign-in");
  EXPECT_EQ(join(*base, "api/v1/notifications/desktop-stream")->href,
            "https://app.varno.example/api/v1/notifications/desktop-stream");
  EXPECT_EQ(join(*base, "/portal/notifications?x=1")->href, "https://app.varno.example/portal/notifications?x=1");
  EXPECT_EQ(join(*parse("http://127.0.0.1:8080/"), "sign-in")->href, "http://127.0.0.1:8080/sign-in");
}

TEST(Url, ResolvingRemovesDotSegmentsAlsoAtTheRoot) {
  // The base has a deep path on purpose: every reference below starts with a slash, so none of
  // "api/v1" may show up in the results.
  auto base = parse("https://app.varno.example/api/v1/stream");
  ASSERT_TRUE(base);
  struct Case {
    const char* reference;
    const char* href;
  };
  // Encoded dots count as dots, in either letter case. In "/a/../../p/x" the first ".." cancels
  // "a" and the second has nothing left to climb, so it is dropped. "..a" only begins with dots
  // and must stay.
  for (const auto& c : std::initializer_list<Case>{
           {"/../p/x", "https://app.varno.example/p/x"},
           {"/./../p/x", "https://app.varno.example/p/x"},
           {"/../../p/x?q#f", "https://app.varno.example/p/x?q#f"},
           {"/%2e%2e/p/x", "https://app.varno.example/p/x"},
           {"/.%2E/p/x", "https://app.varno.example/p/x"},
           {"/a/../../p/x", "https://app.varno.example/p/x"},
           {"/..", "https://app.varno.example/"},
           {"/..a/x", "https://app.varno.example/..a/x"},
       }) {
    auto joined = join(*base, c.reference);
    ASSERT_TRUE(joined) << c.reference;
    EXPECT_EQ(joined->href, c.href) << c.reference;
  }
  // Parsing alone applies the same rule as joining.
  EXPECT_EQ(parse("https://app.varno.example/../%2E%2E/p")->path, "/p");
}

TEST(Url, ComparesOriginsWithDefaultPorts) {
  const auto service = origin(*parse("https://app.varno.example/"));
  // Two absent origins would compare equal, so this one must exist before the comparisons below
  // mean anything.
  ASSERT_TRUE(service);
  // The port is filled in from the scheme, so a written 443 and a missing one give the same
  // origin; path, query and letter case play no part.
  EXPECT_EQ(origin(*parse("https://app.varno.example:443/x")), service);
  EXPECT_EQ(origin(*parse("HTTPS://APP.varno.example/y?q")), service);
  EXPECT_NE(origin(*parse("https://app.varno.example:8443/")), service);
  EXPECT_NE(origin(*parse("http://app.varno.example/")), service);
  EXPECT_NE(origin(*parse("https://other.example/")), service);
  // Schemes without a default port in the table have no origin at all, rather than an empty one.
  EXPECT_FALSE(origin(*parse("mailto:a@b.example")));
  EXPECT_FALSE(origin(*parse("file:///etc/passwd")));
}

TEST(Url, ABlobURLHasTheOriginOfTheURLItNames) {
  const auto service = origin(*parse("https://app.varno.example/"));
  struct Case {
    const char* url;
    std::optional<Origin> origin;
  };
  // The origin comes from the URL after "blob:", with its default port filled in, as 443 for
  // other.example. Only http and https count inside: ftp has an origin of its own but gives none
  // here, and a blob within a blob is not followed. "null/6f1c" and the empty text do not parse as
  // URLs.
  for (const auto& c : std::initializer_list<Case>{
           {"blob:https://app.varno.example/6f1c-0b2a", service},
           {"blob:https://app.varno.example:443/6f1c-0b2a", service},
           {"blob:http://127.0.0.1:8080/6f1c", Origin{"http", "127.0.0.1", 8080}},
           {"blob:https://other.example/6f1c", Origin{"https", "other.example", 443}},
           {"blob:null/6f1c", std::nullopt},
           {"blob:file:///tmp/6f1c", std::nullopt},
           {"blob:ftp://files.varno.example/6f1c", std::nullopt},
           {"blob:blob:https://app.varno.example/6f1c", std::nullopt},
           {"blob:", std::nullopt},
       }) {
    const auto u = parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(origin(*u), c.origin) << c.url;
  }
}

TEST(Url, AFileUrlEncodesWhatAPathSegmentCannotHold) {
  EXPECT_EQ(file_url("/home/ann/Downloads/report (1).pdf"), "file:///home/ann/Downloads/report%20(1).pdf");
  // The percent sign is encoded too, so a name that already holds one is not read as an escape.
  // The accented letter is two UTF-8 bytes, and each becomes its own escape.
  EXPECT_EQ(file_url("/tmp/50%#?\xC3\xA9.csv"), "file:///tmp/50%25%23%3F%C3%A9.csv");
}

}  // namespace
}  // namespace varno::url
