/*
 * Checks how JSON documents from the service become Session and Batch records, and what the error
 * says when they do not. Tables of documents run through one shared checker, which compares the
 * record on success and looks for a piece of the message on failure. Records may come as objects
 * or as arrays of values in a fixed order, and the tables pin down which fields may be left out or
 * null in each form. The last test calls the field readers on a shared json::Reader, where each
 * must stop right after its own value.
 */
#include "delivery/service_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varno::delivery {
namespace {

// A document and what it reads as: the record, or a failure whose description holds `fault`.
template <class Record>
struct Case {
  // Also serves as the trace text, so a failure shows the exact input.
  std::string document;
  // None means the document has to be refused.
  std::optional<Record> expected;
  // Only a part of the message is matched, so the surrounding wording may change without breaking
  // a case. Accepted cases leave it out.
  std::string fault = {};
};

// Callers have to name Record, because it cannot be deduced from a braced list; it needs
// operator== for the comparison. The ASSERT lines return from this function, so a document that is
// accepted or refused against expectation ends its table and the later cases do not run.
template <class Record, class Read>
void check_cases(const std::vector<Case<Record>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto result = read(c.document);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().find(c.fault), std::string::npos) << result.error();
    }
  }
}

// Unknown members are skipped however deeply they nest, member names are case-sensitive, and empty
// strings are accepted as id and name. A repeated field is refused even when both values are
// equal.
TEST(ServiceRecords, Sessions) {
  // The last value is mustChangePassword, which reads as false when the document leaves it out.
  // Null is not the same as leaving it out: it is refused.
  const User ann{"u1", "Ann Lee", false};
  // In array form position replaces the name: in [["u1","Ann Lee"]] the outer array is the Session
  // with its single value, the inner one the User. A User takes 2 to 3 values because only its
  // last field may be missing.
  check_cases<Session>(
      {
          {R"({"user":{"id":"u1","name":"Ann Lee"}})", Session{ann}},
          {R"( {"session":{"token":"t","expires":[1,2]},"user":{"name":"Ann Lee","id":"u1","extra":{"a":[]}}} )",
           Session{ann}},
          {R"({"user":{"id":"u1","name":"Ann Lee","mustChangePassword":true}})", Session{{"u1", "Ann Lee", true}}},
          {R"([["u1","Ann Lee"]])", Session{ann}},
          {R"({"user":["u1","Ann Lee",true]})", Session{{"u1", "Ann Lee", true}}},
          {R"({"user":{"id":"","name":""}})", Session{{"", "", false}}},
          {R"({"user":{"id":"u\u0031","name":"Ann Lee"}})", Session{ann}},
          {"null", std::nullopt, "struct Session as an object or an array, found null"},
          {"", std::nullopt, "unexpected end"},
          {"<html>500</html>", std::nullopt, "expected a value"},
          {R"({})", std::nullopt, "missing field \"user\" in struct Session"},
          {R"({"user":null})", std::nullopt, "struct User as an object or an array, found null"},
          {R"({"User":{"id":"u1","name":"Ann Lee"}})", std::nullopt, "missing field \"user\""},
          {R"({"user":{"id":"u1","name":"Ann Lee","mustChangePassword":null}})", std::nullopt,
           "field \"mustChangePassword\" of struct User: expected true or false, found null"},
          {R"({"user":{"id":7,"name":"Ann Lee"}})", std::nullopt, "field \"id\" of struct User: expected a string"},
          {R"({"user":{"id":"u1"}})", std::nullopt, "missing field \"name\" in struct User"},
          {R"({"user":{"id":"u1","name":"A","id":"u2"}})", std::nullopt, "duplicate field \"id\" in struct User"},
          {R"({"user":{"id":"u1","name":"A"},"user":{"id":"u1","name":"A"}})", std::nullopt,
           "duplicate field \"user\" in struct Session"},
          {R"({"user":["u1"]})", std::nullopt, "struct User in array form takes 2 to 3 values, found 1"},
          {R"({"user":["u1","A",false,1]})", std::nullopt, "struct User in array form takes 2 to 3 values, found more"},
          {R"([])", std::nullopt, "struct Session in array form takes 1 values, found 0"},
          {R"({"user":{"id":"u1","name":"A"}} x)", std::nullopt, "after the end of the value"},
      },
      read_session);
}

// The unread count has to keep "not told" apart from "zero": a missing or null unreadCount gives
// no value, while 0 gives 0. Likewise an empty body stays an empty text and does not turn into
// none, and the audience " a " keeps its spaces.
TEST(ServiceRecords, Batches) {
  // Body and href are absent here. A missing member, a null member and a shorter array all have to
  // read as this same record.
  const Notification plain{"n1", "Hello", std::nullopt, std::nullopt};
  const Notification full{"n2", "Title", "Body", "/portal/x"};
  // An array has no names to tell what was left out, so only trailing fields may be dropped. A
  // Batch always needs its three values, with null holding the place of an unknown count: ["a",[]]
  // fails on unreadCount, because the list stands in the second position. A Notification needs a
  // body or null but may drop href, hence 3 to 4 values. Duplicates are noticed by the name being
  // seen, not by a value being set, so a null followed by 1 is still refused.
  check_cases<Batch>(
      {
          {R"({"audience":"a","notifications":[]})", Batch{"a", std::nullopt, {}}},
          {R"({"audience":"a","unreadCount":null,"notifications":[]})", Batch{"a", std::nullopt, {}}},
          {R"({"unreadCount":0,"notifications":[],"audience":"a"})", Batch{"a", 0, {}}},
          {R"({"audience":"a","unreadCount":18446744073709551615,"notifications":[]})",
           Batch{"a", 18446744073709551615ull, {}}},
          {R"({"audience":"a","unreadCount":3,"notifications":[{"id":"n1","title":"Hello","body":null},)"
           R"({"id":"n2","title":"Title","body":"Body","href":"/portal/x","kind":{"nested":[1,{"x":null}]}}]})",
           Batch{"a", 3, {plain, full}}},
          {R"(["a",null,[["n1","Hello",null],["n2","Title","Body","/portal/x"]]])",
           Batch{"a", std::nullopt, {plain, full}}},
          {R"(["a",5,[{"id":"n1","title":"Hello"}]])", Batch{"a", 5, {plain}}},
          {R"({"audience":"a","notifications":[["n1","Hello",null,null]]})", Batch{"a", std::nullopt, {plain}}},
          {R"({"audience":"","notifications":[{"id":"","title":""}]})", Batch{"", std::nullopt, {{"", "", {}, {}}}}},
          {R"({"audience":" a ","notifications":[{"id":"1","title":"t","body":""}]})",
           Batch{" a ", std::nullopt, {{"1", "t", "", {}}}}},
          // The unread count: a non-negative integer as written, nothing else.
          {R"({"audience":"a","unreadCount":-1,"notifications":[]})", std::nullopt,
           "invalid value for field \"unreadCount\" of struct Batch"},
          {R"({"audience":"a","unreadCount":1.5,"notifications":[]})", std::nullopt, "a fraction or an exponent"},
          {R"({"audience":"a","unreadCount":3.0,"notifications":[]})", std::nullopt, "a fraction or an exponent"},
          {R"({"audience":"a","unreadCount":1e2,"notifications":[]})", std::nullopt, "a fraction or an exponent"},
          {R"({"audience":"a","unreadCount":18446744073709551616,"notifications":[]})", std::nullopt,
           "invalid value for field \"unreadCount\""},
          {R"({"audience":"a","unreadCount":"3","notifications":[]})", std::nullopt,
           "field \"unreadCount\" of struct Batch: expected a whole number from 0 to 18446744073709551615, "
           "found a string"},
          {R"({"audience":"a","unreadCount":true,"notifications":[]})", std::nullopt, "found a boolean"},
          // Fields and forms.
          {R"({"audience":"a"})", std::nullopt, "missing field \"notifications\" in struct Batch"},
          {R"({"audience":"a","notifications":null})", std::nullopt,
           "field \"notifications\" of struct Batch: expected an array, found null"},
          {R"({"audience":"a","notifications":{}})", std::nullopt, "expected an array, found an object"},
          {R"({"notifications":[]})", std::nullopt, "missing field \"audience\" in struct Batch"},
          {R"({"audience":null,"notifications":[]})", std::nullopt, "field \"audience\" of struct Batch"},
          {R"({"audience":"a","audience":"b","notifications":[]})", std::nullopt, "duplicate field \"audience\""},
          {R"({"audience":"a","unreadCount":null,"unreadCount":1,"notifications":[]})", std::nullopt,
           "duplicate field \"unreadCount\""},
          {R"(["a",null])", std::nullopt, "struct Batch in array form takes 3 values, found 2"},
          {R"(["a",[]])", std::nullopt, "field \"unreadCount\" of struct Batch"},
          {R"(["a",null,[],1])", std::nullopt, "struct Batch in array form takes 3 values, found more"},
          {R"("a")", std::nullopt, "expected struct Batch as an object or an array, found a string"},
          // One unreadable notification spoils the batch.
          {R"({"audience":"a","notifications":[{"id":"n1","title":"ok"},{"id":"n2"}]})", std::nullopt,
           "missing field \"title\" in struct Notification"},
          {R"({"audience":"a","notifications":[["n1","Hello"]]})", std::nullopt,
           "struct Notification in array form takes 3 to 4 values, found 2"},
          {R"({"audience":"a","notifications":[["n1","Hello",null,null,null]]})", std::nullopt, "found more"},
          {R"({"audience":"a","notifications":[{"id":"n","title":"t","href":3}]})", std::nullopt,
           "field \"href\" of struct Notification: expected a string or null, found a number"},
          {R"({"audience":"a","notifications":[{"id":"n","title":"t","body":"x","body":null}]})", std::nullopt,
           "duplicate field \"body\" in struct Notification"},
          {R"({"audience":"a","notifications":[null]})", std::nullopt,
           "expected struct Notification as an object or an array, found null"},
          {R"({"audience":"a","notifications":[],})", std::nullopt, "expected a member name"},
      },
      read_batch);
}

// These readers work in the middle of a larger document, so what follows their value belongs to
// the caller. read_session, in contrast, takes a whole document and refuses text after it.
TEST(ServiceRecords, TheFieldReadersStopAfterTheirValue) {
  json::Reader users(R"([{"id":"u","name":"N"}, 1])");
  // The caller opens the array and steps to each element; parse_session_user then starts exactly
  // at the value.
  users.begin_array();
  ASSERT_TRUE(users.next_element());
  EXPECT_EQ(parse_session_user(users), (User{"u", "N", false}));
  // This finds the second element only if the user's closing brace was consumed and the comma
  // after it was not.
  ASSERT_TRUE(users.next_element());
  // The number comes back as the text it was written with.
  EXPECT_EQ(users.read_number().text, "1");

  // One list may mix both forms, and in object form the members may come in another order than the
  // record's fields.
  json::Reader list(R"([["1","a",null],{"title":"b","id":"2","href":"/x"}])");
  EXPECT_EQ(parse_notification_list(list),
            (std::vector<Notification>{{"1", "a", {}, {}}, {"2", "b", {}, "/x"}}));
  // The list is the whole document, so once its closing bracket has been read only the end is
  // left.
  list.finish();
}

}  // namespace
}  // namespace varno::delivery
