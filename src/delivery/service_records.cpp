/*
 * Turns the service's JSON into the session, user, batch and notification structs. Each record has
 * a shape that lists its fields, and read_record calls back with the index of the field whose
 * value comes next. A nested record is read by its own parser on the same reader, at the position
 * where its value starts. A fault at any depth therefore ends the whole document, and no partly
 * filled record is returned.
 */
#include "delivery/service_records.h"

#include <utility>

#include "delivery/record_reading.h"

namespace varno::delivery {
namespace {

// The position in the key list is the index the parsers switch on, and also the order of the array
// form. Reordering keys means changing the required flags and the cases with them.
const records::Shape session_shape{"struct Session", {"user"}, {true}, 1};
const records::Shape user_shape{"struct User", {"id", "name", "mustChangePassword"}, {true, true, false}, 2};
const records::Shape batch_shape{"struct Batch", {"audience", "unreadCount", "notifications"}, {true, false, true}, 3};
// The two forms differ in what they demand: an object needs only id and title, while an array
// needs at least three values, with null for a missing body. ["7","Hello",null] is accepted and
// leaves href empty.
const records::Shape notification_shape{"struct Notification", {"id", "title", "body", "href"},
                                        {true, true, false, false}, 3};

Notification parse_notification(json::Reader& reader) {
  Notification notification;
  records::Fields fields(reader, notification_shape);
  records::read_record(reader, notification_shape, [&](std::size_t field) {
    switch (field) {
      case 0: notification.id = fields.text(field); break;
      case 1: notification.title = fields.text(field); break;
      case 2: notification.body = fields.optional_text(field); break;
      default: notification.href = fields.optional_text(field); break;
    }
  });
  return notification;
}

Session parse_session(json::Reader& reader) {
  Session session;
  records::read_record(reader, session_shape, [&](std::size_t) { session.user = parse_session_user(reader); });
  return session;
}

Batch parse_batch(json::Reader& reader) {
  Batch batch;
  records::Fields fields(reader, batch_shape);
  records::read_record(reader, batch_shape, [&](std::size_t field) {
    switch (field) {
      case 0: batch.audience = fields.text(field); break;
      // Absent and null both leave the count empty, which differs from a count of 0. The array
      // form cannot leave it out and must send null.
      case 1: batch.unreadCount = fields.optional_unsigned_integer(field); break;
      default: batch.notifications = parse_notification_list(reader); break;
    }
  });
  return batch;
}

}  // namespace

User parse_session_user(json::Reader& reader) {
  User user;
  records::Fields fields(reader, user_shape);
  records::read_record(reader, user_shape, [&](std::size_t field) {
    switch (field) {
      case 0: user.id = fields.text(field); break;
      case 1: user.name = fields.text(field); break;
      // When the key is absent this case is not reached and the flag keeps its default of false.
      default: user.mustChangePassword = fields.boolean(field); break;
    }
  });
  return user;
}

std::vector<Notification> parse_notification_list(json::Reader& reader) {
  records::Fields fields(reader, batch_shape);
  // Index 2 is the notifications field of the batch shape and serves only to name it in the error
  // when the value is not an array.
  fields.begin_array(2);
  std::vector<Notification> notifications;
  while (reader.next_element()) notifications.push_back(parse_notification(reader));
  return notifications;
}

// The parser is handed over as a function; errors it throws come back as the failed result.
Result<Session> read_session(std::string_view text) { return json::read_document(text, parse_session); }

Result<Batch> read_batch(std::string_view text) { return json::read_document(text, parse_batch); }

}  // namespace varno::delivery
