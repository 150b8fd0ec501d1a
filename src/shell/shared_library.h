#pragma once

#include <string>
#include <utility>

#include "shell/result.h"

namespace varno::shell {

// A library the program loads when it first needs it rather than with itself, so that the loader's work
// for it (mapping, relocation, what it brings along) comes after the first window. It stays loaded for the
// life of the process.
class SharedLibrary {
 public:
  // Opens the library of the ABI name `soname` (RTLD_NOW | RTLD_LOCAL); why not, if it cannot be.
  static Result<SharedLibrary> open(const char* soname);

  // Sets `slot` to the library's function `name`, as the type the caller declared it with (the library's
  // own header's); false when the library has no such symbol.
  template <typename Function>
  bool find(const char* name, Function& slot) const {
    void* symbol = find_symbol(name);
    if (!symbol) return false;
    slot = reinterpret_cast<Function>(symbol);
    return true;
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* find_symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace varno::shell
