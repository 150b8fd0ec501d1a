// The notification stream's frame cutting and batch reading, and the delivery history's size:
//
//   build/bench/varno_delivery_bench
//
// 1. A generated stream of 10,000 batches (one to three notifications each, comments between them) cut and
//    read in pieces of 1,500 bytes, 16 KiB and 1 MiB (the stream is larger than the 4 MiB that may wait):
//    MB/s and batches/s, best of five runs.
// 2. One frame of 4,194,304 bytes (the most that may wait) received as one piece against pieces of 1, 16 and
//    1,500 bytes; a quarter and a half of it in 1-byte pieces, to show the cost grows linearly.
// 3. The history after 100,000 recorded notifications: heap bytes in use (glibc's count), bytes per entry,
//    the size of delivered.json and the time to serialise it, which every shown notification pays.
// 4. The toast groups of a batch of short notifications, each with a link of its own: a quarter and a half of
//    the some 90,000 that fit the 4 MiB limit, to show the cost grows linearly.
// 5. Recording a shown notification on disk with 1,000, 10,000 and 100,000 records kept (their times spread
//    over the last 48 hours, the clock a second further at each notification, so entries fall due as they
//    would): the process's CPU time and the bytes handed to write() (wchar of /proc/self/io) per notification,
//    over 500 notifications in a folder made in the current one (run it on a disk, not a memory file
//    system). The journal's appends are measured; a fold of the journal into delivered.json, which comes once
//    its share of the file is full, is measured once and spread over the notifications between two folds.

#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delivery/batch_delivery.h"
#include "delivery/delivery_history.h"
#include "delivery/stored_history.h"
#include "delivery/stream_frames.h"
#include "preferences/testing/fake_wall_clock.h"

namespace {

using namespace varno::delivery;
using Clock = std::chrono::steady_clock;

std::string generated_stream(int batches) {
  std::string stream;
  for (int i = 0; i < batches; ++i) {
    if (i % 10 == 0) stream += ": keep-alive\n\n";
    stream += "event: notifications\ndata: {\"audience\":\"user_8f3a2c\",\"unreadCount\":" + std::to_string(i) +
              ",\"notifications\":[";
    for (int n = 0; n <= i % 3; ++n) {
      if (n) stream += ',';
      const std::string id = std::to_string(i * 3 + n);
      stream += "{\"id\":\"ntf_" + id + "\",\"title\":\"Maria commented on \\\"Quarterly plan\\\"\",\"body\":" +
                "\"Looks good to me \\u2014 let us go ahead with the second option.\",\"href\":\"/portal/tasks/" +
                id + "#comment-" + id + "\"}";
    }
    stream += "]}\n\n";
  }
  return stream;
}

// Seconds to cut and read the stream in pieces of `piece` bytes; the batch count must come out right.
double cut_seconds(const std::string& stream, std::size_t piece, std::size_t expected_batches) {
  const auto start = Clock::now();
  FrameCutter cutter;
  std::size_t batches = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    auto read = cut_batches(cutter, std::string_view(stream).substr(at, piece));
    if (!read) {
      std::fprintf(stderr, "failed: %s\n", read.error().c_str());
      std::exit(1);
    }
    batches += read->size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (batches != expected_batches) {
    std::fprintf(stderr, "read %zu batches, expected %zu\n", batches, expected_batches);
    std::exit(1);
  }
  return seconds;
}

double best_of(int runs, const std::string& stream, std::size_t piece, std::size_t expected) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) best = std::min(best, cut_seconds(stream, piece, expected));
  return best;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Bytes this process has handed to write() and its kin so far.
double written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

struct Cost {
  double cpu_ms = 0;
  double bytes = 0;
};

template <class Work>
Cost cost_of(int times, Work work) {
  const double cpu = cpu_seconds();
  const double bytes = written_bytes();
  for (int i = 0; i < times; ++i) work(i);
  return {(cpu_seconds() - cpu) * 1e3 / times, (written_bytes() - bytes) / times};
}

constexpr std::int64_t kBenchNow = 1'800'000'000;

// delivered.json of `kept` entries recorded over the last 48 hours, in a fresh folder.
std::filesystem::path seeded_history(std::size_t kept) {
  std::string folder = (std::filesystem::current_path() / "delivery-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::exit(1);
  DeliveryHistory::Map ids;
  for (std::size_t i = 0; i < kept; ++i) {
    ids.emplace(delivery_key("user_8f3a2c", "ntf_" + std::to_string(1'000'000 + i)),
                kBenchNow - kHistoryLifetimeSeconds + 1 + i * kHistoryLifetimeSeconds / kept);
  }
  const auto path = std::filesystem::path(folder) / kHistoryFileName;
  if (!write_delivery_history(DeliveryHistory(std::move(ids)), path)) std::exit(1);
  return path;
}

void record_with_history_of(std::size_t kept) {
  constexpr int kNotifications = 500;
  const auto path = seeded_history(kept);
  auto stored = StoredHistory::open(path);
  if (!stored) std::exit(1);
  varno::testing::FakeWallClock clock(kBenchNow);
  const Cost appends = cost_of(kNotifications, [&](int i) {
    clock.set(kBenchNow + 1 + i);
    const std::string key = delivery_key("user_8f3a2c", "ntf_" + std::to_string(5'000'000 + i));
    if (!stored->record(std::vector<std::string>{key}, clock)) std::exit(1);
  });
  const std::size_t file_bytes = stored->history().serialized_size();
  const Cost fold = cost_of(1, [&](int) {
    if (!write_delivery_history(stored->history(), path)) std::exit(1);
  });
  const double line_bytes = appends.bytes;
  const double between_folds = static_cast<double>(std::max(kJournalFloorBytes, file_bytes / 4)) / line_bytes;
  std::printf("%zu records kept: %.3f ms CPU and %.0f bytes written per notification (appends %.3f ms, %.0f bytes; "
              "a fold of %zu bytes %.2f ms, one in %.0f notifications); delivered.json %zu bytes\n",
              kept, appends.cpu_ms + fold.cpu_ms / between_folds, appends.bytes + fold.bytes / between_folds,
              appends.cpu_ms, appends.bytes, file_bytes, fold.cpu_ms, between_folds, file_bytes);
  std::filesystem::remove_all(path.parent_path());
}

}  // namespace

int main() {
  constexpr int kBatches = 10'000;
  const std::string stream = generated_stream(kBatches);
  const double mb = static_cast<double>(stream.size()) / 1e6;
  std::printf("stream: %d batches, %.2f MB\n", kBatches, mb);
  for (std::size_t piece : {std::size_t{1500}, std::size_t{16384}, std::size_t{1} << 20}) {
    const double seconds = best_of(5, stream, piece, kBatches);
    std::printf("  pieces of %zu bytes: %.1f ms, %.0f MB/s, %.0f batches/s\n", piece, seconds * 1e3, mb / seconds,
                kBatches / seconds);
  }

  // One frame of exactly the most that may wait: a data line holding one batch with a long body.
  std::string frame = "data: {\"audience\":\"a\",\"notifications\":[{\"id\":\"1\",\"title\":\"t\",\"body\":\"";
  const std::string tail = "\"}]}\n\n";
  frame.append(kMaxFrameBuffer - frame.size() - tail.size(), 'x');
  frame += tail;
  const double whole = best_of(3, frame, frame.size(), 1);
  std::printf("4 MiB frame: one piece %.2f ms\n", whole * 1e3);
  for (std::size_t piece : {std::size_t{1}, std::size_t{16}, std::size_t{1500}}) {
    const double seconds = best_of(3, frame, piece, 1);
    std::printf("  %zu-byte pieces %.2f ms (%.2fx)\n", piece, seconds * 1e3, seconds / whole);
  }
  // Linear or not: half and a quarter of the frame, in 1-byte pieces.
  for (std::size_t part : {std::size_t{4}, std::size_t{2}}) {
    std::string smaller = frame.substr(0, frame.size() / part - tail.size()) + tail;
    std::printf("  a frame of %zu bytes in 1-byte pieces: %.2f ms\n", smaller.size(),
                best_of(3, smaller, 1, 1) * 1e3);
  }

  constexpr int kRecords = 100'000;
  const std::size_t before = mallinfo2().uordblks;
  {
    DeliveryHistory history;
    const auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      history.record(delivery_key("user_8f3a2c", "ntf_" + std::to_string(1'000'000 + i)),
                     1'800'000'000 + static_cast<std::uint64_t>(i / 10));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t used = mallinfo2().uordblks - before;
    const auto serialising = Clock::now();
    const auto file = serialize_delivered(history);
    const double serialised = std::chrono::duration<double>(Clock::now() - serialising).count();
    std::printf("history: %d records in %.1f ms; %zu entries use %.2f MiB of heap (%.0f bytes each); "
                "delivered.json %.2f MiB, serialised in %.1f ms\n",
                kRecords, seconds * 1e3, history.ids().size(), static_cast<double>(used) / (1 << 20),
                static_cast<double>(used) / static_cast<double>(history.ids().size()),
                static_cast<double>(file->size()) / (1 << 20), serialised * 1e3);
  }

  // {"id":"n12345","title":"t","href":"/p/12345"}, about 45 bytes: some 90,000 fit 4 MiB; half of them here.
  for (int count : {22'500, 45'000}) {
    std::vector<Notification> notifications;
    for (int i = 0; i < count; ++i) {
      const std::string id = std::to_string(i);
      notifications.push_back({"n" + id, "t", std::nullopt, "/p/" + id});
    }
    const auto start = Clock::now();
    const auto groups = form_toast_groups(std::move(notifications), true);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("toast groups of %d notifications with links of their own: %.1f ms (%zu group)\n", count,
                seconds * 1e3, groups.size());
  }

  for (const std::size_t kept : {std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}}) {
    record_with_history_of(kept);
  }
}
