#include "shell/shared_library.h"

#include <dlfcn.h>

namespace varno::shell {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Never closed: what the library made (handles, connections, stores) may outlive any one caller.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error{std::string("Could not load ") + soname + ": " + (why ? why : "no reason given")};
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::find_symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace varno::shell
