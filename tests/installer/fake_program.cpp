// A stand-in for the program in the installer tests: notes where it runs from and its arguments in
// $HOME/started, one start a line, and the descriptors it was started with beyond standard input, output and
// error in $HOME/inherited ("N=target" each, a line a start); "--sleep N" keeps it running N seconds first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Read before the program opens anything of its own.
std::string inherited_descriptors() {
  std::string found;
  for (int fd = 3; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    found += (found.empty() ? "" : " ") + std::to_string(fd) + "=" + target.string();
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string inherited = inherited_descriptors();
  if (argc == 3 && std::string(argv[1]) == "--sleep") std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  const std::string home = std::getenv("HOME");
  std::ofstream(home + "/inherited", std::ios::app) << inherited << '\n';
  std::ofstream record(home + "/started", std::ios::app);
  record << std::filesystem::read_symlink("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) record << ' ' << argv[i];
  record << '\n';
  return 0;
}
