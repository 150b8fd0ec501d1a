#pragma once

// The records the service sends: the session check's signed-in user, and (with their readers) the session,
// the event stream's batches and their notifications.

#include <string>

namespace varno::delivery {

// The signed-in user of a session check.
struct User {
  std::string id;    // the account id: keys the preferences and the set of accounts that finished the setup
  std::string name;  // the display name
  bool mustChangePassword = false;

  friend bool operator==(const User&, const User&) = default;
};

}  // namespace varno::delivery
