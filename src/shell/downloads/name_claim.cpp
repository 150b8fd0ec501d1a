#include "shell/downloads/name_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/downloads/download_names.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;

// Far more than anyone keeps of one name; the loop must end on a folder that refuses every name.
constexpr unsigned kMostNumbers = 10000;

int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Gives `part` the name `target` unless a file has it: 0, or the errno.
int claim_name(const fs::path& part, const fs::path& target, const NameClaimCalls& calls) {
  if (calls.rename_noreplace(part.c_str(), target.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE (FUSE, NFS, eCryptfs) and older kernels: a new link never
  // replaces a file either.
  if (calls.link(part.c_str(), target.c_str()) != 0) return errno;
  ::unlink(part.c_str());
  return 0;
}

}  // namespace

const NameClaimCalls kSystemNameClaim{.rename_noreplace = rename_noreplace, .link = ::link};

Result<fs::path> place_download(const fs::path& part, const fs::path& folder, std::string_view name,
                                const NameClaimCalls& calls) {
  for (unsigned number = 0; number < kMostNumbers; ++number) {
    const auto target = folder / numbered_name(name, number);
    const int error = claim_name(part, target, calls);
    if (error == 0) return target;
    if (error != EEXIST) return Error{"Cannot save " + target.string() + ": " + std::strerror(error)};
  }
  return Error{"No free name for " + std::string(name) + " in " + folder.string()};
}

}  // namespace varno::shell
