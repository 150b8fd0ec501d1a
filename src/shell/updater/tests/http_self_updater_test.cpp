#include "shell/updater/http_self_updater.h"

#include <gtest/gtest.h>

#include "common/testing/temp_folder.h"
#include "shell/fakes/fake_http_client.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/tests/run_to_end.h"
#include "shell/updater/installer.h"
#include "shell/updater/manifest.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpClient;
using shell::testing::run_to_end;
using testing::base64;
using testing::MinisignKey;
using testing::minisign_sign;
using testing::read_bytes;

constexpr const char* kManifestUrl = "https://updates.example/desktop/updates/latest.json";
constexpr const char* kInstallerUrl = "https://updates.example/varno-0.4.3";

class HttpSelfUpdaterTest : public ::testing::Test {
 protected:
  HttpSelfUpdaterTest() {
    key = testing::make_minisign_key(folder.path(), "release");
    varno::testing::write_file(folder / "installer", installer);
    signature = minisign_sign(key, folder / "installer", "timestamp:1 version:0.4.3");
  }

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
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }

  UpdateDescription update() const {
    return {.version = "0.4.3", .url = kInstallerUrl, .signature = signature, .notes = "", .date = ""};
  }

  Result<std::string> download(PreparedUpdater& prepared, UpdateDescription described) {
    DownloadProgress record = [this](std::size_t piece, std::optional<std::uint64_t> length) {
      pieces.emplace_back(piece, length);
    };
    return run_to_end(runtime, prepared.download(std::move(described), 180s, std::move(record)));
  }

  void serve_installer(std::vector<HttpHeader> headers) {
    client.answer(kInstallerUrl, FakeHttpClient::Answer{HttpReplyHead{200, std::move(headers)},
                                                        {installer.substr(0, 4000), installer.substr(4000)},
                                                        std::nullopt});
  }

  varno::testing::TempFolder folder;
  MinisignKey key;
  std::string installer = std::string(10000, 'x') + "installer";
  std::string signature;
  FakeHttpClient client;
  Runtime runtime{1, 1};
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
  std::vector<std::string> events;
};

TEST_F(HttpSelfUpdaterTest, PreparingRefusesAKeyThatIsNoMinisignKey) {
  auto self = updater();
  EXPECT_FALSE(self->prepare({.manifest_url = kManifestUrl, .public_key = base64("untrusted comment: x\n"), .timeout = 60s}));
}

TEST_F(HttpSelfUpdaterTest, AsksForTheManifestWithinTheCheckTimeOut) {
  client.answer(kManifestUrl, 200,
                R"({"version":"0.4.3","platforms":{")" + std::string(current_platform()) + R"(":{"url":")" +
                    kInstallerUrl + R"(","signature":"c2ln"}}})");
  auto self = updater();
  auto check = prepared(*self);
  auto found = run_to_end(runtime, check->check());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->url, kInstallerUrl);
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].url, kManifestUrl);
  EXPECT_EQ(client.requests()[0].total_timeout, 60s);
  EXPECT_EQ(client.requests()[0].body_limit, std::size_t{1} << 20);
  EXPECT_EQ(client.requests()[0].headers, (std::vector<HttpHeader>{{"Accept", "application/json"}}));
}

TEST_F(HttpSelfUpdaterTest, AManifestThatIsNotThereIsAFailedCheck) {
  auto self = updater();
  auto check = prepared(*self);
  client.answer(kManifestUrl, 404, R"({"version":"0.4.3","url":"https://u.example/f","signature":"s"})");
  EXPECT_FALSE(run_to_end(runtime, check->check()));
  client.fail(kManifestUrl, "Connection refused");
  EXPECT_FALSE(run_to_end(runtime, check->check()));
}

TEST_F(HttpSelfUpdaterTest, DownloadsAndVerifiesReportingEveryPiece) {
  serve_installer({{"Content-Length", std::to_string(installer.size())}});
  auto self = updater();
  auto check = prepared(*self);
  auto bytes = download(*check, update());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, installer);
  using Piece = std::pair<std::size_t, std::optional<std::uint64_t>>;
  EXPECT_EQ(pieces, (std::vector<Piece>{{4000, installer.size()}, {installer.size() - 4000, installer.size()}}));
  ASSERT_EQ(client.requests().size(), 1u);
  EXPECT_EQ(client.requests()[0].total_timeout, 180s);
  EXPECT_EQ(client.requests()[0].body_limit, std::size_t{256} << 20);
  EXPECT_EQ(client.requests()[0].headers, (std::vector<HttpHeader>{{"Accept", "application/octet-stream"}}));
}

TEST_F(HttpSelfUpdaterTest, AContentLengthThatIsNoNumberIsUnknown) {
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
  serve_installer({{"Content-Length", std::to_string((std::uint64_t{256} << 20) + 1)}});
  auto self = updater();
  auto check = prepared(*self);
  EXPECT_FALSE(download(*check, update()));
  EXPECT_TRUE(pieces.empty());
}

TEST_F(HttpSelfUpdaterTest, RefusesWhatIsNotTheSignedInstaller) {
  auto self = updater();
  auto check = prepared(*self);
  // Another status than 2xx.
  client.answer(kInstallerUrl, 404, installer);
  EXPECT_FALSE(download(*check, update()));
  // A body cut off.
  client.answer(kInstallerUrl, FakeHttpClient::Answer{HttpReplyHead{200, {}}, {installer.substr(0, 100)},
                                                      std::string("Transferred a partial file")});
  EXPECT_FALSE(download(*check, update()));
  // Other bytes.
  client.answer(kInstallerUrl, 200, installer + "!");
  EXPECT_FALSE(download(*check, update()));
  // A signature for another version than the manifest's.
  auto other = update();
  other.version = "0.4.4";
  client.answer(kInstallerUrl, 200, installer);
  EXPECT_FALSE(download(*check, other));
}

TEST_F(HttpSelfUpdaterTest, WithoutTheSignedVersionRuleAnyTrustedCommentDoes) {
  client.answer(kInstallerUrl, 200, installer);
  auto described = update();
  described.signature = minisign_sign(key, folder / "installer", "timestamp:1");
  auto strict = updater(true);
  auto strict_check = prepared(*strict);
  EXPECT_FALSE(download(*strict_check, described));
  auto lenient = updater(false);
  auto lenient_check = prepared(*lenient);
  EXPECT_TRUE(download(*lenient_check, described));
}

TEST_F(HttpSelfUpdaterTest, InstallsByStartingThePassiveInstallerThenGivingUpTheInstance) {
  const auto record = folder / "record";
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + ".tmp'; mv '" +
                             record.string() + ".tmp' '" + record.string() + "'\n";
  auto self = updater();
  ASSERT_TRUE(self->install(update(), script));
  EXPECT_EQ(events, (std::vector<std::string>{"installer started", "end process"}));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_bytes(record), (folder / "updates" / kInstallerName).string() + "\n--passive\n");
}

TEST_F(HttpSelfUpdaterTest, AnInstallerThatIsNotStartedKeepsTheInstance) {
  struct Case {
    const char* what;
    bool folder_taken;
    std::string installer;
  };
  const Case cases[] = {
      {"it cannot be written", true, "#!/bin/sh\n"},
      // As a 64-byte digest passed off as the installer would be: the system refuses to run it.
      {"it is no program", false, std::string(64, '\x9c')},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder / "updates");
    if (c.folder_taken) varno::testing::write_file(folder / "updates", "a file where the folder belongs");
    events.clear();
    auto self = updater();
    EXPECT_FALSE(self->install(update(), c.installer)) << c.what;
    EXPECT_TRUE(events.empty()) << c.what << ": the instance is kept and the process goes on";
  }
}

}  // namespace
}  // namespace varno::shell::updater
