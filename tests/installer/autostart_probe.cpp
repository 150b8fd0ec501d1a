// Writes the start-at-sign-in entry for PRODUCT and EXECUTABLE as the program does, in $XDG_CONFIG_HOME.
//
//   autostart-probe PRODUCT EXECUTABLE
#include <cstdio>

#include "preferences/autostart_registrar.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  varno::preferences::XdgAutostartRegistrar registrar(argv[1], std::filesystem::path(argv[2]));
  if (auto enabled = registrar.enable(); !enabled) {
    std::fprintf(stderr, "%s\n", enabled.error().c_str());
    return 1;
  }
  return 0;
}
