/*
 * Takes an update through each of its steps with canned HTTP answers but real signatures, real
 * files and, in the last tests, real processes. A SelfUpdater is made, prepare binds it to a
 * manifest address and a public key, check reads the manifest, download writes and verifies an
 * installer file, verify_installer turns that file into a sealed copy, and install starts the
 * copy. The fixture holds what the steps share: the signing key, the installer bytes with their
 * signature, the fake client, and the logs the callbacks fill. Tests that serve other bytes must
 * sign those themselves, or the download is refused.
 */
#include "shell/updater/http_self_updater.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/testing/temp_folder.h"
#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "shell/updater/installer.h"
#include "shell/updater/manifest.h"
#include "shell/updater/tests/installer_scripts.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpClient;
using shell::testing::run_to_end;
using testing::base64;
using testing::file_changes;
using testing::marking_script;
using testing::MinisignKey;
using testing::minisign_sign;
using testing::read_bytes;
using testing::wait_for_record;

constexpr const char* kManifestUrl = "https://updates.example/desktop/updates/latest.json";
constexpr const char* kInstallerUrl = "https://updates.example/varno-0.4.3";

class HttpSelfUpdaterTest : public ::testing::Test {
 protected:
  // The body runs once all members are initialised, so it can fill key and signature from folder
  // and installer. The bytes are written to disk first because the signing helper takes a file.
  HttpSelfUpdaterTest() {
    key = testing::make_minisign_key(folder.path(), "release");
    varno::testing::write_file(folder / "installer", installer);
    // The signed comment names the same version as update() does. With the signed-version rule on,
    // a download whose two versions differ is refused.
    signature = minisign_sign(key, folder / "installer", "timestamp:1 version:0.4.3");
  }

  // Making an updater also clears installers from the updates folder, so a second call within a
  // test removes files an earlier download left there. The callbacks capture the fixture and log
  // to events, which lets a test check both that they ran and in what order.
  std::unique_ptr<SelfUpdater> updater(bool require_signed_version = true) {
    return make_self_updater(
        client, UpdaterSetup{.running_version = *context::parse_semver("0.4.2"),
                             .settings = {.pubkey = "", .require_signed_version = require_signed_version,
                                          .install_mode = "passive"},
                             .updates_folder = folder / "updates",
                             .installer_started = [this] { events.push_back("installer started"); },
                             .end_process = [this] { events.push_back("end process"); }});
  }

  std::unique_ptr<PreparedUpdater> prepared(SelfUpdater& self) {
    auto made = self.prepare({.manifest_url = kManifestUrl, .public_key = key.public_base64(), .timeout = 60s});
    // ASSERT macros need a function that returns void, so the helper throws instead, and
    // GoogleTest reports the exception as a failure of the test.
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }

  UpdateDescription update() const {
    return {.version = "0.4.3", .url = kInstallerUrl, .signature = signature, .notes = "", .date = ""};
  }

  // Runs the download to its end before returning, so pieces is complete by then. The result owns
  // the file on disk: a caller that drops it drops the file too. Nothing here empties pieces, so a
  // test that downloads more than once must clear it before looking at it.
  Result<InstallerFile> download(PreparedUpdater& prepared, UpdateDescription described) {
    DownloadProgress record = [this](std::size_t piece, std::optional<std::uint64_t> length) {
      pieces.emplace_back(piece, length);
    };
    return run_to_end(runtime, prepared.download(std::move(described), 180s, std::move(record)));
  }

  // The files in the updates folder.
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> found;
    // Iterating a folder that does not exist would throw, and a refused download may leave none,
    // so a missing folder counts as empty. Iteration order is unspecified, so comparing the list
    // with an expected one only works for at most one file.
    if (!std::filesystem::exists(folder / "updates")) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "updates")) found.push_back(entry.path());
    return found;
  }

  void serve_installer(std::vector<HttpHeader> headers) {
    // The body comes in two pieces, 4000 and 6009 bytes, so that progress is reported more than
    // once. The last member is the transport error that follows the body, here none.
    client.answer(kInstallerUrl, FakeHttpClient::Answer{HttpReplyHead{200, std::move(headers)},
                                                        {installer.substr(0, 4000), installer.substr(4000)},
                                                        std::nullopt});
  }

  // Declared first and so destroyed last: the folder outlasts the other members, and the updaters
  // and file handles local to a test are gone before it.
  varno::testing::TempFolder folder;
  MinisignKey key;
  // 10009 bytes: long enough to be split at 4000, changed at 5000 and cut at 9000 by the tests
  // below.
  std::string installer = std::string(10000, 'x') + "installer";
  std::string signature;
  FakeHttpClient client;
  Runtime runtime{1, 1};
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
  std::vector<std::string> events;
};

TEST_F(HttpSelfUpdaterTest, PreparingRefusesAKeyThatIsNoMinisignKey) {
  auto self = updater();
  // The key is valid base64 and has the comment line, but no key line follows it, so decoding
  // alone would not catch it. The refusal comes from prepare, before there is anything to check or
  // download with.
  EXPECT_FALSE(self->prepare({.manifest_url = kManifestUrl, .public_key = base64("untrusted comment: x\n"), .timeout = 60s}));
}

TEST_F(HttpSelfUpdaterTest, AsksForTheManifestWithinTheCheckTimeOut) {
  // The entry is filed under the platform the test runs on, since the updater looks for its own.
  // Its signature is not a real one, yet the check succeeds: signatures are judged when the
  // installer is downloaded.
  client.answer(kManifestUrl, 200,
                R"({"version":"0.4.3","platforms":{")" + std::string(current_platform()) + R"(":{"url":")" +
                    kInstallerUrl + R"(","signature":"c2ln"}}})");
  auto self = updater();
  auto check = prepared(*self);
  auto found = run_to_end(runtime, check->check());
  ASSERT_TRUE(found) << found.error();
  // There are two layers: the outer result tells whether the check worked, the inner optional
  // whether an update is offered. Both must hold before the description is read.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->url, kInstallerUrl);
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].url, kManifestUrl);
  EXPECT_EQ(client.requests()[0].total_timeout, 60s);
  // The manifest may take up to 1 MiB, 1048576 bytes, far less than the limit for an installer.
  EXPECT_EQ(client.requests()[0].body_limit, std::size_t{1} << 20);
  EXPECT_EQ(client.requests()[0].headers, (std::vector<HttpHeader>{{"Accept", "application/json"}}));
}

TEST_F(HttpSelfUpdaterTest, AManifestThatIsNotThereIsAFailedCheck) {
  auto self = updater();
  auto check = prepared(*self);
  // The body is a well-formed manifest offering a newer version, so only the status can make this
  // check fail.
  client.answer(kManifestUrl, 404, R"({"version":"0.4.3","url":"https://u.example/f","signature":"s"})");
  EXPECT_FALSE(run_to_end(runtime, check->check()));
  // Replaces the 404 answer with a transport error. That too must be a failure and not pass for
  // "no update".
  client.fail(kManifestUrl, "Connection refused");
  EXPECT_FALSE(run_to_end(runtime, check->check()));
}

TEST_F(HttpSelfUpdaterTest, DownloadsAndVerifiesReportingEveryPiece) {
  serve_installer({{"Content-Length", std::to_string(installer.size())}});
  auto self = updater();
  auto check = prepared(*self);
  auto file = download(*check, update());
  ASSERT_TRUE(file) << file.error();
  // The folder holds the returned file and nothing else, so no partial or temporary file stays
  // beside it.
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{file->path()});
  EXPECT_EQ(read_bytes(file->path()), installer);
  using Piece = std::pair<std::size_t, std::optional<std::uint64_t>>;
  // Each report gives the size of that piece, not a running total: 4000 then 6009, both with the
  // announced 10009.
  EXPECT_EQ(pieces, (std::vector<Piece>{{4000, installer.size()}, {installer.size() - 4000, installer.size()}}));
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].total_timeout, 180s);
  EXPECT_EQ(client.requests()[0].body_limit, std::size_t{256} << 20);
  EXPECT_EQ(client.requests()[0].headers, (std::vector<HttpHeader>{{"Accept", "application/octet-stream"}}));
}

TEST_F(HttpSelfUpdaterTest, AContentLengthThatIsNoNumberIsUnknown) {
  // In turn: no digits, letters after digits, a sign, a leading space, and a number too large for
  // 64 bits. A bad length must not fail the download; it only makes the total unknown to whoever
  // shows the progress.
  for (const char* length : {"", "12x", "-5", " 12", "99999999999999999999999"}) {
    pieces.clear();
    serve_installer({{"Content-Length", length}});
    auto self = updater();
    auto check = prepared(*self);
    ASSERT_TRUE(download(*check, update())) << length;
    ASSERT_FALSE(pieces.empty());
    EXPECT_FALSE(pieces[0].second) << length;
  }
}

TEST_F(HttpSelfUpdaterTest, AnInstallerAnnouncedAbove256MiBIsRefusedBeforeAnyOfItIsTaken) {
  // Announces 268435457 bytes, one more than the body limit. The body served is only 10009 bytes,
  // so the refusal has to come from the header.
  serve_installer({{"Content-Length", std::to_string((std::uint64_t{256} << 20) + 1)}});
  auto self = updater();
  auto check = prepared(*self);
  EXPECT_FALSE(download(*check, update()));
  EXPECT_TRUE(pieces.empty());
  EXPECT_TRUE(files().empty());
}

// Each leaves no file behind, and the installer downloaded before them whole.
TEST_F(HttpSelfUpdaterTest, RefusesWhatIsNotTheSignedInstaller) {
  auto self = updater();
  auto check = prepared(*self);
  serve_installer({});
  // The handle must live to the end of the test, because its file goes with it and each case below
  // compares the folder against that file.
  const auto earlier = download(*check, update());
  ASSERT_TRUE(earlier) << earlier.error();
  auto other_version = update();
  // The signature still fits the bytes, but it names 0.4.3 while the description now says 0.4.4.
  other_version.version = "0.4.4";
  struct Case {
    const char* what;
    FakeHttpClient::Answer answer;
    UpdateDescription described;
  };
  // Each case is wrong in one respect only. The 404 carries the right installer, the cut-off body
  // is its first 100 bytes followed by a transport error, the other bytes are the whole installer
  // plus one, and the last differs just in the version described.
  const Case cases[] = {
      {"another status than 2xx", {HttpReplyHead{404, {}}, {installer}, std::nullopt}, update()},
      {"a body cut off",
       {HttpReplyHead{200, {}}, {installer.substr(0, 100)}, std::string("Transferred a partial file")},
       update()},
      {"other bytes", {HttpReplyHead{200, {}}, {installer, "!"}, std::nullopt}, update()},
      {"a signature for another version than the manifest's", {HttpReplyHead{200, {}}, {installer}, std::nullopt},
       other_version},
  };
  for (const auto& c : cases) {
    client.answer(kInstallerUrl, c.answer);
    EXPECT_FALSE(download(*check, c.described)) << c.what;
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{earlier->path()}) << c.what;
  }
  EXPECT_EQ(read_bytes(earlier->path()), installer);
}

TEST_F(HttpSelfUpdaterTest, WithoutAnUpdatesFolderNothingIsDownloaded) {
  // Built by hand because the fixture's updater has an updates folder set.
  auto self = make_self_updater(
      client, UpdaterSetup{.running_version = *context::parse_semver("0.4.2"),
                           .settings = {.pubkey = "", .require_signed_version = true, .install_mode = "passive"},
                           .updates_folder = std::nullopt});
  auto check = prepared(*self);
  serve_installer({});
  EXPECT_FALSE(download(*check, update()));
  // The missing folder is noticed before the installer is asked for, so no request goes out.
  EXPECT_TRUE(client.requests().empty());
}

TEST_F(HttpSelfUpdaterTest, MakingItRemovesTheInstallersAnEarlierRunLeft) {
  serve_installer({});
  auto earlier_run = updater();
  auto check = prepared(*earlier_run);
  auto file = download(*check, update());
  ASSERT_TRUE(file) << file.error();
  varno::testing::write_file(folder / "updates" / "notes", "not an installer");
  // Making the second updater removes the file although the first run's handle still exists:
  // removal goes by what lies in the folder, and a file with another name stays.
  auto next_run = updater();
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{folder / "updates" / "notes"});
}

TEST_F(HttpSelfUpdaterTest, WithoutTheSignedVersionRuleAnyTrustedCommentDoes) {
  client.answer(kInstallerUrl, 200, installer);
  auto described = update();
  // Right key and right bytes, but the comment names no version. That alone separates the strict
  // updater, which refuses, from the lenient one, which accepts.
  described.signature = minisign_sign(key, folder / "installer", "timestamp:1");
  auto strict = updater(true);
  auto strict_check = prepared(*strict);
  EXPECT_FALSE(download(*strict_check, described));
  auto lenient = updater(false);
  auto lenient_check = prepared(*lenient);
  EXPECT_TRUE(download(*lenient_check, described));
}

TEST_F(HttpSelfUpdaterTest, TheInstallerIsVerifiedAgainstItsSignatureUntilItsFileChanges) {
  serve_installer({});
  auto self = updater();
  auto check = prepared(*self);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> tamper;
    bool verifies;
  };
  // The changed byte keeps the size at 10009, so a size check would miss it; the cut and grown
  // files have 9000 and 10010 bytes. The link leads to the signed bytes themselves, so it is
  // refused for being a link and not for its content.
  const std::vector<Case> cases{
      {"untouched", [](const auto&) {}, true},
      {"its file is gone", [](const auto& file) { std::filesystem::remove(file); }, false},
      {"one byte changed", [this](const auto& file) {
         std::string changed = installer;
         changed[5000] = 'y';
         varno::testing::write_file(file, changed);
       }, false},
      {"cut short", [this](const auto& file) { varno::testing::write_file(file, installer.substr(0, 9000)); }, false},
      {"grown", [this](const auto& file) { varno::testing::write_file(file, installer + "!"); }, false},
      {"a link to the same bytes", [this](const auto& file) {
         std::filesystem::remove(file);
         std::filesystem::create_symlink(folder / "installer", file);
       }, false},
  };
  for (const auto& [what, tamper, verifies] : cases) {
    SCOPED_TRACE(what);
    // Every case tampers with a fresh download, as the one before may have changed or removed its
    // file.
    const auto file = download(*check, update());
    ASSERT_TRUE(file) << file.error();
    tamper(file->path());
    EXPECT_EQ(self->verify_installer(update(), *file).ok(), verifies);
  }
  // The signature it is checked with is the update's.
  const auto file = download(*check, update());
  ASSERT_TRUE(file);
  auto other = update();
  // A valid signature by the same key over the same bytes, but for 0.4.4 while the update is still
  // 0.4.3. Verification at this stage applies the version rule again and does not rely on the
  // download having done so.
  other.signature = minisign_sign(key, folder / "installer", "timestamp:1 version:0.4.4");
  EXPECT_FALSE(self->verify_installer(other, *file));
}

TEST_F(HttpSelfUpdaterTest, InstallsByStartingThePassiveInstallerThenGivingUpTheInstance) {
  const auto record = folder / "record";
  // The script records what its own path links to and then its arguments, one a line. The done
  // mark comes last because wait_for_record reads as soon as the mark exists.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$(readlink \"$0\")\" \"$@\" > '" + record.string() +
                             "'; : > '" + record.string() + ".done'\n";
  client.answer(kInstallerUrl, 200, script);
  auto self = updater();
  auto check = prepared(*self);
  auto described = update();
  varno::testing::write_file(folder / "script", script);
  described.signature = minisign_sign(key, folder / "script", "version:0.4.3");
  const auto file = download(*check, described);
  ASSERT_TRUE(file) << file.error();
  const auto verified = self->verify_installer(described, *file);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_TRUE(self->install(described, *verified));
  // The order matters: the process gives itself up only after the installer has started, otherwise
  // a failed start would leave neither running.
  EXPECT_EQ(events, (std::vector<std::string>{"installer started", "end process"}));
  // Run from the verified copy in memory.
  EXPECT_EQ(wait_for_record(record), "/memfd:" + std::string(kInstallerName) + " (deleted)\n--passive\n");
}

TEST_F(HttpSelfUpdaterTest, WhatReplacesTheInstallerOnceVerifiedNeverRuns) {
  const auto record = folder / "record";
  const std::string script = marking_script(record, "verified");
  client.answer(kInstallerUrl, 200, script);
  varno::testing::write_file(folder / "script", script);
  auto described = update();
  described.signature = minisign_sign(key, folder / "script", "version:0.4.3");
  auto self = updater();
  auto check = prepared(*self);
  for (const auto& [what, change] : file_changes()) {
    SCOPED_TRACE(what);
    // Both marks of the pass before must go, or wait_for_record would return the old word at once
    // and the pass would prove nothing.
    std::filesystem::remove(record);
    std::filesystem::remove(record.string() + ".done");
    const auto file = download(*check, described);
    ASSERT_TRUE(file) << file.error();
    const auto verified = self->verify_installer(described, *file);
    ASSERT_TRUE(verified) << verified.error();
    // The swapped script writes to the same record, so starting whatever is now at the path would
    // show as "swapped".
    change(file->path(), marking_script(record, "swapped"));
    ASSERT_TRUE(self->install(described, *verified));
    EXPECT_EQ(wait_for_record(record), "verified\n");
  }
}

TEST_F(HttpSelfUpdaterTest, AnInstallerThatIsNotStartedKeepsTheInstance) {
  struct Case {
    const char* what;
    std::string installer;
  };
  const Case cases[] = {
      // As a 64-byte digest passed off as the installer would be: the system refuses to run it.
      {"it is no program", std::string(64, '\x9c')},
      {"its interpreter is missing", "#!/nonexistent/interpreter\n"},
  };
  for (const auto& c : cases) {
    auto self = updater();
    // Writes and seals the bytes directly, without a download or verify_installer, to reach
    // install with contents that cannot be run.
    auto writer = InstallerWriter::create(folder / "updates");
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write(c.installer));
    const auto file = std::move(*writer).finish();
    ASSERT_TRUE(file) << file.error();
    const auto sealed = seal_installer(file->path(), c.installer.size());
    ASSERT_TRUE(sealed) << sealed.error();
    events.clear();
    EXPECT_FALSE(self->install(update(), *sealed)) << c.what;
    // Neither callback may run on a failed start: ending the process here would leave the user
    // with no running application and no installer.
    EXPECT_TRUE(events.empty()) << c.what << ": the instance is kept and the process goes on";
  }
}

}  // namespace
}  // namespace varno::shell::updater
