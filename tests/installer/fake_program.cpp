// A stand-in for the program in the installer tests: notes where it runs from and its arguments in
// $HOME/started, one start a line; "--sleep N" keeps it running N seconds first.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sleep") std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  std::ofstream record(std::string(std::getenv("HOME")) + "/started", std::ios::app);
  record << std::filesystem::read_symlink("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) record << ' ' << argv[i];
  record << '\n';
  return 0;
}
