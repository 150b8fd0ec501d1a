/*
 * Runs check_for_updates against a fake application and a fake self-updater, and compares what a
 * check leaves in the shared Updates object: message, pending update, progress and permit. A test
 * first scripts the fake, with offer() for the manifest's answer and serve() for the bytes, then
 * runs check() to its end and reads the state. Hooks given to during_download read the same state
 * in the middle of a download. The fixtures further down vary the manifest address, the policies
 * or the kind of installation, and there the check is refused before the self-updater is prepared.
 */
#include <gtest/gtest.h>

#include "updates/tests/updates_fixture.h"

namespace varno::updates {
namespace {

using namespace std::chrono_literals;
using shell::fakes::FakeSelfUpdater;
using testing::described;
using testing::UpdatesTest;

// The pending lock is held while the file is read, so the update cannot be swapped between finding
// its path and reading it. With nothing pending the text "(none)" makes a comparison fail readably
// instead of reading an empty optional.
std::string installer_of(const Updates& updates) {
  const auto pending = updates.pending.lock();
  return pending->has_value() ? varno::testing::read_file((*pending)->installer.path()) : "(none)";
}

// The pending update's file, the only installer file there is.
std::vector<std::filesystem::path> pending_file(const Updates& updates) {
  const auto pending = updates.pending.lock();
  // An empty list can be compared directly with installer_files() when nothing is pending.
  if (!pending->has_value()) return {};
  return {(*pending)->installer.path()};
}

TEST_F(UpdatesTest, DownloadsANewerVersionAndKeepsItPending) {
  const auto update = described("0.4.3");
  updater->offer(update);
  // The announced length matches the pieces: "install" has 7 bytes and "er" has 2, which makes 9.
  updater->serve(update.url, {.pieces = {"install", "er"}, .content_length = 9, .failure = std::nullopt});
  ASSERT_TRUE(check());
  EXPECT_EQ(message(), "Varno 0.4.3 is ready. Save your work before installing.");
  EXPECT_EQ(installer_of(*updates), "installer");
  // The lock guard is a temporary, so it is released at the end of this statement and not held
  // during the checks below.
  EXPECT_EQ(updates->pending.lock()->value().update, update);
  EXPECT_TRUE(update_ready(app));
  EXPECT_FALSE(updates->progress.get());
  // The whole list is compared: two pieces arrived, yet the tray was refreshed once, so progress
  // alone does not refresh it.
  EXPECT_EQ(views->calls(), (std::vector<std::string>{"refresh_tray"}));

  // The self-updater was prepared with the one address, the built-in key and the check's time-out.
  ASSERT_EQ(updater->prepared().size(), 1u);
  EXPECT_EQ(updater->prepared()[0].manifest_url, testing::kManifest);
  EXPECT_EQ(updater->prepared()[0].public_key, testing::kReleaseKey);
  EXPECT_EQ(updater->prepared()[0].timeout, 60s);
  ASSERT_EQ(updater->downloads().size(), 1u);
  EXPECT_EQ(updater->downloads()[0].timeout, 180s);
  EXPECT_TRUE(updates->check_lock.try_acquire()) << "the permit is given back";
}

TEST_F(UpdatesTest, ShowsEachStepWhileItRuns) {
  const auto update = described("0.4.3");
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"a"}, .content_length = std::nullopt, .failure = std::nullopt});
  std::vector<std::string> seen;
  // The hook runs once for each piece received. One piece is served, so exactly one message is
  // expected.
  updater->during_download([&] { seen.push_back(message()); });
  ASSERT_TRUE(check());
  EXPECT_EQ(seen, (std::vector<std::string>{"Downloading Varno 0.4.3…"}));
}

TEST_F(UpdatesTest, ProgressFollowsTheBytesReceived) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::optional<std::uint64_t> length;
    // The percentage seen after each piece, with nullopt where the total is unknown.
    std::vector<std::optional<std::uint8_t>> seen;
  };
  const std::string chunk(300, 'x');
  // Each value counts the piece just received: 300 of 1,000 bytes is 30, and the last 100 bytes
  // bring it to 100. A length of zero counts as unknown, as there is nothing to divide by. In the
  // last row 600 of 400 bytes would be 150, which is held at 100.
  const Case cases[] = {
      {"1,000 bytes in pieces of 300", {chunk, chunk, chunk, std::string(100, 'x')}, 1000, {30, 60, 90, 100}},
      {"no Content-Length", {chunk, chunk}, std::nullopt, {std::nullopt, std::nullopt}},
      {"a Content-Length of zero", {chunk}, 0, {std::nullopt}},
      {"more bytes than announced", {chunk, chunk}, 400, {75, 100}},
  };
  for (const auto& c : cases) {
    // Every row offers 0.4.3. Were the last row's update still pending, the check would skip the
    // download, the hook would not run and `seen` would stay empty.
    updates->pending.set(std::nullopt);
    const auto update = described("0.4.3");
    updater->offer(update);
    updater->serve(update.url, {.pieces = c.pieces, .content_length = c.length, .failure = std::nullopt});
    std::vector<std::optional<std::uint8_t>> seen;
    updater->during_download([&] { seen.push_back(updates->progress.get()); });
    ASSERT_TRUE(check()) << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
    EXPECT_FALSE(updates->progress.get()) << c.what << ": none after the end";
  }
}

TEST_F(UpdatesTest, NothingToUpdateClearsAPendingUpdate) {
  download("0.4.3");
  // Replaces the offer that download() left in the fake; the next check then finds no newer
  // version.
  updater->offer(std::nullopt);
  ASSERT_TRUE(check());
  EXPECT_EQ(message(), "Varno is up to date");
  EXPECT_FALSE(update_ready(app));
  EXPECT_TRUE(updater->installer_files().empty()) << "its file goes with it";
}

TEST_F(UpdatesTest, TheVersionAlreadyPendingIsNotDownloadedAgain) {
  download("0.4.3", "first download");
  // Overwrites the text of the first check, so that the expectation below proves the second check
  // wrote its message again.
  updates->message.set("something else");
  // The fake still offers 0.4.3, the version that is already pending.
  ASSERT_TRUE(check());
  EXPECT_EQ(message(), "Varno 0.4.3 is ready. Save your work before installing.");
  EXPECT_EQ(updater->downloads().size(), 1u);
  EXPECT_EQ(installer_of(*updates), "first download");
}

TEST_F(UpdatesTest, ALaterVersionReplacesThePendingOne) {
  download("0.4.3", "first");
  download("0.4.4", "second");
  EXPECT_EQ(updates->pending.lock()->value().update.version, "0.4.4");
  EXPECT_EQ(installer_of(*updates), "second");
  EXPECT_EQ(updater->installer_files(), pending_file(*updates)) << "the first one's file is gone";
}

// Every failure becomes the message and leaves the pending update where it was.
TEST_F(UpdatesTest, FailuresKeepThePendingUpdate) {
  struct Case {
    const char* what;
    std::function<void(FakeSelfUpdater&)> arrange;
    std::string expected;
  };
  // The causes are treated differently. "Connection refused" is replaced by a general text, while
  // the error from preparing the self-updater is passed on word for word. The rows that get as far
  // as a download offer 0.5.0, because the pending 0.4.3 would not be downloaded again.
  const Case cases[] = {
      {"the manifest cannot be read", [](FakeSelfUpdater& u) { u.fail_check("Connection refused"); },
       "Could not check for updates. Try again later."},
      {"the self-updater cannot be prepared", [](FakeSelfUpdater& u) { u.fail_prepare("The public key is not base64"); },
       "The public key is not base64"},
      {"an http download address",
       [](FakeSelfUpdater& u) { u.offer(described("0.5.0", "http://app.varno.example/varno-0.5.0")); },
       "Update download must use HTTPS"},
      {"a download that is not there", [](FakeSelfUpdater& u) { u.offer(described("0.5.0")); },
       "Update could not be downloaded or its signature could not be verified"},
      {"a signature that does not verify",
       [](FakeSelfUpdater& u) {
         const auto update = described("0.5.0");
         u.offer(update);
         // All five announced bytes arrive, so the signature is the only thing wrong with this
         // download.
         u.serve(update.url, {.pieces = {"bytes"}, .content_length = 5, .failure = "The signature does not match"});
       },
       "Update could not be downloaded or its signature could not be verified"},
  };
  download("0.4.3", "older");
  for (const auto& c : cases) {
    // A new self-updater and application for each row keep one row's failure out of the next. The
    // Updates object is shared by all rows, so the 0.4.3 placed above must survive each of them.
    auto failing = std::make_shared<FakeSelfUpdater>();
    c.arrange(*failing);
    shell::fakes::FakeApplication other;
    other.state().manage(settings);
    other.state().manage(updates);
    // The type is named so that the fake is registered as the interface; left to deduction it
    // would be stored as FakeSelfUpdater.
    other.state().manage<shell::SelfUpdater>(failing);
    other.state().manage<ProgramViews>(views);
    // Forgets the refreshes of earlier checks, so the single refresh expected below belongs to
    // this row.
    views->clear();
    auto outcome = shell::testing::run_to_end(runtime, check_for_updates(other));
    EXPECT_EQ(outcome.error(), c.expected) << c.what;
    EXPECT_EQ(message(), c.expected) << c.what;
    EXPECT_EQ(installer_of(*updates), "older") << c.what;
    EXPECT_FALSE(updates->progress.get()) << c.what;
    EXPECT_EQ(views->calls(), (std::vector<std::string>{"refresh_tray"})) << c.what;
    EXPECT_TRUE(updates->check_lock.try_acquire()) << c.what << ": the permit is given back";
  }
}

TEST(UpdateAddress, MustBeAPlainHttpsAddress) {
  // The first row is not an address at all. The others are well formed but use http, carry a user
  // name, or carry a password with an empty user name, so looking at the user name alone would let
  // the last one through.
  const std::pair<const char*, const char*> cases[] = {
      {"not an address", "Invalid update address"},
      {"http://app.varno.example/desktop/updates/latest.json", "Updates require a trusted HTTPS address"},
      {"https://ada@app.varno.example/desktop/updates/latest.json", "Updates require a trusted HTTPS address"},
      {"https://:secret@app.varno.example/desktop/updates/latest.json", "Updates require a trusted HTTPS address"},
  };
  for (const auto& [address, expected] : cases) {
    // The address goes in through the constructor, so each row builds its own fixture by hand
    // instead of using TEST_F. TestBody is pure virtual in GoogleTest and must be overridden
    // before the class can be instantiated.
    struct Fixture : testing::UpdatesTest {
      explicit Fixture(std::string manifest) : UpdatesTest({}, std::move(manifest)) {}
      void TestBody() override {}
    } fixture(address);
    EXPECT_EQ(fixture.check().error(), expected) << address;
    EXPECT_EQ(fixture.updates->message.get(), expected) << address;
    EXPECT_TRUE(fixture.updater->prepared().empty()) << address;
  }
}

TEST_F(UpdatesTest, ASecondCheckIsRefusedWhileOneRuns) {
  const auto update = described("0.4.3");
  updater->offer(update);
  updater->serve(update.url, {.pieces = {"installer"}, .content_length = std::nullopt, .failure = std::nullopt});
  // The hook runs while `runtime` is still busy with the first check, so the second check needs a
  // runtime of its own to reach its end.
  shell::Runtime other{1, 1};
  std::optional<Result<void>> second;
  std::string message_after_refusal;
  updater->during_download([&] {
    second = shell::testing::run_to_end(other, check_for_updates(app));
    // Read inside the hook, before the first check goes on and replaces the message, to show that
    // the refusal left it alone.
    message_after_refusal = message();
  });
  ASSERT_TRUE(check());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), "An update check is already running");
  EXPECT_EQ(message_after_refusal, "Downloading Varno 0.4.3…");
  EXPECT_EQ(message(), "Varno 0.4.3 is ready. Save your work before installing.");
  // The refused check never reached the self-updater.
  EXPECT_EQ(updater->checks(), 1);
}

struct ManagedUpdatesTest : testing::UpdatesTest {
  ManagedUpdatesTest() : UpdatesTest({.start_at_sign_in = std::nullopt, .updates_managed = true}) {}
};

TEST_F(ManagedUpdatesTest, ChecksAreRefusedAndChangeNothing) {
  EXPECT_EQ(check().error(), "Updates are managed by your organization");
  // The refusal goes to the caller only. A failed check, by contrast, also stores its error as the
  // message.
  EXPECT_EQ(message(), "Not checked yet");
  EXPECT_TRUE(updater->prepared().empty());
  EXPECT_TRUE(views->calls().empty());
}

TEST(PackageManagerInstall, IsThePackagesOwnProgramOnly) {
  // Only the exact path /usr/bin/varno-desktop counts. Matching the beginning would accept
  // /usr/bin/varno-desktop-e2e, and matching the end would accept a build tree that contains
  // usr/bin/varno-desktop. A relative or empty path is refused as well.
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/varno-desktop", true},
      // Builds and copies elsewhere under /usr, however named.
      {"/usr/src/varno-desktop/build/src/main/varno-desktop", false},
      {"/usr/src/varno-desktop/build/usr/bin/varno-desktop", false},
      {"/usr/local/bin/varno-desktop", false},
      {"/usr/lib/varno-desktop/varno-desktop", false},
      {"/usr/bin/varno-desktop-e2e", false},
      {"/usr/bin/varno-desktop/varno-desktop", false},
      {"/usr/bin/other", false},
      // The per-user installer's and a development build's places.
      {"/home/ada/.local/lib/varno-desktop/0.4.2/varno-desktop", false},
      {"/home/ada/.local/bin/varno-desktop", false},
      {"/work/build/src/main/varno-desktop", false},
      {"/bin/varno-desktop", false},
      {"usr/bin/varno-desktop", false},
      {"/usr/bin", false},
      {"", false},
  };
  for (const auto& [executable, expected] : cases) {
    EXPECT_EQ(installed_by_package_manager(executable, "varno-desktop"), expected) << executable;
  }
}

// The policies stay a parameter so that the fixture below can combine a package manager's
// installation with an organization's policy.
struct PackageManagedUpdatesTest : testing::UpdatesTest {
  explicit PackageManagedUpdatesTest(preferences::MachinePolicies policies = {})
      : UpdatesTest(policies, testing::kManifest, true) {}
};

TEST_F(PackageManagedUpdatesTest, SaysSoFromTheStartAndRefusesChecks) {
  // Set when Updates is constructed, before any check, in place of the usual "Not checked yet".
  EXPECT_EQ(message(), "Updates are managed by your system's package manager.");
  EXPECT_EQ(check().error(), "Updates are managed by your system's package manager.");
  EXPECT_EQ(message(), "Updates are managed by your system's package manager.");
  EXPECT_TRUE(updater->prepared().empty());
  EXPECT_TRUE(views->calls().empty());
}

struct PackageManagedUnderPolicyTest : PackageManagedUpdatesTest {
  PackageManagedUnderPolicyTest() : PackageManagedUpdatesTest({.start_at_sign_in = std::nullopt, .updates_managed = true}) {}
};

// Both reasons to refuse apply here, and the policy's is the one answered, so it has to be looked
// at before the package manager's.
TEST_F(PackageManagedUnderPolicyTest, ThePolicyGivesItsOwnReason) {
  EXPECT_EQ(check().error(), "Updates are managed by your organization");
  EXPECT_TRUE(updater->prepared().empty());
}

}  // namespace
}  // namespace varno::updates
