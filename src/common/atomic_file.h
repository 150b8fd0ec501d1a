#pragma once

// The one way the program replaces a data file: never a moment where the file is missing, empty or
// half written, not even after a crash or a power cut.

#include <filesystem>
#include <string_view>

namespace varno {

// The temporary sibling of a data file: the extension of the file name (the part after its last dot,
// unless that dot starts the name) replaced by "tmp"; a name without one gets ".tmp" appended.
// preferences.json gives preferences.tmp.
std::filesystem::path with_tmp_extension(const std::filesystem::path& path);

enum class AtomicWrite {
  written,
  temporary_not_written,  // creating, writing or flushing the temporary file failed; the target is as before
  not_replaced,           // the rename failed; the target is as before, the temporary file stays
};

// Writes the bytes to the temporary sibling, flushes it to disk, renames it over the target and flushes
// the folder, so that after a crash the target holds either its old or its new content in full. The new
// file is for the user alone (0600), or as strict as the file it replaces when that is stricter still.
AtomicWrite write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Writes all the bytes to the open file, going on after interrupted or partial writes. When it fails,
// errno says why.
bool write_all(int fd, std::string_view bytes);

// Makes the folder's entries (a file created or renamed in it) durable.
bool flush_folder(const std::filesystem::path& folder);

}  // namespace varno
