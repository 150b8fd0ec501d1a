/*
 * Runs the path commands through run_portable_builtin and compares the JSON or the error text they
 * return. An answer has two layers: an empty optional means the command is not handled here, and
 * the Result inside holds either a value or an error. Tests of good input go through value, which
 * unwraps both layers; tests of errors and of foreign commands look at what run returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/bridge/command_bridge.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/reply_recorder.h"

namespace varno::shell {
namespace {

using nlohmann::json;

class PortableBuiltinsTest : public testing::Test {
 protected:
  // The reply recorder lives only for this call, so the tests judge the returned answer and not
  // what the page received.
  std::optional<Result<json>> run(const std::string& command, json args) {
    fakes::ReplyRecorder page;
    return run_portable_builtin(fakes::make_request(app_, command, std::move(args), nullptr, page));
  }
  json value(const std::string& command, json args) {
    auto answer = run(command, args);
    EXPECT_TRUE(answer && answer->ok()) << command << " " << args << " " << (answer ? answer->error() : "none");
    // The first star opens the optional, the second the Result. On failure a null json is
    // returned, so a table of cases runs on to its end.
    return answer && answer->ok() ? **answer : json();
  }

  fakes::FakeApplication app_;
};

TEST_F(PortableBuiltinsTest, PathHelpers) {
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  // In the first join, .. removes varno, giving /data/app/file.json; in the second, the absolute
  // /abs discards the a/ before it. A trailing slash does not count as an empty last part: /a/b/
  // has the dirname /a and the basename b. The extension comes without its dot, and a leading dot
  // alone, as in .hidden, starts none.
  const std::vector<Case> cases = {
      {"builtin:path|join", {{"paths", {"/data", "varno", "../app", "file.json"}}}, "/data/app/file.json"},
      {"builtin:path|join", {{"paths", {"a/", "/abs", "b"}}}, "/abs/b"},
      {"builtin:path|join", {{"paths", json::array()}}, "."},
      {"builtin:path|resolve", {{"paths", {"/x/y", "../z/"}}}, "/x/z"},
      {"builtin:path|normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"builtin:path|dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"builtin:path|dirname", {{"path", "/a/b/"}}, "/a"},
      {"builtin:path|dirname", {{"path", "file"}}, "."},
      {"builtin:path|extname", {{"path", "/a/logo.png"}}, "png"},
      {"builtin:path|extname", {{"path", "/a/.hidden"}}, ""},
      {"builtin:path|basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"builtin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"builtin:path|basename", {{"path", "/a/b/"}}, "b"},
      {"builtin:path|is-absolute", {{"path", "/a"}}, true},
      {"builtin:path|is-absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.command, c.args), c.expected) << c.command << " " << c.args;
}

TEST_F(PortableBuiltinsTest, ResolveDirectoryFollowsTheBaseDirectoryRules) {
  // The environment belongs to the whole process, so each variable the lookups depend on is set or
  // cleared here rather than taken from the machine.
  setenv("HOME", "/home/ada", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  unsetenv("XDG_CONFIG_HOME");
  // The base directory rules accept only absolute paths. A relative value therefore counts as
  // unset, and cache falls back to .cache under HOME just as config falls back to .config.
  setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  app_.set_data_dir("/xdg/data/app.tamsel.desktop");

  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "home"}}), "/home/ada");
  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "data"}}), "/xdg/data");
  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "config"}}), "/home/ada/.config");
  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "cache"}}), "/home/ada/.cache");
  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "app-data"}}), "/xdg/data/app.tamsel.desktop");
  EXPECT_EQ(value("builtin:path|resolve-directory", {{"directory", "app-config"}}),
            "/home/ada/.config/app.tamsel.desktop");
  // An unknown directory is an error inside the answer, not an empty optional: the command itself
  // is known.
  EXPECT_EQ(run("builtin:path|resolve-directory", {{"directory", "music"}})->error(), "Unknown directory music");
}

TEST_F(PortableBuiltinsTest, BadArgumentsGetTheArgumentError) {
  // One element of the wrong type refuses the whole list, and the message names both the command
  // and the argument.
  EXPECT_EQ(run("builtin:path|join", {{"paths", {"a", 1}}})->error(),
            "Command builtin:path|join needs the argument paths as a list of strings");
  EXPECT_EQ(run("builtin:path|basename", json::object())->error(),
            "Command builtin:path|basename needs the argument path as a string");
}

TEST_F(PortableBuiltinsTest, OtherCommandsAreNotTheirs) {
  EXPECT_FALSE(run("builtin:window|title", json::object()).has_value());
  // Sharing the builtin:path| prefix is not enough; an unknown name after it also gives an empty
  // optional instead of an error.
  EXPECT_FALSE(run("builtin:path|unknown", json::object()).has_value());
  EXPECT_FALSE(run("desktop_settings", json::object()).has_value());
}

}  // namespace
}  // namespace varno::shell
