/*
 * Drives a BodyWriter against a scripted server to check when a notification body is escaped and
 * how often the server is asked what it supports. Each test hands a FakeServer's asker() to a
 * writer, mixes owner_changed() with write(), then compares the text and the asked count. The
 * asker reads the fake at call time, so a test can change the answer between writes.
 */
#include "shell/dbus/body_writer.h"

#include <gtest/gtest.h>

namespace varno::shell::dbus {
namespace {

constexpr std::string_view kBody = "Tom & Jerry <i>now</i>";
constexpr std::string_view kEscaped = "Tom &amp; Jerry &lt;i&gt;now&lt;/i&gt;";

// The notification server as GetCapabilities shows it: what it answers, and how often it was asked.
struct FakeServer {
  ServerCapabilities answer;
  int asked = 0;
  std::function<void()> while_answering;

  // The lambda keeps a pointer to this fake, so the fake must outlive the writer and stay at its
  // address; the tests declare it first.
  BodyWriter::AskServer asker() {
    return [this] {
      ++asked;
      // Runs before the answer is returned, so a test can change the owner while write() still
      // waits for the reply.
      if (while_answering) while_answering();
      return answer;
    };
  }
};

ServerCapabilities answered_by(std::string owner, bool markup) {
  return {.owner = std::move(owner), .body_markup = markup};
}

TEST(BodyWriter, EscapesOnlyForAServerThatReadsMarkupOrDoesNotSay) {
  const struct {
    const char* server;
    ServerCapabilities answer;
    std::string_view body;
  } cases[] = {
      {"lists body-markup", answered_by(":1.7", true), kEscaped},
      {"does not list it", answered_by(":1.7", false), kBody},
      {"answers with an error", {.owner = ":1.7", .body_markup = std::nullopt}, kEscaped},
      {"does not answer in time", {}, kEscaped},
  };
  for (const auto& c : cases) {
    FakeServer server{.answer = c.answer};
    BodyWriter writer(server.asker());
    writer.owner_changed(":1.7");
    EXPECT_EQ(writer.write(kBody), c.body) << c.server;
    EXPECT_EQ(writer.write(""), "") << c.server;
  }
}

TEST(BodyWriter, AsksOncePerOwnerAndAgainWhenTheOwnerChanges) {
  FakeServer server{.answer = answered_by(":1.7", true)};
  BodyWriter writer(server.asker());
  writer.owner_changed(":1.7");
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 1);

  writer.owner_changed(":1.7");  // the same owner reported again
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 1);

  server.answer = answered_by(":1.9", false);
  writer.owner_changed(":1.9");
  // An answer kept from :1.7 would give escaped text here, so the raw body shows that :1.9 was
  // asked.
  EXPECT_EQ(writer.write(kBody), kBody);
  EXPECT_EQ(writer.write(kBody), kBody);
  EXPECT_EQ(server.asked, 2);

  // The server went; the next one (started by the call) is asked anew, and again once the watch names it.
  writer.owner_changed("");
  server.answer = answered_by(":1.12", true);
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 3);
  writer.owner_changed(":1.12");
  // The third answer already came from :1.12, but it was given while nobody was reported to own
  // the name, so it is not carried over.
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 4);
}

TEST(BodyWriter, AServerThatNeverAnswersIsAskedOnceWhileItOwnsTheName) {
  FakeServer server;  // every call runs into the time cap
  BodyWriter writer(server.asker());
  // The watch names the owner only while the first call waits.
  server.while_answering = [&] { writer.owner_changed(":1.7"); };
  EXPECT_EQ(writer.write(kBody), kEscaped);
  server.while_answering = nullptr;
  for (int shown = 0; shown < 3; ++shown) EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 1);

  writer.owner_changed("");  // with nobody owning the name, a missing answer is nobody's
  // Nothing is kept between these two writes: one earlier question plus two makes three.
  for (int shown = 0; shown < 2; ++shown) EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 3);
}

TEST(BodyWriter, AnAnswerFromBeforeTheWatchReportsHoldsOnlyIfTheWatchNamesItsOwner) {
  for (const bool same_owner : {true, false}) {
    FakeServer server{.answer = answered_by(":1.7", false)};
    BodyWriter writer(server.asker());
    EXPECT_EQ(writer.write(kBody), kBody);
    EXPECT_EQ(writer.write(kBody), kBody);
    EXPECT_EQ(server.asked, 1);
    writer.owner_changed(same_owner ? ":1.7" : ":1.8");
    // The fake would now answer with markup, so a raw body from the next write can only come from
    // the stored answer of :1.7.
    server.answer = answered_by(":1.8", true);
    EXPECT_EQ(writer.write(kBody), same_owner ? kBody : kEscaped);
    EXPECT_EQ(server.asked, same_owner ? 1 : 2);
  }
}

TEST(BodyWriter, AnAnswerOvertakenByAnOwnerChangeIsUsedOnceAndNotKept) {
  FakeServer server{.answer = answered_by(":1.7", false)};
  BodyWriter writer(server.asker());
  writer.owner_changed(":1.7");
  server.while_answering = [&] { writer.owner_changed(":1.8"); };
  // By the time the reply arrives the owner is :1.8, yet this write still goes by the reply of
  // :1.7.
  EXPECT_EQ(writer.write(kBody), kBody);
  server.while_answering = nullptr;
  server.answer = answered_by(":1.8", true);
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(writer.write(kBody), kEscaped);
  EXPECT_EQ(server.asked, 2);
}

}  // namespace
}  // namespace varno::shell::dbus
