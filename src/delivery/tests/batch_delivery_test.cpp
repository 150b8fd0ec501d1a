/*
 * Checks how notifications become toasts, first through the grouping, text and link functions
 * alone, then through whole stream pieces run against a fake application. The fixture stands for
 * one signed-in stream: a window with the session cookie, settings for one account, a history in a
 * temporary folder and a fake clock set to one instant. A test either runs a piece to its end with
 * piece(), or starts it with the session reads held and answers them one at a time, which lets it
 * change the session between two toasts.
 */
#include "delivery/batch_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "common/testing/fake_program_views.h"
#include "common/testing/temp_folder.h"
#include "preferences/settings.h"
#include "preferences/testing/fake_wall_clock.h"
#include "shell/fakes/fake_application.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::delivery {
namespace {

using varno::testing::FakeWallClock;

const url::Url kEndpoint = *url::parse("https://app.varno.example/api/v1/notifications/desktop-stream");
constexpr std::int64_t kNow = 1'800'000'000;

// The title is "T" and the id, so an expected text that says T3 shows which notification it was
// made from.
Notification note(std::string id, std::optional<std::string> href = {}, std::optional<std::string> body = {}) {
  return {id, "T" + id, std::move(body), std::move(href)};
}

// Each toast of a batch: title, body and link.
struct Toast {
  std::string title;
  std::string body;
  std::optional<std::string> link;

  friend bool operator==(const Toast&, const Toast&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Toast& t) {
    return out << "{" << t.title << " | " << t.body << " | " << t.link.value_or("no link") << "}";
  }
};

// Runs the functions under test in the order a toast needs them: the batch is split into groups
// first, then text and link are both taken from the same group. The result keeps the order of the
// groups.
std::vector<Toast> toasts_of(std::vector<Notification> notifications, bool group_updates) {
  std::vector<Toast> toasts;
  for (const auto& group : form_toast_groups(std::move(notifications), group_updates)) {
    const ToastText text = toast_text(group);
    toasts.push_back({text.title, text.body, find_group_link(group, kEndpoint)});
  }
  return toasts;
}

TEST(ToastGroups, GroupingTextsAndLinks) {
  const std::string page = "https://app.varno.example/portal/notifications";
  struct Case {
    std::string name;
    std::vector<Notification> notifications;
    bool group_updates;
    std::vector<Toast> toasts;
  };
  // Notifications with the same href form one group, and each one without an href forms its own.
  // Two groups stay apart, while four become a single toast. Merging joins whole groups: hrefs /a,
  // /b, /c, /d, /a give {1,5}, {2}, {3}, {4}, so the last one is 4 and the text names T4 although
  // 5 arrived later. A shared href is kept as the link, different ones lead to the notifications
  // page, and none at all gives no link.
  const std::vector<Case> cases = {
      {"one with a body", {note("1", "/p/1", "B")}, true, {{"T1", "B", "https://app.varno.example/p/1"}}},
      {"one without a body", {note("1")}, true, {{"T1", "Open Varno to view this notification.", {}}}},
      {"an empty body stays empty", {note("1", {}, "")}, true, {{"T1", "", {}}}},
      {"three with one href",
       {note("1", "/p/x"), note("2", "/p/x"), note("3", "/p/x")},
       true,
       {{"3 new Varno updates", "Latest: T3. Open Varno to view your updates.", "https://app.varno.example/p/x"}}},
      {"four hrefs merge into one",
       {note("1", "/a"), note("2", "/b"), note("3", "/c"), note("4", "/d")},
       true,
       {{"4 new Varno updates", "Latest: T4. Open Varno to view your updates.", page}}},
      {"two with one href and one without",
       {note("1", "/a"), note("2"), note("3", "/a")},
       true,
       {{"2 new Varno updates", "Latest: T3. Open Varno to view your updates.", "https://app.varno.example/a"},
        {"T2", "Open Varno to view this notification.", {}}}},
      {"merged in group order, not arrival",
       {note("1", "/a"), note("2"), note("3", "/b"), note("4", "/a"), note("5")},
       true,
       {{"5 new Varno updates", "Latest: T5. Open Varno to view your updates.", page}}},
      {"merged with the last group's last one named",
       {note("1", "/a"), note("2", "/b"), note("3", "/c"), note("4", "/d"), note("5", "/a")},
       true,
       {{"5 new Varno updates", "Latest: T4. Open Varno to view your updates.", page}}},
      {"without hrefs four groups merge without a link",
       {note("1"), note("2"), note("3"), note("4")},
       true,
       {{"4 new Varno updates", "Latest: T4. Open Varno to view your updates.", {}}}},
      {"grouping off",
       {note("1", "/a"), note("2", "/a"), note("3", "/a")},
       false,
       {{"T1", "Open Varno to view this notification.", "https://app.varno.example/a"},
        {"T2", "Open Varno to view this notification.", "https://app.varno.example/a"},
        {"T3", "Open Varno to view this notification.", "https://app.varno.example/a"}}},
      {"grouping off, five never merge",
       {note("1"), note("2"), note("3"), note("4"), note("5")},
       false,
       {{"T1", "Open Varno to view this notification.", {}}, {"T2", "Open Varno to view this notification.", {}},
        {"T3", "Open Varno to view this notification.", {}}, {"T4", "Open Varno to view this notification.", {}},
        {"T5", "Open Varno to view this notification.", {}}}},
      {"the same id twice stays twice", {note("1", "/a"), note("1", "/a")}, true,
       {{"2 new Varno updates", "Latest: T1. Open Varno to view your updates.", "https://app.varno.example/a"}}},
      {"query and fragment kept", {note("1", "/p?x=1&y=%20#top")}, true,
       {{"T1", "Open Varno to view this notification.", "https://app.varno.example/p?x=1&y=%20#top"}}},
      {"dot segments resolved", {note("1", "/a/../p")}, true,
       {{"T1", "Open Varno to view this notification.", "https://app.varno.example/p"}}},
  };
  for (const auto& c : cases) {
    // All cases share one expectation, so the name is what tells them apart in a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toasts_of(c.notifications, c.group_updates), c.toasts);
  }
}

TEST(ToastGroups, ABatchOfTensOfThousandsOfLinksMergesInGroupOrder) {
  // 10,000 links, each three times, as the most a 4 MiB frame can hold of short notifications would give.
  constexpr int kLinks = 10'000;
  std::vector<Notification> notifications;
  // The repeats of a link lie a full round apart: link 0 comes with ids 0, 10000 and 20000.
  // Grouping therefore has to find a group again after 9,999 other links have passed.
  for (int i = 0; i < 3 * kLinks; ++i) {
    notifications.push_back(note(std::to_string(i), "/p/" + std::to_string(i % kLinks)));
  }
  const auto groups = form_toast_groups(std::move(notifications), true);
  // Has to stop the test on failure, because groups[0] is read below.
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), std::size_t{3 * kLinks});
  for (int link = 0; link < kLinks; ++link) {
    for (int n = 0; n < 3; ++n) {
      // Each link's three notifications stand together in order of arrival. For link 7, positions
      // 21, 22 and 23 hold ids 7, 10007 and 20007.
      ASSERT_EQ(groups[0][static_cast<std::size_t>(3 * link + n)].id, std::to_string(link + n * kLinks));
    }
  }
}

TEST(ToastGroups, LinksThatAreRefused) {
  // Refused are hrefs with a host of their own, even the program's, paths without a leading slash,
  // raw spaces, backslashes and control characters, among them U+0085 and U+009F in their two-byte
  // UTF-8 form. So is whatever lies under /api/ once dot segments are resolved. Percent-encoded
  // dots count as dots there: /%2e%2e/api/x becomes /api/x.
  for (const char* href : {"", "https://app.varno.example/p", "https://evil.example/p", "//evil.example/p",
                           "p/relative", "/a b", "/a\\b", "/a\tb", "/a\nb", "/a\x7F", "/a\xC2\x85", "/a\xC2\x9F",
                           "/api/v1/x", "/api/", "/x/../api/secret", "/../api/x", "/./../api/x", "/%2e%2e/api/x",
                           "/.%2E/api/x"}) {
    EXPECT_EQ(find_group_link({note("1", href)}, kEndpoint), std::nullopt) << href;
  }
  // Near misses that have to pass: the /api/ prefix is matched with its case and its closing
  // slash, so /API/x, /apis and /api are ordinary pages, and an encoded space is accepted where a
  // raw one is not.
  for (const char* href : {"/", "/API/x", "/apis", "/api", "/a%20b", "/p/7?tab=all"}) {
    EXPECT_NE(find_group_link({note("1", href)}, kEndpoint), std::nullopt) << href;
  }
  // A group of two different refused hrefs still leads to the notifications page.
  EXPECT_EQ(find_group_link({note("1", "//evil"), note("2", "/api/x")}, kEndpoint),
            "https://app.varno.example/portal/notifications");
  // No href at all gives no link. The notifications page above comes from two hrefs that differ,
  // not from their being refused.
  EXPECT_EQ(find_group_link({note("1")}, kEndpoint), std::nullopt);
}

// A stream piece against the fakes: the program's state, a main window holding the session, a history file.
class StreamPieces : public ::testing::Test {
 protected:
  StreamPieces() {
    app.state().manage(settings);
    app.state().manage<ProgramViews>(views);
    app.state().manage(std::make_shared<NotificationIcon>(NotificationIcon{"/data/notification-icon.png"}));
    app.state().manage(runtime);
    main = app.add_window({.label = "main"});
    // The window is made only in this constructor, so the delivery starts with a null one and gets
    // it here, before any piece can run.
    delivery.main_webview = main;
    sign_in("s1");
    // The same account name that set_preferences() writes to.
    settings->preferences.lock()->current_account = "ann";
  }
  ~StreamPieces() override {
    // A piece still waiting for a read ends at that read before the state it uses goes.
    main->fake_cookies().drop_held_reads();
    // The future is valid only when start_piece() ran and its outcome was not taken yet; waiting
    // on an invalid one is undefined. The wait has a limit, so a piece that never ends cannot hang
    // the run.
    if (started.valid()) started.wait_for(shell::testing::kHangGuard);
  }

  // A void function of its own because ASSERT_TRUE leaves with a plain return, which cannot be
  // used in the constructor that calls this.
  void sign_in(const std::string& session) {
    ASSERT_TRUE(main->cookies().set_cookie(
        {.name = "better-auth.session_token", .value = session, .domain = "app.varno.example"}));
  }
  // A cookie with a maximum age of 0 expires at once, so storing it removes the session cookie of
  // the same name and domain.
  void sign_out() {
    ASSERT_TRUE(main->cookies().set_cookie(
        {.name = "better-auth.session_token", .value = "", .max_age = 0, .domain = "app.varno.example"}));
  }

  // Replaces the account's preferences as a whole, so passing {} goes back to the defaults and
  // undoes an earlier pause or grouping choice.
  void set_preferences(preferences::Preferences preferences) {
    settings->preferences.lock()->accounts["ann"] = preferences;
  }

  Result<void> piece(std::string_view bytes) {
    return shell::testing::run_to_end(*runtime, deliver_stream_piece(delivery, bytes));
  }

  // Starts a piece whose session reads wait until answer_read(); its outcome comes in `started`.
  void start_piece(std::string bytes) {
    // Reads are held before the task is spawned; otherwise its first read could be answered before
    // the test looks.
    main->fake_cookies().hold_reads();
    started_bytes = std::move(bytes);
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    // Taken before the promise goes to the runtime, where the piece may finish at any moment.
    started = outcome->get_future();
    runtime->spawn(shell::testing::deliver(deliver_stream_piece(delivery, started_bytes), outcome));
  }
  // Waits for the piece's next session read; false when it never comes.
  bool read_asked() { return main->fake_cookies().wait_for_held_reads(1, shell::testing::kHangGuard); }
  // Answers that read with the session as it is now.
  void answer_read() { main->fake_cookies().answer_held_reads(); }

  std::vector<std::pair<std::string, std::string>> shown() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& toast : app.fake_notifier().shown()) out.emplace_back(toast.title, toast.body);
    return out;
  }

  // The history on disk, in delivered.json's form.
  std::string history_file() const {
    // Reads the folder again instead of asking the open history, so an entry that exists only in
    // memory is seen to be missing.
    return *serialize_delivered(StoredHistory::read(folder / "delivered.json").value());
  }
  // Both files as they are, to see that nothing was written.
  std::string stored_files() const {
    std::string files;
    for (const char* name : {"delivered.json", "delivered.journal"}) {
      // A missing file adds nothing while an existing one adds at least the separator, so an empty
      // result means that neither file was made.
      if (std::filesystem::exists(folder / name)) files += varno::testing::read_file(folder / name) + "\n--\n";
    }
    return files;
  }

  // Clicks a shown toast and gives what the main window navigated to.
  std::vector<std::string> click(std::uint32_t id) {
    // Calls left from earlier would end the wait below at once.
    views->clear();
    // The window's log keeps growing, so its length now marks where the entries of this click
    // begin.
    const std::size_t before = main->log().size();
    EXPECT_TRUE(app.fake_notifier().user_clicks(id));
    const auto deadline = std::chrono::steady_clock::now() + shell::testing::kHangGuard;
    // The click may be handled on another thread. A call on the views is taken as the sign that it
    // was, and the log is read only after that or after the time limit.
    while (views->calls().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::string> out;
    const auto log = main->log();
    // "navigate " is nine characters long; what follows is the address.
    for (std::size_t i = before; i < log.size(); ++i)
      if (log[i].starts_with("navigate ")) out.push_back(log[i].substr(9));
    return out;
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlasts the history
  // whose files it holds.
  varno::testing::TempFolder folder;
  std::shared_ptr<preferences::Settings> settings = std::make_shared<preferences::Settings>(
      "/data/preferences.json", preferences::AccountsMap{}, preferences::MachinePolicies{});
  std::shared_ptr<varno::testing::FakeProgramViews> views = std::make_shared<varno::testing::FakeProgramViews>();
  std::shared_ptr<shell::Runtime> runtime = std::make_shared<shell::Runtime>(1, 1);
  shell::fakes::FakeApplication app;
  std::shared_ptr<shell::fakes::FakeWindow> main;
  StoredHistory history = std::move(StoredHistory::open(folder / "delivered.json")).value();
  FakeWallClock clock{kNow};
  std::string started_bytes;  // the piece is read when its task first runs
  std::future<Result<void>> started;
  // The cookie is the one the constructor signs in with. A piece ends with an error when the
  // window's session differs from it, so a test that changes one on purpose has to mind the other.
  StreamDelivery delivery{.app = app,
                          .main_webview = nullptr,
                          .stream_endpoint = kEndpoint,
                          .cookie = "better-auth.session_token=s1",
                          .history = history,
                          .clock = clock};
};

TEST_F(StreamPieces, ShowsNewNotificationsRecordsThemAndTakesAudienceAndCount) {
  ASSERT_TRUE(piece(R"(data: {"audience":"team","unreadCount":4,"notifications":)"
                    R"([{"id":"1","title":"Hi","body":"There","href":"/p/1"}]})"
                    "\n\n"));
  EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"Hi", "There"}}));
  EXPECT_EQ(settings->current_audience.get(), "team");
  EXPECT_EQ(settings->unread_count.get(), 4u);
  EXPECT_EQ(views->calls(), std::vector<std::string>{"refresh_tray"});
  // A history key is the audience and the id joined by a colon, and its value is the clock's time.
  EXPECT_EQ(history_file(), R"({"ids":{"team:1":1800000000}})");
  EXPECT_EQ(click(1), std::vector<std::string>{"https://app.varno.example/p/1"}) << "the toast carries its target";

  // The same batch again: no toast and no write, only the audience and the count.
  const std::string stored = stored_files();
  views->clear();
  // Body and href are gone this time, yet it is still a repeat: audience and id alone decide.
  ASSERT_TRUE(piece(R"(data: {"audience":"team","unreadCount":4,"notifications":[{"id":"1","title":"Hi"}]})"
                    "\n\n"));
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(stored_files(), stored);
  EXPECT_TRUE(views->calls().empty()) << "the same count twice does not refresh the tray";

  // A number to none refreshes it.
  ASSERT_TRUE(piece("data: {\"audience\":\"team\",\"notifications\":[]}\n\n"));
  EXPECT_EQ(settings->unread_count.get(), std::nullopt);
  EXPECT_EQ(views->calls(), std::vector<std::string>{"refresh_tray"});
}

TEST_F(StreamPieces, AKeyOfAnEarlierBatchOfThePieceIsDropped) {
  // The array form of a batch: audience, unread count, then id, title, body and optional href of
  // each notification. The second batch loses t:1, which the first one has just recorded, while
  // u:1 is shown because another audience makes another key.
  ASSERT_TRUE(piece("data: [\"t\",null,[[\"1\",\"A\",null]]]\n\n"
                    "data: [\"t\",null,[[\"1\",\"A again\",null],[\"2\",\"B\",null]]]\n\n"
                    "data: [\"u\",null,[[\"1\",\"C\",null]]]\n\n"));
  EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                         {"A", std::string(kNoBody)}, {"B", std::string(kNoBody)}, {"C", std::string(kNoBody)}}));
  EXPECT_EQ(history_file(), R"({"ids":{"t:1":1800000000,"t:2":1800000000,"u:1":1800000000}})");
  EXPECT_EQ(settings->current_audience.get(), "u");
}

TEST_F(StreamPieces, PausedAlertsAreRecordedAndNeverShown) {
  // Sixty seconds ahead of the fake clock, so the pause is still on when the piece arrives.
  set_preferences({.mutedUntil = kNow + 60});
  ASSERT_TRUE(piece("data: [\"t\",2,[[\"1\",\"A\",null],[\"2\",\"B\",null]]]\n\n"));
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(history_file(), R"({"ids":{"t:1":1800000000,"t:2":1800000000}})");
  // With the pause lifted, only the record made during it can keep the two toasts away.
  set_preferences({});
  ASSERT_TRUE(piece("data: [\"t\",2,[[\"1\",\"A\",null],[\"2\",\"B\",null]]]\n\n"));
  EXPECT_TRUE(shown().empty()) << "not after the pause either";
}

TEST_F(StreamPieces, GroupingOffShowsEachAndWritesAfterEachGroup) {
  set_preferences({.groupUpdates = false});
  ASSERT_TRUE(piece(R"(data: ["t",null,[["1","A",null,"/x"],["2","B",null,"/x"],["3","C",null,"/x"]]])" "\n\n"));
  EXPECT_EQ(shown().size(), 3u);
  set_preferences({});
  // New ids, because 1 to 3 are recorded by now and would be dropped before any grouping.
  ASSERT_TRUE(piece(R"(data: ["t",null,[["4","A",null,"/x"],["5","B",null,"/x"],["6","C",null,"/x"]]])" "\n\n"));
  // Three single toasts from before and one for the whole second piece.
  ASSERT_EQ(shown().size(), 4u);
  EXPECT_EQ(shown().back().first, "3 new Varno updates");
}

TEST_F(StreamPieces, AFailedToastEndsThePieceAndLeavesItsGroupUnrecorded) {
  set_preferences({.groupUpdates = false});
  ASSERT_TRUE(piece("data: [\"t\",null,[[\"1\",\"A\",null]]]\n\n"));
  // Switched on only after t:1 was shown, so the history has one entry to compare against.
  app.fake_notifier().fail_shows();
  EXPECT_EQ(piece("data: [\"t\",null,[[\"2\",\"B\",null],[\"3\",\"C\",null]]]\n\n"
                  "data: [\"u\",null,[[\"4\",\"D\",null]]]\n\n")
                .error(),
            "The desktop could not display a notification");
  // The toast for t:2 failed, and t:3 and u:4 were not reached. None of them is recorded, so they
  // still count as new if they come again.
  EXPECT_EQ(history_file(), R"({"ids":{"t:1":1800000000}})");
  EXPECT_EQ(settings->current_audience.get(), "t") << "the later batch was dropped";
}

TEST_F(StreamPieces, AChangedOrUnreadableSessionEndsThePiece) {
  // The window now holds s2 while the delivery still carries the cookie of s1.
  sign_in("s2");
  EXPECT_EQ(piece("data: [\"t\",7,[[\"1\",\"A\",null]]]\n\n").error(), "Session changed \u2014 reconnecting");
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(settings->unread_count.get(), std::nullopt) << "the batch was not taken";

  // Brings the two in line again, so that the failing read is the one thing left to stop the
  // piece.
  delivery.cookie = "better-auth.session_token=s2";
  main->fake_cookies().fail_reads_with("gone");
  EXPECT_EQ(piece("data: [\"t\",7,[[\"1\",\"A\",null]]]\n\n").error(), "Cannot read Varno session");
  EXPECT_EQ(stored_files(), "") << "nothing recorded, nothing written";
}

TEST_F(StreamPieces, AFailedHistoryWriteEndsThePieceAfterTheToast) {
  // A directory at the journal's path keeps a file from being opened there.
  std::filesystem::create_directory(folder / "delivered.journal");  // no journal can be made
  EXPECT_EQ(piece("data: [\"t\",null,[[\"1\",\"A\",null]]]\n\n").error(), "Cannot save notification delivery history");
  EXPECT_EQ(shown().size(), 1u);
  // The entry stays in memory although it could not be written, because the toast has been shown
  // already.
  EXPECT_TRUE(history.contains("t:1"));
}

TEST_F(StreamPieces, FrameFailuresComeBeforeAnyBatchOfThePiece) {
  // The first frame alone would show a toast and set the audience. The broken second one has to
  // prevent both.
  EXPECT_EQ(piece("data: [\"t\",1,[[\"1\",\"A\",null]]]\n\ndata: nope\n\n").error(), "Invalid notification payload");
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(settings->current_audience.get(), std::nullopt);
}

TEST_F(StreamPieces, EachGroupIsShownOnAReadOfTheSessionMadeAfterTheGroupBeforeIt) {
  set_preferences({.groupUpdates = false});
  start_piece("data: [\"t\",3,[[\"1\",\"A\",null],[\"2\",\"B\",null],[\"3\",\"C\",null]]]\n\n");
  ASSERT_TRUE(read_asked());
  // The count is still unset while the read is held, which shows that a batch is taken only after
  // its session was confirmed.
  EXPECT_EQ(settings->unread_count.get(), std::nullopt) << "the batch waits for its read";
  answer_read();
  // The first group takes the batch's read; each later one reads again once the one before is shown.
  for (std::size_t shown_before = 1; shown_before <= 2; ++shown_before) {
    // A held read here means the piece has gone on to its next group, so the number of toasts is
    // settled when it is compared. Three groups make three reads: one before the loop and two in
    // it.
    ASSERT_TRUE(read_asked());
    EXPECT_EQ(shown().size(), shown_before);
    answer_read();
  }
  EXPECT_TRUE(shell::testing::wait_guarded(started));
  EXPECT_EQ(shown().size(), 3u);
  EXPECT_EQ(history_file(), R"({"ids":{"t:1":1800000000,"t:2":1800000000,"t:3":1800000000}})");
}

TEST_F(StreamPieces, ASessionChangedOrEndedAfterAGroupIsShownStopsTheRestOfTheBatch) {
  set_preferences({.groupUpdates = false});
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {{"another session", [&] { sign_in("s2"); }}, {"signed out", [&] { sign_out(); }}};
  std::string recorded;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    // The case before left the window with another session or with none.
    sign_in("s1");
    // Each case has an audience of its own. With a shared one, the second case would find its ids
    // recorded already and show nothing.
    const std::string audience = "t" + std::to_string(n);
    start_piece("data: [\"" + audience + "\",null,[[\"1\",\"A\",null],[\"2\",\"B\",null]]]\n\n");
    ASSERT_TRUE(read_asked());
    answer_read();
    ASSERT_TRUE(read_asked());
    // The second group's read is waiting at this point. Held reads are answered with the session
    // as it is then, so the change made now is what that read sees.
    cases[n].change();
    answer_read();
    EXPECT_EQ(shell::testing::wait_guarded(started).error(), "Session changed \u2014 reconnecting");
    // The notifier keeps the toasts of earlier cases, and each case adds one.
    EXPECT_EQ(shown().size(), n + 1) << "the second group is not shown";
    // Grows by one entry a case: "t0:1" after the first, then "t0:1" and "t1:1" joined by a comma.
    recorded += (recorded.empty() ? "" : ",") + ("\"" + audience + ":1\":1800000000");
    EXPECT_EQ(history_file(), "{\"ids\":{" + recorded + "}}") << "the first group stays recorded";
  }
}

TEST_F(StreamPieces, ASessionEndedAfterABatchStopsTheNextBatchOfThePiece) {
  start_piece("data: [\"t\",1,[[\"1\",\"A\",null]]]\n\ndata: [\"u\",2,[[\"2\",\"B\",null]]]\n\n");
  ASSERT_TRUE(read_asked());
  answer_read();
  // Each batch holds a single notification, so this second read belongs to the second batch.
  ASSERT_TRUE(read_asked());
  EXPECT_EQ(shown().size(), 1u);
  sign_out();
  answer_read();
  EXPECT_EQ(shell::testing::wait_guarded(started).error(), "Session changed \u2014 reconnecting");
  EXPECT_EQ(shown().size(), 1u);
  // Audience and count are still those of the first batch, so a refused batch changes neither.
  EXPECT_EQ(settings->current_audience.get(), "t") << "the second batch was not taken";
  EXPECT_EQ(settings->unread_count.get(), 1u);
}

}  // namespace
}  // namespace varno::delivery
