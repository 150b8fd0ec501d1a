#pragma once

// The records the service sends: the session check's reply with its signed-in user, and the event stream's
// batches with their notifications. The program only reads them.
//
// Every record reads from a JSON object (keys in any order, unknown keys skipped, a field's key given twice
// refused) or from an array of its field values in declared order. A failure is a json::ReadError whose text
// names the record ("struct Batch") and tells where reading stopped; it is for diagnosis only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace varno::delivery {

// The signed-in user of a session check.
struct User {
  std::string id;    // the account id: keys the preferences and the set of accounts that finished the setup
  std::string name;  // the display name
  bool mustChangePassword = false;

  friend bool operator==(const User&, const User&) = default;
};

// The session check's reply; its other keys are not read.
struct Session {
  User user;

  friend bool operator==(const Session&, const Session&) = default;
};

// One notification of a batch.
struct Notification {
  std::string id;  // within the batch's audience
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> href;  // a path on the service origin, checked before it becomes a link

  friend bool operator==(const Notification&, const Notification&) = default;
};

// The payload of one event-stream frame.
struct Batch {
  std::string audience;  // whose notifications these are
  std::optional<std::uint64_t> unreadCount;
  std::vector<Notification> notifications;  // in the order sent; may be empty

  friend bool operator==(const Batch&, const Batch&) = default;
};

// The whole reply body of a session check, or the reader's description of the first fault.
Result<Session> read_session(std::string_view text);

// The whole JSON text of a frame's data line, or the reader's description of the first fault.
Result<Batch> read_batch(std::string_view text);

// The `User` value at the reader's position (an object or a 2- or 3-element array). Throws json::ReadError.
User parse_session_user(json::Reader& reader);

// The array of `Notification` values at the reader's position. Throws json::ReadError.
std::vector<Notification> parse_notification_list(json::Reader& reader);

}  // namespace varno::delivery
