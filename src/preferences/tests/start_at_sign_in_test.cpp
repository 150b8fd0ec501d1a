/*
 * Checks how a choice to start at sign-in travels from the request to the desktop entry, and how a
 * launch from that entry is recognised. The apply tests use a fake registrar and look at its calls
 * and the marker file, while the XDG tests let the real registrar write into a temporary folder.
 * Both sides meet in the --tray argument: the entry's Exec line ends with it and launched_to_tray
 * looks for it.
 */
#include "preferences/start_at_sign_in.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "preferences/autostart_registrar.h"
#include "preferences/tests/fake_registrar.h"
#include "common/testing/temp_folder.h"

namespace varno::preferences {
namespace {

using testing::FakeStartAtSignInRegistrar;
using varno::testing::read_file;
using varno::testing::TempFolder;

TEST(LaunchedToTray, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> arguments;
    bool launched;
  };
  // Position does not matter: the argument counts even as element 0. The near misses share one
  // list, so a single one wrongly accepted, such as --tray=1, fails that case.
  const Case cases[] = {
      {{"/usr/bin/varno-desktop", "--tray"}, true},
      {{"/usr/bin/varno-desktop", "--other", "--tray"}, true},
      {{"--tray"}, true},
      {{"/usr/bin/varno-desktop"}, false},
      {{"/usr/bin/varno-desktop", "--TRAY", "--tray=1", "-tray", "--tray ", "tray"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += argument + " ";
    EXPECT_EQ(launched_to_tray(c.arguments), c.launched) << shown;
  }
}

// Settings whose preferences.json lies in a temporary data folder.
class ApplyStartAtSignInTest : public ::testing::Test {
 protected:
  Settings settings_with(std::optional<bool> policy) {
    return Settings(data / "preferences.json", {}, {.start_at_sign_in = policy});
  }
  std::filesystem::path marker() const { return data / "autostart-configured"; }

  TempFolder data;
  FakeStartAtSignInRegistrar registrar;
};

TEST_F(ApplyStartAtSignInTest, APolicyOverridesTheRequest) {
  struct Case {
    std::optional<bool> policy;
    bool requested;
    bool effective;
  };
  for (const Case c : {Case{std::nullopt, true, true}, Case{std::nullopt, false, false}, Case{true, false, true},
                       Case{false, true, false}}) {
    // The registrar is shared by the four cases, so its record is cleared while its enabled state
    // carries over. The expected states run true, false, true, false, so from the second case on
    // each has to change what the one before left.
    registrar.calls.clear();
    const auto applied = apply_start_at_sign_in(settings_with(c.policy), registrar, c.requested);
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(applied.value(), c.effective);
    EXPECT_EQ(registrar.enabled, c.effective);
    EXPECT_EQ(registrar.calls, std::vector<std::string>{c.effective ? "enable" : "disable"});
    // The marker is written after a disable as well: it records that a choice was applied, not
    // which one.
    EXPECT_EQ(read_file(marker()), "1");
  }
}

TEST_F(ApplyStartAtSignInTest, CallsTheRegistrarWhateverTheEntrysState) {
  registrar.enabled = true;
  ASSERT_TRUE(apply_start_at_sign_in(settings_with(std::nullopt), registrar, true).ok());
  ASSERT_TRUE(apply_start_at_sign_in(settings_with(std::nullopt), registrar, true).ok());
  EXPECT_EQ(registrar.calls, (std::vector<std::string>{"enable", "enable"}));
}

TEST_F(ApplyStartAtSignInTest, ARegistrarFailureWritesNoMarker) {
  registrar.fail = true;
  EXPECT_EQ(apply_start_at_sign_in(settings_with(std::nullopt), registrar, true).error(), startup_not_changed);
  EXPECT_FALSE(autostart_marker_exists(data.path()));
}

TEST_F(ApplyStartAtSignInTest, AMarkerFailureKeepsTheRegistration) {
  // A directory at the marker's path cannot be opened for writing, which fails the second step
  // after the registrar has already succeeded. Nothing is rolled back.
  std::filesystem::create_directory(marker());
  EXPECT_EQ(apply_start_at_sign_in(settings_with(std::nullopt), registrar, true).error(), startup_not_saved);
  EXPECT_TRUE(registrar.enabled);
}

TEST(AutostartMarker, AnyEntryOfItsNameCountsAndWritingTruncates) {
  TempFolder data;
  EXPECT_FALSE(autostart_marker_exists(data.path()));
  varno::testing::write_file(data / "autostart-configured", "something longer");
  ASSERT_TRUE(write_autostart_marker(data.path()).ok());
  EXPECT_EQ(read_file(data / "autostart-configured"), "1");
  std::filesystem::remove(data / "autostart-configured");
  // The link's target does not exist, so a check that follows links, as std::filesystem::exists
  // does, would answer false here.
  std::filesystem::create_directory_symlink(data / "nowhere", data / "autostart-configured");
  EXPECT_TRUE(autostart_marker_exists(data.path())) << "a dangling link counts too";
  EXPECT_EQ(write_autostart_marker(data / "missing").error(), "No such file or directory");
}

TEST(AutostartMarker, IsCreatedForTheUserAlone) {
  TempFolder data;
  // A umask of 022 takes only write permission from group and others: a file created with 0666
  // would end as 0644. The 0600 expected below must therefore come from the writer itself.
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(write_autostart_marker(data.path()).ok());
  ::umask(umask_before);
  EXPECT_EQ(std::filesystem::status(data / "autostart-configured").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Runs each test with XDG_CONFIG_HOME and HOME pointing into a temporary folder.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can remove it instead of setting it.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  TempFolder home;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(XdgAutostartTest, EnableDisableAndQuery) {
  XdgAutostartRegistrar registrar("Varno", "/opt/varno/varno-desktop");
  const auto entry = home / "config" / "autostart" / "Varno.desktop";
  // Nothing has created the config folder yet: a missing folder reads as not enabled, not as an
  // error, and enable has to create it.
  EXPECT_EQ(registrar.is_enabled().value(), false);

  ASSERT_TRUE(registrar.enable().ok());
  EXPECT_EQ(registrar.is_enabled().value(), true);
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Varno\nExec=\"/opt/varno/varno-desktop\" --tray\n");
  ASSERT_TRUE(registrar.enable().ok()) << "enabling again rewrites the entry";
  EXPECT_FALSE(std::filesystem::exists(home / "config" / "autostart" / "Varno.tmp"));

  ASSERT_TRUE(registrar.disable().ok());
  EXPECT_EQ(registrar.is_enabled().value(), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(registrar.disable().ok()) << "no entry is fine";
}

TEST_F(XdgAutostartTest, FallsBackToDotConfigInHome) {
  for (const char* configured : {"", "relative/config"}) {
    ::setenv("XDG_CONFIG_HOME", configured, 1);
    XdgAutostartRegistrar registrar("Varno", "/opt/varno/varno-desktop");
    ASSERT_TRUE(registrar.enable().ok());
    EXPECT_TRUE(std::filesystem::exists(home / ".config" / "autostart" / "Varno.desktop")) << configured;
    // Removes the entry so that the next round's check cannot be met by a file left from this one.
    ASSERT_TRUE(registrar.disable().ok());
  }
  ::unsetenv("XDG_CONFIG_HOME");
  XdgAutostartRegistrar registrar("Varno", "/opt/varno/varno-desktop");
  ASSERT_TRUE(registrar.enable().ok());
  EXPECT_TRUE(std::filesystem::exists(home / ".config" / "autostart" / "Varno.desktop"));
}

TEST_F(XdgAutostartTest, ThisProcesssExecutableByDefault) {
  XdgAutostartRegistrar registrar("Varno");
  ASSERT_TRUE(registrar.enable().ok());
  const std::string exec = "Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\" --tray\n";
  EXPECT_NE(read_file(home / "config" / "autostart" / "Varno.desktop").find(exec), std::string::npos);
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeWrittenIsAnError) {
  // A plain file where a folder is needed makes creating autostart below it fail. The query still
  // gives a value, false, instead of an error.
  varno::testing::write_file(home / "config", "a file where the folder should be");
  XdgAutostartRegistrar registrar("Varno", "/opt/varno/varno-desktop");
  EXPECT_FALSE(registrar.enable().ok());
  EXPECT_EQ(registrar.is_enabled().value(), false);
}

// Entry files are UTF-8: an entry naming such a path could start nothing.
TEST_F(XdgAutostartTest, AnExecutablePathThatIsNotUtf8IsAnError) {
  // 0xE9 opens a three-byte sequence in UTF-8, but a slash follows instead of a continuation byte,
  // so the path is invalid.
  XdgAutostartRegistrar registrar("Varno", "/opt/caf\xE9/varno-desktop");
  EXPECT_EQ(registrar.enable().error(), "The program's path is not valid UTF-8 and cannot go in an autostart entry");
  EXPECT_EQ(registrar.is_enabled().value(), false);
}

TEST(AutostartEntry, QuotesTheExecutablePerTheDesktopEntryRules) {
  struct Case {
    std::string_view executable;
    std::string_view exec_line;  // as it stands in the file
  };
  // In the third case one backslash in the path becomes two by quoting and four by the string
  // escapes, while a quotation mark gets one backslash and then two. A percent sign is doubled
  // because a single one starts a field code in Exec. The real newline in the last path must come
  // out as a backslash and an n, or it would end the line.
  const Case cases[] = {
      {"/opt/My Apps/varno-desktop", R"(Exec="/opt/My Apps/varno-desktop" --tray)"},
      {"/opt/100%/varno", R"(Exec="/opt/100%%/varno" --tray)"},
      // Inside quotes ", `, $ and \ take a backslash; the file's own string escapes then double every
      // backslash.
      {R"(/opt/a"b`c$d\e/varno)", R"(Exec="/opt/a\\"b\\`c\\$d\\\\e/varno" --tray)"},
      {"/opt/semi;colon 'quoted' (x)/varno", R"(Exec="/opt/semi;colon 'quoted' (x)/varno" --tray)"},
      {"/opt/line\nbreak/varno", R"(Exec="/opt/line\nbreak/varno" --tray)"},
  };
  for (const Case& c : cases) {
    const std::string entry = autostart_entry("Varno", std::string(c.executable));
    // The newlines on both sides make this a match of the whole line, not of a part.
    EXPECT_NE(entry.find("\n" + std::string(c.exec_line) + "\n"), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace varno::preferences
