// The shared fakes carry logic that every module's tests lean on; these keep it honest.

#include <gtest/gtest.h>

#include "shell/app_origin.h"
#include "shell/fakes/fake_application.h"

namespace varno::shell::fakes {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;

// Keeps the order in which the store returned the cookies, so the tests check that order too. It
// reads value() without asking ok(), so it is for reads that are expected to succeed.
std::vector<std::string> pairs(const Result<std::vector<Cookie>>& cookies) {
  std::vector<std::string> out;
  for (const Cookie& cookie : cookies.value()) out.push_back(cookie.name + "=" + cookie.value);
  return out;
}

TEST(FakeCookieStore, SendsWhatABrowserWouldSend) {
  FakeCookieStore store;
  // The leading dot and the capitals must make no difference: this cookie is expected for
  // varno.example and for the hosts below it.
  ASSERT_TRUE(store.set_cookie({.name = "root", .value = "1", .domain = ".Varno.Example"}).ok());
  ASSERT_TRUE(store.set_cookie({.name = "api", .value = "2", .domain = "varno.example", .path = "/api"}).ok());
  ASSERT_TRUE(store.set_cookie({.name = "secure", .value = "3", .domain = "varno.example", .secure = true}).ok());
  ASSERT_TRUE(store.set_cookie({.name = "other", .value = "4", .domain = "elsewhere.example"}).ok());
  ASSERT_TRUE(store.set_cookie({.name = "ip", .value = "5", .domain = "127.0.0.1"}).ok());

  // The cookie with the longer path comes first, although root was set before it.
  EXPECT_EQ(pairs(store.cookies_for("https://varno.example/api/v1/stream")),
            (std::vector<std::string>{"api=2", "root=1", "secure=3"}));
  // Only root is left: /apiary begins with /api but is not below it, and the secure cookie is not
  // sent over http.
  EXPECT_EQ(pairs(store.cookies_for("http://app.varno.example/apiary")), (std::vector<std::string>{"root=1"}));
  // The host ends in varno.example, but not after a dot, so it is another domain.
  EXPECT_EQ(pairs(store.cookies_for("https://notvarno.example/")), (std::vector<std::string>{}));
  // The port plays no part in the match.
  EXPECT_EQ(pairs(store.cookies_for("http://127.0.0.1:8080/x")), (std::vector<std::string>{"ip=5"}));
  // An IP address has no subdomains: it must match as a whole, though this host ends in
  // .127.0.0.1.
  EXPECT_EQ(pairs(store.cookies_for("http://1.127.0.0.1/")), (std::vector<std::string>{}));
}

TEST(FakeCookieStore, ReplacesByNameDomainAndPathAndDeletesWithExpiry) {
  FakeCookieStore store;
  ASSERT_TRUE(store.set_cookie({.name = "s", .value = "old", .domain = "varno.example", .path = "/"}).ok());
  ASSERT_TRUE(store.set_cookie({.name = "s", .value = "deep", .domain = "varno.example", .path = "/api"}).ok());
  // Replaces "old" and not "deep": a leading dot is ignored and a path left out counts as "/", so
  // this has the same name, domain and path as the first cookie.
  ASSERT_TRUE(store.set_cookie({.name = "s", .value = "new", .domain = ".varno.example"}).ok());
  EXPECT_EQ(pairs(store.cookies_for("https://varno.example/api")), (std::vector<std::string>{"s=deep", "s=new"}));

  // Each deletion reaches one cookie. A max_age of 0 without a path removes the one at "/", and an
  // expiry in the past removes the one at /api.
  ASSERT_TRUE(store.set_cookie({.name = "s", .value = "", .max_age = 0, .domain = "varno.example"}).ok());
  ASSERT_TRUE(
      store.set_cookie({.name = "s", .value = "", .expires = Clock::now() - hours(1), .domain = "varno.example",
                        .path = "/api"})
          .ok());
  EXPECT_EQ(pairs(store.cookies_for("https://varno.example/api")), (std::vector<std::string>{}));

  ASSERT_TRUE(store.set_cookie({.name = "kept", .value = "1", .max_age = 3600, .domain = "varno.example"}).ok());
  EXPECT_EQ(pairs(store.cookies_for("https://varno.example/")), (std::vector<std::string>{"kept=1"}));
  // Every call is recorded, deletions too: three cookies set, two removed and one kept make 6.
  EXPECT_EQ(store.set_calls().size(), 6u);
}

TEST(FakeCookieStore, RefusesACookieWithoutDomainAndFailsOnRequest) {
  FakeCookieStore store;
  EXPECT_FALSE(store.set_cookie({.name = "s", .value = "v"}).ok());
  // Reads and writes fail separately, each with its own text, until succeed() ends both.
  store.fail_reads_with("no store");
  EXPECT_EQ(store.cookies_for("https://varno.example/").error(), "no store");
  store.fail_writes_with("queue closed");
  EXPECT_EQ(store.set_cookie({.name = "s", .value = "v", .domain = "varno.example"}).error(), "queue closed");
  store.succeed();
  EXPECT_TRUE(store.cookies_for("https://varno.example/").ok());
  // Neither the refused cookie nor the one whose write failed was stored.
  EXPECT_TRUE(store.all().empty());
}

TEST(FakeApplication, WindowsAreUniqueByLabelAndForgottenWhenDestroyed) {
  FakeApplication app;
  auto built = app.build_window({.label = "settings", .content = AppPage{"settings.html"}});
  ASSERT_TRUE(built.ok());
  // The label alone decides, even though this request asks for no content.
  EXPECT_EQ(app.build_window({.label = "settings"}).error(), "A window labelled settings already exists");
  EXPECT_EQ(*(*built)->url(), app_page_url("settings.html"));

  auto window = app.fake_window("settings");
  // From here the window is unknown to the application, while the pointer in built stays valid and
  // its calls return an error instead of crashing.
  EXPECT_TRUE(window->user_closes());  // no close handler: the window goes
  EXPECT_EQ(app.window("settings"), nullptr);
  EXPECT_EQ((*built)->show().error(), "The window settings no longer exists");
  // Destroying the window freed its label for another build.
  EXPECT_TRUE(app.build_window({.label = "settings"}).ok());
  // Counts the two windows that were built; the refused duplicate left no entry.
  EXPECT_EQ(app.builds().size(), 2u);

  app.fail_builds("no display");
  EXPECT_EQ(app.build_window({.label = "onboarding"}).error(), "no display");
}

TEST(FakeApplication, ExitEndsTheLoop) {
  FakeApplication app;
  int ran = 0;
  EXPECT_TRUE(app.post([&] { ++ran; }));
  app.exit(0);
  // After exit a task is turned away and never runs, which is why ran stays at 1. A call, which
  // would have to bring back a value, returns an error.
  EXPECT_FALSE(app.post([&] { ++ran; }));
  EXPECT_EQ(app.call([] { return 1; }).error(), kLoopGone);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(FakeWindow, CloseHandlerKeysAndZoomActLikeTheDesktopWindow) {
  FakeApplication app;
  // With zoom_keys the window zooms by itself on the keys that its key handler leaves alone.
  auto window = app.add_window({.label = "main", .zoom_keys = true});
  std::vector<double> zooms;
  ASSERT_TRUE(window->on_zoom_changed([&](double zoom) { zooms.push_back(zoom); }).ok());
  // Returning true claims the key. The handler takes Control with 0 alone, so Control with plus
  // goes on to the window's own zooming.
  ASSERT_TRUE(window->on_key_press([&](const KeyPress& key) {
    if (!(key.control && key.key == "0")) return false;
    (void)window->set_zoom(1.0);
    return true;
  }).ok());
  // Returning false refuses the close, so the window is hidden but lives on and keeps its label.
  ASSERT_TRUE(window->on_close_request([&] {
    (void)window->hide();
    return false;
  }).ok());

  // The handler declines, the window steps from 1.0 to 1.1, and the key counts as used.
  EXPECT_TRUE(window->user_presses({.key = "plus", .control = true}));
  // The handler sets 1.0 itself; as the zoom was 1.1, this is a change and is reported.
  EXPECT_TRUE(window->user_presses({.key = "0", .control = true}));
  EXPECT_TRUE(window->user_presses({.key = "0", .control = true}));  // already 1.0: no change event
  EXPECT_FALSE(window->user_presses({.key = "0"}));
  EXPECT_EQ(zooms, (std::vector<double>{1.1, 1.0}));

  ASSERT_TRUE(window->show().ok());
  EXPECT_FALSE(window->user_closes());
  EXPECT_FALSE(window->visible());
  EXPECT_EQ(app.window("main"), window);
  // The log holds the calls made by the program. Both set_zoom calls are there although the second
  // changed nothing, while the step to 1.1 made by the key is not.
  EXPECT_EQ(window->log(), (std::vector<std::string>{"set_zoom 1", "set_zoom 1", "show", "hide"}));
}

TEST(FakeWindow, NavigationAndNewWindowRulesDecide) {
  FakeApplication app;
  std::vector<std::string> asked_for_window;
  std::vector<Navigation> asked;
  // The rule has three outcomes: addresses under varno.example load in the window, other https
  // addresses go to the opener, and the rest are dropped.
  auto window = app.add_window({.label = "main",
                                .content = ExternalUrl{"https://varno.example/sign-in"},
                                .navigation_rule = [&](const Navigation& n) {
                                  asked.push_back(n);
                                  if (n.url.starts_with("https://varno.example/")) return NavigationAnswer::allow;
                                  return n.url.starts_with("https://") ? NavigationAnswer::hand_to_opener
                                                                       : NavigationAnswer::refuse;
                                },
                                .new_window_rule = [&](const std::string& url) {
                                  asked_for_window.push_back(url);
                                  return url.starts_with("https://");
                                }});
  // False means that the window itself did not go there, although the address was handed to the
  // opener.
  EXPECT_FALSE(window->user_navigates("https://elsewhere.example/"));
  EXPECT_EQ(*window->url(), "https://varno.example/sign-in");
  EXPECT_TRUE(window->user_navigates("https://varno.example/portal"));
  // The call succeeds even though the rule sends the address elsewhere: ok says that the request
  // was made, not that the window moved.
  ASSERT_TRUE(window->navigate("https://elsewhere.example/").ok());
  EXPECT_EQ(*window->url(), "https://varno.example/portal");
  // What the program asks for is the page's own navigation, not the user's doing.
  EXPECT_EQ(asked, (std::vector<Navigation>{{"https://elsewhere.example/", NavigationSource::user},
                                            {"https://varno.example/portal", NavigationSource::user},
                                            {"https://elsewhere.example/", NavigationSource::page}}));
  EXPECT_FALSE(window->user_navigates("ftp://elsewhere.example/"));
  // The rule is asked about both addresses, but only the one it answers with true reaches the
  // opener.
  window->page_requests_window("https://varno.example/new");
  window->page_requests_window("ftp://varno.example/new");
  EXPECT_EQ(asked_for_window, (std::vector<std::string>{"https://varno.example/new", "ftp://varno.example/new"}));
  // What the rules hand over reaches the application's opener; what they refuse does not.
  EXPECT_EQ(app.fake_opener().opened(), (std::vector<std::string>{"https://elsewhere.example/",
                                                                  "https://elsewhere.example/",
                                                                  "https://varno.example/new"}));

  // A failure is set for one operation and lasts until it is healed.
  window->fail(WindowOp::url, "Cannot read the address");
  EXPECT_EQ(window->url().error(), "Cannot read the address");
  window->heal(WindowOp::url);
  EXPECT_TRUE(window->url().ok());
}

// The tray tests count on these states: connection starts disabled, startup starts checked, and
// open has no check mark at all. The image is a single pixel of four bytes.
TrayAttributes small_tray() {
  return {.id = "varno",
          .image = {{1, 2, 3, 4}, 1, 1},
          .tooltip = "Varno — Connecting notifications",
          .menu = {{.id = "open", .text = "Open Varno"},
                   {.id = "connection", .text = "Connecting", .enabled = false},
                   {.id = "startup", .text = "Start at sign-in", .checked = true}}};
}

TEST(FakeTray, ClicksActLikeTheDesktopMenu) {
  FakeApplication app;
  auto built = app.build_tray(small_tray());
  ASSERT_TRUE(built.ok());
  auto tray = app.fake_tray("varno");
  ASSERT_EQ(tray, *built);
  EXPECT_EQ(app.tray("other"), nullptr);
  // An application has one tray icon, so a second build is refused.
  EXPECT_EQ(app.build_tray(small_tray()).error(), "The notification-area icon has been built already");

  std::vector<std::string> heard;
  auto startup = tray->item("startup");
  ASSERT_TRUE(tray->on_menu_event([&](const std::string& id) {
    // Reads the check mark while the event is being handled. The first click reports "off" for an
    // item that started checked, so the mark is flipped before the handler runs.
    heard.push_back(id == "startup" ? id + (*startup->checked() ? " on" : " off") : id);
  }).ok());
  // A disabled item ignores the click: the handler hears nothing and the result is false.
  EXPECT_FALSE(tray->user_clicks("connection"));
  EXPECT_TRUE(tray->user_clicks("startup"));
  EXPECT_TRUE(tray->user_clicks("open"));
  EXPECT_TRUE(tray->user_clicks("startup"));
  EXPECT_EQ(heard, (std::vector<std::string>{"startup off", "open", "startup on"}));

  ASSERT_TRUE(tray->item("connection")->set_enabled(true).ok());
  EXPECT_TRUE(tray->user_clicks("connection"));
  // An item without a check mark gives an error, not "unchecked".
  EXPECT_EQ(tray->item("open")->checked().error(), "The menu item open has no check mark");
  EXPECT_EQ(tray->item("missing"), nullptr);
}

TEST(FakeTray, KeepsWhatItShowsAndFailsOnRequest) {
  FakeApplication app;
  // build_tray returns the general tray type. The cast relies on the fake application having built
  // a FakeTray, whose user_ and fail methods are needed here.
  auto tray = std::static_pointer_cast<FakeTray>(*app.build_tray(small_tray()));
  ASSERT_TRUE(tray->item("connection")->set_text("Notifications connected").ok());
  ASSERT_TRUE(tray->set_tooltip("Varno · Notifications connected").ok());
  // One pixel needs four bytes and this has three. The next image is 2 by 1, so 2 * 1 * 4 = 8
  // bytes fit.
  EXPECT_EQ(tray->set_image({{1, 2, 3}, 1, 1}).error(), "The icon image's pixels do not match its width and height");
  ASSERT_TRUE(tray->set_image({{9, 9, 9, 9, 8, 8, 8, 8}, 2, 1}).ok());
  // Changing the text leaves the item disabled as it was.
  EXPECT_EQ(tray->entry("connection"),
            (TrayMenuEntry{.id = "connection", .text = "Notifications connected", .enabled = false}));
  EXPECT_EQ(tray->tooltip(), "Varno · Notifications connected");
  EXPECT_EQ(tray->image(), (RgbaImage{{9, 9, 9, 9, 8, 8, 8, 8}, 2, 1}));

  // Only reading the mark fails. Setting it still works and takes effect, as the read after heal
  // shows.
  tray->fail(TrayOp::checked, "The menu is gone");
  EXPECT_EQ(tray->item("startup")->checked().error(), "The menu is gone");
  EXPECT_TRUE(tray->item("startup")->set_checked(false).ok());
  tray->heal(TrayOp::checked);
  EXPECT_EQ(*tray->item("startup")->checked(), false);

  std::vector<TrayIconEvent> events;
  ASSERT_TRUE(tray->on_icon_event([&](const TrayIconEvent& event) { events.push_back(event); }).ok());
  tray->user_clicks_icon({.button = MouseButton::left, .state = ButtonState::down});
  tray->user_clicks_icon();
  // A click without arguments sends a default TrayIconEvent.
  EXPECT_EQ(events, (std::vector<TrayIconEvent>{{MouseButton::left, ButtonState::down}, {}}));
}

TEST(FakeApplication, TrayBuildsCheckTheirAttributesAndCanFail) {
  FakeApplication app;
  TrayAttributes twice = small_tray();
  twice.menu.push_back({.id = "open", .text = "Open again"});
  // The attributes are refused before any failure has been scripted, because an id must name one
  // item only.
  EXPECT_EQ(app.build_tray(twice).error(), "The menu has more than one item with the id open");
  app.fail_tray_builds("Could not connect to the session bus: no address");
  EXPECT_EQ(app.build_tray(small_tray()).error(), "Could not connect to the session bus: no address");
  // Neither failed build left a tray behind.
  EXPECT_EQ(app.tray("varno"), nullptr);
}

TEST(FakeNotifier, HoldsEachClickHandlerUntilClickedOrClosed) {
  FakeApplication app;
  FakeNotifier& notifier = app.fake_notifier();
  // Counts the handlers that are alive: each one holds a copy of the token, so the use count is 1
  // plus their number.
  auto token = std::make_shared<int>(0);
  int clicks = 0;
  auto handler = [&]() -> NotificationClickHandler { return [&clicks, token] { ++clicks; }; };
  ASSERT_TRUE(notifier.show("First", "one", "/data/notification-icon.png", handler()).ok());
  ASSERT_TRUE(notifier.show("Second", "two", "/data/notification-icon.png", handler()).ok());
  // The token itself and the two handlers that the notifier holds.
  EXPECT_EQ(token.use_count(), 3);

  // Notifications are numbered from 1 in the order shown. A click runs the handler once and lets
  // it go, so a second click finds none.
  EXPECT_TRUE(notifier.user_clicks(1));
  EXPECT_FALSE(notifier.user_clicks(1));
  // Closing lets the handler go without running it.
  notifier.close(2);
  EXPECT_FALSE(notifier.user_clicks(2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(token.use_count(), 1);

  notifier.fail_shows();
  EXPECT_EQ(notifier.show("Third", "three", "/icon.png", handler()).error(), "The desktop could not display a notification");
  // A notification that could not be shown must not keep its handler.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(notifier.held_handlers(), 0u);
  // The record outlives the click and the close, and leaves out the one that failed.
  EXPECT_EQ(notifier.shown(),
            (std::vector<ShownNotification>{{1, "First", "one", "/data/notification-icon.png"},
                                            {2, "Second", "two", "/data/notification-icon.png"}}));
}

}  // namespace
}  // namespace varno::shell::fakes
