// varno-read-history DELIVERED_JSON
// Prints the delivery history as the program reads it (delivered.json with the journal beside it applied), in
// delivered.json's form, so that the end-to-end scenarios look at the history through the program's own reader.
// An unreadable history ends it with 1 and the program's message.

#include <cstdio>

#include "delivery/stored_history.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varno-read-history DELIVERED_JSON\n");
    return 2;
  }
  const auto history = varno::delivery::StoredHistory::read(argv[1]);
  if (!history) {
    std::fprintf(stderr, "%s\n", history.error().c_str());
    return 1;
  }
  const auto text = varno::delivery::serialize_delivered(*history);
  if (!text) {
    std::fprintf(stderr, "a key is not valid UTF-8\n");
    return 1;
  }
  return std::fwrite(text->data(), 1, text->size(), stdout) == text->size() && std::fflush(stdout) == 0 ? 0 : 1;
}
