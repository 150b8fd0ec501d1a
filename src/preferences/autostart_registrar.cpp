/*
 * Switches this user's start at sign-in on and off by writing, removing or looking for one desktop
 * entry file. config_home and entry_path work out its place, and enable, disable and is_enabled
 * all begin there, so they agree on the file only while the environment stays the same. enable
 * also settles and checks the executable, then hands the text from autostart_entry to the atomic
 * writer. The object holds no on/off flag: the file's presence is the state.
 */
#include "preferences/autostart_registrar.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/utf8.h"

namespace varno::preferences {
namespace {

// The user's configuration folder by the XDG base directory rules: a relative XDG_CONFIG_HOME is ignored.
Result<std::filesystem::path> config_home() {
  if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured && configured[0] == '/') {
    return std::filesystem::path(configured);
  }
  // An empty HOME counts as unset, since it would give the relative path ".config"; the lookup
  // then falls to the user database.
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. pw_dir
  // points into the buffer, and the path copies it before the buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return std::filesystem::path(found->pw_dir) / ".config";
  }
  return Error{"Could not find the home folder"};
}

// One argument of Exec: quoted, with the characters that stay special inside quotes escaped, and "%"
// doubled so that it is no field code.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// A value of the string type of the entry file, whose own escapes apply before Exec's quoting.
std::string escape_string_value(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string autostart_entry(std::string_view product_name, const std::filesystem::path& executable) {
  // The two escapings must run in this order. For /opt/a$b the quoting gives "/opt/a\$b", and
  // escape_string_value then doubles the backslash, so the file holds Exec="/opt/a\\$b" --tray. A
  // reader undoes the string escape first and the quoting second.
  const std::string exec = quote_exec_argument(executable.native()) + " " + std::string(tray_argument);
  return "[Desktop Entry]\nType=Application\nName=" + escape_string_value(product_name) +
         "\nExec=" + escape_string_value(exec) + "\n";
}

XdgAutostartRegistrar::XdgAutostartRegistrar(std::string product_name,
                                             std::optional<std::filesystem::path> executable)
    : product_name_(std::move(product_name)), executable_(std::move(executable)) {}

Result<std::filesystem::path> XdgAutostartRegistrar::entry_path() const {
  auto folder = config_home();
  if (!folder) return folder;
  return folder.value() / "autostart" / (product_name_ + ".desktop");
}

Result<void> XdgAutostartRegistrar::enable() {
  auto entry = entry_path();
  if (!entry) return Error{entry.error()};
  std::error_code error;
  std::filesystem::path executable;
  if (executable_) {
    executable = *executable_;
  } else {
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error{error.message()};
  }
  // Entry files are UTF-8; no desktop could start a path that is not.
  if (!is_valid_utf8(executable.native())) {
    return Error{"The program's path is not valid UTF-8 and cannot go in an autostart entry"};
  }
  // The autostart folder may not exist yet. One that is already there is no error, so only the
  // error code is tested.
  std::filesystem::create_directories(entry.value().parent_path(), error);
  if (error) return Error{error.message()};
  switch (write_file_atomically(entry.value(), autostart_entry(product_name_, executable))) {
    case AtomicWrite::written:
      return {};
    case AtomicWrite::temporary_not_written:
      return Error{"Could not write the autostart entry"};
    case AtomicWrite::not_replaced:
      return Error{"Could not put the autostart entry in place"};
  }
  return {};
}

Result<void> XdgAutostartRegistrar::disable() {
  auto entry = entry_path();
  if (!entry) return Error{entry.error()};
  std::error_code error;
  // Removing a missing file sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry.value(), error);
  if (error) return Error{error.message()};
  return {};
}

Result<bool> XdgAutostartRegistrar::is_enabled() const {
  auto entry = entry_path();
  if (!entry) return Error{entry.error()};
  std::error_code error;
  // Tests presence only: an entry that names another executable still counts as enabled. A missing
  // file gives false without an error.
  const bool present = std::filesystem::exists(entry.value(), error);
  if (error) return Error{error.message()};
  return present;
}

}  // namespace varno::preferences
