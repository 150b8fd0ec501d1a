// A process killed at any moment of a save never leaves a preferences.json that fails to load.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "preferences/preferences.h"
#include "common/testing/temp_folder.h"

extern char** environ;

namespace varno::preferences {
namespace {

// The save loop, running on a data folder, with its standard output readable here.
class SaveLoop {
 public:
  explicit SaveLoop(const std::filesystem::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = VARNO_SAVE_LOOP;
    const std::string data = folder.string();
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(data.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output_ = fds[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~SaveLoop() {
    ::close(output_);
    if (pid_ > 0) kill();
  }

  // Waits for the line that says the first save is complete; false when the loop ended instead.
  bool wait_for_first_save() {
    char c;
    return ::read(output_, &c, 1) == 1;
  }

  // Kills it with SIGKILL; whether that is what ended it.
  bool kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = 0;
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
};

TEST(PreferencesCrash, AKilledSaveLeavesALoadableFile) {
  varno::testing::TempFolder folder;
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::int64_t saves = 0;

  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    SaveLoop loop(folder.path());
    ASSERT_TRUE(loop.wait_for_first_save());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(loop.kill()) << "the save loop ended by itself";

    const auto loaded = load_preferences(folder.path());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded.value().size(), 500u) << "a file once saved never goes missing or shrinks";
    const std::int64_t count = loaded.value().at("account-0").mutedUntil;
    EXPECT_GT(count, saves) << "the first save of this run is kept";
    saves = count;
  }
}

}  // namespace
}  // namespace varno::preferences
