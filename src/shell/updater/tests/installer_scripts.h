#pragma once

// Tiny installers that leave a mark when they run, and what can become of an installer's file once it has
// been read, for tests that start installers as real processes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/testing/temp_folder.h"
#include "shell/updater/tests/minisign_tool.h"

namespace varno::shell::updater::testing {

// A script that writes `word` to `record`, then marks it done.
inline std::string marking_script(const std::filesystem::path& record, std::string_view word) {
  return "#!/bin/sh\necho " + std::string(word) + " > '" + record.string() + "'\n: > '" + record.string() +
         ".done'\n";
}

// What a process writes to `record` once it has marked it done; waits for it up to twenty seconds.
inline std::string wait_for_record(const std::filesystem::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(record.string() + ".done")) return read_bytes(record);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(never written)";
}

// Each leaves another program in the file's place, or none.
struct FileChange {
  const char* what;
  std::function<void(const std::filesystem::path& file, const std::string& other)> apply;
};

inline const std::vector<FileChange>& file_changes() {
  static const std::vector<FileChange> changes{
      {"another file renamed over it",
       [](const std::filesystem::path& file, const std::string& other) {
         const std::filesystem::path next = file.string() + ".next";
         varno::testing::write_file(next, other);
         std::filesystem::permissions(next, std::filesystem::perms::owner_all);
         std::filesystem::rename(next, file);
       }},
      {"rewritten in place",
       [](const std::filesystem::path& file, const std::string& other) { varno::testing::write_file(file, other); }},
      {"removed", [](const std::filesystem::path& file, const std::string&) { std::filesystem::remove(file); }},
  };
  return changes;
}

}  // namespace varno::shell::updater::testing
