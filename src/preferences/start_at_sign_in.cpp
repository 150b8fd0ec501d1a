/*
 * Applies the start at sign-in choice through a registrar and records in a marker file that one
 * was applied. apply_start_at_sign_in joins the two steps, registrar first, so a failed change
 * writes no marker.
 */
#include "preferences/start_at_sign_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace varno::preferences {

bool launched_to_tray(std::span<const std::string> arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return argument == tray_argument; });
}

Result<void> write_autostart_marker(const std::filesystem::path& data_folder) {
  const std::filesystem::path marker = data_folder / autostart_marker_name;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error{std::system_category().message(errno)};
  ssize_t written;
  do {
    written = ::write(fd, "1", 1);
  } while (written < 0 && errno == EINTR);
  // errno is kept before close can overwrite it. A write of 0 bytes sets no errno, so it is
  // reported as EIO.
  const int write_error = written == 1 ? 0 : (written < 0 ? errno : EIO);
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (write_error != 0 || close_error != 0) {
    return Error{std::system_category().message(write_error != 0 ? write_error : close_error)};
  }
  return {};
}

bool autostart_marker_exists(const std::filesystem::path& data_folder) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link of that name counts as present.
  return std::filesystem::exists(std::filesystem::symlink_status(data_folder / autostart_marker_name, error));
}

Result<bool> apply_start_at_sign_in(const Settings& settings, StartAtSignInRegistrar& registrar, bool requested) {
  // The policy outranks the request: with a policy of false, a request for true disables the entry
  // and returns false.
  const bool effective = settings.start_at_sign_in_policy.value_or(requested);
  if (!(effective ? registrar.enable() : registrar.disable())) return Error{std::string(startup_not_changed)};
  // If this fails, the registrar's change stays in effect.
  if (!write_autostart_marker(settings.path.parent_path())) return Error{std::string(startup_not_saved)};
  return effective;
}

}  // namespace varno::preferences
