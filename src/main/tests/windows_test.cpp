#include "main/windows.h"

#include <gtest/gtest.h>

#include "main/service_origin.h"
#include "onboarding/onboarding.h"
#include "shell/fakes/fake_application.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::app {
namespace {

using shell::fakes::FakeApplication;
using shell::fakes::FakeWindow;

const url::Origin kService{"https", "app.varno.example", 443};

TEST(IsAppOrigin, AcceptsOnlyTheAddressesOfTheEmbeddedPages) {
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"varno://varno.localhost/settings.html", true},
           {"varno://anything/else", true},
           {"https://varno.localhost/index.html", true},
           {"http://varno.localhost:8080/", true},
           {"https://varno.localhost.evil.example/", false},
           {"https://app.varno.example/", false},
           {"file:///etc/passwd", false},
           {"", false},
           {"settings.html", false},
       }) {
    EXPECT_EQ(is_app_origin(c.url), c.accepted) << c.url;
  }
}

TEST(MainWindowRules, KeepTheServiceOriginAndHandOverWebAndMailLinks) {
  using enum shell::NavigationAnswer;
  struct Case {
    const char* url;
    shell::NavigationAnswer answer;  // unless it may be a frame's load, which is refused when not allowed
  };
  for (const auto& c : std::initializer_list<Case>{
           {"https://app.varno.example/portal", allow},
           {"https://app.varno.example:443/x", allow},
           {"blob:https://app.varno.example/6f1c-0b2a", allow},
           {"blob:https://elsewhere.example/6f1c-0b2a", refuse},
           {"blob:null/6f1c-0b2a", refuse},
           {"https://app.varno.example:8443/x", hand_to_opener},
           {"http://app.varno.example/", hand_to_opener},
           {"https://elsewhere.example/", hand_to_opener},
           {"mailto:ann@varno.example", hand_to_opener},
           {"ftp://files.varno.example/a", refuse},
           {"file:///etc/passwd", refuse},
           {"javascript:alert(1)", refuse},
           {"not a url", refuse},
       }) {
    using enum shell::NavigationSource;
    for (const auto source : {user, page, unknown}) {
      const auto expected = c.answer == hand_to_opener && source == unknown ? refuse : c.answer;
      EXPECT_EQ(on_main_navigation(kService, {.url = c.url, .source = source}), expected)
          << c.url << " from source " << static_cast<int>(source);
    }
  }
}

TEST(MainWindowRules, NewWindowsGoToTheSystemEvenForTheService) {
  for (const auto* url : {"https://app.varno.example/portal", "http://elsewhere.example/", "mailto:ann@varno.example"})
    EXPECT_TRUE(on_main_new_window(url)) << url;
  for (const auto* url : {"ftp://files.varno.example/", "file:///etc/passwd", "javascript:alert(1)", ""})
    EXPECT_FALSE(on_main_new_window(url)) << url;
}

TEST(MainWindow, IsBuiltWithItsAttributesAndRules) {
  FakeApplication app;
  auto attributes = main_window_attributes(app, kService, "https://app.varno.example/sign-in");
  EXPECT_EQ(attributes.label, "main");
  EXPECT_EQ(attributes.title, "Varno");
  EXPECT_EQ(attributes.content, shell::WindowContent(shell::ExternalUrl{"https://app.varno.example/sign-in"}));
  EXPECT_EQ(attributes.inner_size, (shell::Size{1280, 850}));
  EXPECT_EQ(attributes.min_inner_size, (shell::Size{850, 600}));
  EXPECT_EQ(attributes.placement, shell::Placement::system_default);
  EXPECT_FALSE(attributes.visible);
  EXPECT_TRUE(attributes.dark_theme);
  EXPECT_EQ(attributes.background, (shell::Rgba{0x12, 0x12, 0x12, 0xFF}));
  EXPECT_TRUE(attributes.zoom_keys);
  EXPECT_TRUE(attributes.browser_keys);
  EXPECT_TRUE(attributes.recover_page);

  auto window = app.build_window(std::move(attributes));
  ASSERT_TRUE(window);
  auto fake = app.fake_window("main");
  EXPECT_FALSE(fake->user_navigates("https://elsewhere.example/"));
  fake->page_requests_window("https://app.varno.example/");
  EXPECT_EQ(app.fake_opener().opened(),
            (std::vector<std::string>{"https://elsewhere.example/", "https://app.varno.example/"}));
}

TEST(Windows, CloseHidesAndTheFrameIsDark) {
  FakeApplication app;
  auto window = app.add_window({.label = "main", .visible = true});
  hide_on_close(window);
  style_window_frame(*window);
  EXPECT_FALSE(window->user_closes());
  EXPECT_FALSE(window->destroyed());
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(window->frame());
  EXPECT_EQ(window->frame()->caption, (shell::Rgba{0x12, 0x12, 0x12, 0xFF}));
  EXPECT_EQ(window->frame()->caption_text, (shell::Rgba{0xF5, 0xF5, 0xF5, 0xFF}));
  EXPECT_EQ(window->frame()->border, (shell::Rgba{0x26, 0x26, 0x26, 0xFF}));
}

TEST(Windows, ASecondLaunchRevealsTheMainWindow) {
  FakeApplication app;
  on_second_instance(app, {"--tray"}, "/");  // nothing to reveal yet: no failure
  auto window = app.add_window({.label = "main"});
  window->user_minimizes();
  on_second_instance(app, {"--tray"}, "/home/ann");
  EXPECT_EQ(window->log(), (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->minimized());
  EXPECT_TRUE(window->focused());
}

TEST(Windows, TheRevealPrefersThePendingSetupWindow) {
  FakeApplication app;
  auto main = app.add_window({.label = "main"});
  show_primary_window(app);
  EXPECT_TRUE(main->visible()) << "no setup state yet";

  auto onboarding = std::make_shared<onboarding::Onboarding>("/nowhere", onboarding::CompletedSet{});
  app.state().manage(onboarding);
  onboarding->setup_pending.set(true);
  (void)main->hide();
  show_primary_window(app);
  EXPECT_TRUE(main->visible()) << "pending, but its window has gone";

  (void)main->hide();
  auto setup = app.add_window({.label = "onboarding"});
  setup->user_minimizes();
  show_primary_window(app);
  EXPECT_EQ(setup->log(), (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_FALSE(main->visible());

  onboarding->setup_pending.set(false);
  show_primary_window(app);
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(setup->log().size(), 3u);
}

TEST(MainWindow, AsksTheUserOnlyAboutTheServicePagesMicrophoneCameraAndScreen) {
  using shell::PermissionKind;
  FakeApplication app;
  ASSERT_TRUE(app.build_window(main_window_attributes(app, kService, "https://app.varno.example/sign-in")));
  auto main = app.fake_window("main");
  struct Case {
    PermissionKind kind;
    std::string page;
    std::optional<std::string> question;
  };
  const std::string own = "https://app.varno.example/calls/1";
  const Case cases[] = {
      {PermissionKind::microphone, own, "Allow Varno to use your microphone?"},
      {PermissionKind::camera, own, "Allow Varno to use your camera?"},
      {PermissionKind::microphone_and_camera, own, "Allow Varno to use your microphone and camera?"},
      {PermissionKind::screen, own, "Allow Varno to share your screen?"},
      {PermissionKind::other, own, std::nullopt},  // location, web notifications, ...
      {PermissionKind::microphone, "https://elsewhere.example/calls/1", std::nullopt},
      {PermissionKind::camera, "http://app.varno.example/calls/1", std::nullopt},
      {PermissionKind::screen, "https://app.varno.example:8443/", std::nullopt},
      {PermissionKind::microphone, "about:blank", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main->page_asks_permission({.kind = c.kind, .page_url = c.page}), c.question) << c.page;
}

TEST(Windows, TheSettingsWindowIsALocalWindowThatClosesForGood) {
  FakeApplication app;
  shell::Runtime runtime(1, 1);
  shell::testing::run_to_end(runtime, open_settings_window(app));
  ASSERT_EQ(app.builds().size(), 1u);
  const auto attributes = app.builds()[0];
  EXPECT_EQ(attributes.label, "settings");
  EXPECT_EQ(attributes.title, "Varno desktop settings");
  EXPECT_EQ(attributes.content, shell::WindowContent(shell::AppPage{"settings.html"}));
  EXPECT_EQ(attributes.inner_size, (shell::Size{760, 850}));
  EXPECT_EQ(attributes.min_inner_size, (shell::Size{560, 600}));
  EXPECT_EQ(attributes.placement, shell::Placement::centred);
  EXPECT_FALSE(attributes.visible);
  EXPECT_TRUE(attributes.dark_theme);
  EXPECT_EQ(attributes.background, (shell::Rgba{0x12, 0x12, 0x12, 0xFF}));
  EXPECT_TRUE(attributes.zoom_keys);
  EXPECT_FALSE(attributes.browser_keys);
  EXPECT_FALSE(attributes.recover_page);  // its page is the program's own
  EXPECT_FALSE(attributes.permission_rule);

  auto window = app.fake_window("settings");
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->frame());
  EXPECT_TRUE(window->user_navigates("varno://varno.localhost/settings.html"));
  EXPECT_FALSE(window->user_navigates("https://app.varno.example/"));
  window->page_requests_window("https://app.varno.example/");
  EXPECT_TRUE(app.fake_opener().opened().empty());
  window->user_zooms(2.0);
  EXPECT_EQ(window->log(), (std::vector<std::string>{"show"})) << "no text-size handler";

  EXPECT_TRUE(window->user_closes());
  shell::testing::run_to_end(runtime, open_settings_window(app));
  EXPECT_EQ(app.builds().size(), 2u) << "built anew after a close";
}

}  // namespace
}  // namespace varno::app
