/*
 * Checks that a command's caller gets one answer and that the argument readers accept or refuse a
 * payload with exact error texts. A ReplyRecorder plays the page: it hands out a Reply and keeps
 * what that channel answers, so a test can move, drop or overwrite the Reply and then look at the
 * recorder. The argument tests build a CommandRequest and call the readers on it directly, without
 * running a command.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/commands.h"
#include "shell/fakes/fake_application.h"
#include "shell/fakes/reply_recorder.h"

namespace varno::shell {
namespace {

using fakes::ReplyRecorder;
using nlohmann::json;

// The first answer wins: the late reject finds the channel spent, so the count stays at 1 and the
// value is still the resolved one.
TEST(Reply, AnswersExactlyOnce) {
  ReplyRecorder page;
  Reply reply = page.reply();
  EXPECT_TRUE(reply.pending());
  reply.resolve(json{{"a", 1}});
  reply.reject("late");
  EXPECT_FALSE(reply.pending());
  ASSERT_EQ(page.answers().size(), 1u);
  EXPECT_EQ(page.answer()->dump(), R"({"a":1})");
}

// A move hands over the duty to answer. A moved-from Reply that still counted as pending would
// answer too when it is destroyed.
TEST(Reply, MovesWithoutAnsweringAndAnswersFromItsNewPlace) {
  ReplyRecorder page;
  Reply reply = page.reply();
  Reply moved = std::move(reply);
  EXPECT_FALSE(reply.pending());
  EXPECT_FALSE(page.answered());
  moved.reject("Could not save desktop preferences");
  EXPECT_EQ(page.answer().error(), "Could not save desktop preferences");
}

TEST(Reply, ADroppedChannelAnswersTheCallerInsteadOfLeavingItWaiting) {
  ReplyRecorder dropped;
  { Reply reply = dropped.reply(); }
  ASSERT_EQ(dropped.answers().size(), 1u);
  EXPECT_FALSE(dropped.answer().ok());

  // Assignment is the second way to lose a channel: the old one has to answer, while the incoming
  // one stays open in its new place.
  ReplyRecorder overwritten;
  Reply target = overwritten.reply();
  ReplyRecorder other;
  target = other.reply();  // the replaced channel answers as it is dropped
  EXPECT_FALSE(overwritten.answer().ok());
  EXPECT_FALSE(other.answered());
}

TEST(Reply, AnswersFromAnotherThread) {
  ReplyRecorder page;
  std::thread task([reply = page.reply()]() mutable { reply.resolve(nullptr); });
  // The thread may not have run yet, so the wait comes before the answer is read. Null is a full
  // answer, not the lack of one.
  EXPECT_EQ(*page.wait(), ReplyValue(nullptr));
  task.join();
}

struct ArgumentCase {
  json args;
  std::optional<bool> value;  // nothing: the argument error
};

// Nothing is converted: "true", 1 and null are refused like a missing key, and a payload that is
// an array or null gives the same text.
TEST(Arguments, BooleanReaderAcceptsOnlyABooleanOfAnObjectPayload) {
  fakes::FakeApplication app;
  const std::string error = "Command finish_onboarding needs the argument startAtSignIn as a boolean";
  const std::vector<ArgumentCase> cases = {
      {json{{"startAtSignIn", true}}, true},
      {json{{"startAtSignIn", false}, {"other", 1}}, false},
      {json{{"startAtSignIn", "true"}}, std::nullopt},
      {json{{"startAtSignIn", 1}}, std::nullopt},
      {json{{"startAtSignIn", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array({true}), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    ReplyRecorder page;
    CommandRequest request = fakes::make_request(app, "finish_onboarding", c.args, nullptr, page);
    Result<bool> read = bool_argument(request, "startAtSignIn");
    if (c.value) {
      ASSERT_TRUE(read.ok()) << c.args;
      EXPECT_EQ(*read, *c.value);
    } else {
      EXPECT_EQ(read.error(), error) << c.args;
    }
    EXPECT_FALSE(page.answered()) << "reading an argument answers nothing";
  }
}

TEST(Arguments, EachReaderNamesItsOwnKind) {
  fakes::FakeApplication app;
  ReplyRecorder page;
  CommandRequest request = fakes::make_request(
      app, "save_desktop_settings", json{{"user", "u1"}, {"preferences", json{{"zoom", 1.5}}}, {"startup", nullptr}},
      nullptr, page);

  EXPECT_EQ(*string_argument(request, "user"), "u1");
  EXPECT_EQ(string_argument(request, "preferences").error(),
            "Command save_desktop_settings needs the argument preferences as a string");
  EXPECT_EQ((*object_argument(request, "preferences"))["zoom"], 1.5);
  EXPECT_EQ(object_argument(request, "user").error(),
            "Command save_desktop_settings needs the argument user as an object");
  // A key that holds null is present for this reader, though the boolean reader refuses null; only
  // a missing key is an error here.
  EXPECT_EQ(*json_argument(request, "startup"), json(nullptr));
  EXPECT_EQ(json_argument(request, "missing").error(),
            "Command save_desktop_settings needs the argument missing as a JSON value");
  // The kind goes into the text as given, article included.
  EXPECT_EQ(argument_error("save_desktop_settings", "preferences", "a Preferences object").text,
            "Command save_desktop_settings needs the argument preferences as a Preferences object");
}

}  // namespace
}  // namespace varno::shell
