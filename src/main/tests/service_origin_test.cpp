#include "main/service_origin.h"

#include <gtest/gtest.h>

namespace varno::app {
namespace {

constexpr const char* kInvalid = "Invalid VARNO_DESKTOP_URL";
constexpr const char* kWrongForm = "VARNO_DESKTOP_URL must be an HTTPS origin (debug builds also allow HTTP localhost)";

TEST(ServiceOrigin, ChecksTheOriginText) {
  struct Case {
    const char* text;
    bool debug;
    const char* error;  // null: passes
  };
  for (const auto& c : std::initializer_list<Case>{
           {"https://app.varno.example/", false, nullptr},
           {"https://app.varno.example", false, nullptr},
           {"https://app.varno.example:8443/", false, nullptr},
           {"http://app.varno.example/", false, kWrongForm},
           {"https://app.varno.example/app/", false, kWrongForm},
           {"https://ann@app.varno.example/", false, kWrongForm},
           {"https://ann:secret@app.varno.example/", false, kWrongForm},
           {"https://:@app.varno.example/", false, kWrongForm},
           {"https://app.varno.example/?", false, kWrongForm},
           {"https://app.varno.example/?a=1", false, kWrongForm},
           {"https://app.varno.example/#", false, kWrongForm},
           {"wss://app.varno.example/", false, kWrongForm},
           {"not a url", false, kInvalid},
           {"https://", false, kInvalid},
           {"http://127.0.0.1:8080/", false, kWrongForm},
           {"http://127.0.0.1:8080/", true, nullptr},
           {"http://localhost:3000", true, nullptr},
           {"http://[::1]:3000/", true, nullptr},
           {"http://app.varno.example/", true, kWrongForm},
           {"http://127.0.0.1:8080/sign-in", true, kWrongForm},
       }) {
    auto result = check_service_origin(c.text, c.debug);
    if (c.error) {
      EXPECT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(result) << c.text << ": " << result.error();
    }
  }
}

TEST(ServiceOrigin, KeepsAnExplicitPortInTheOrigin) {
  auto plain = check_service_origin("https://app.varno.example", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->url.href, "https://app.varno.example/");
  EXPECT_EQ(plain->origin, (url::Origin{"https", "app.varno.example", 443}));
  auto ported = check_service_origin("https://app.varno.example:8443/", false);
  ASSERT_TRUE(ported);
  EXPECT_EQ(ported->origin.port, 8443);
}

}  // namespace
}  // namespace varno::app
