#pragma once

// Where a download is written while it runs and where it lands: inside the user's Downloads folder, under a
// name that is no hidden file and fits the file system, never over a file that is there.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varno::shell {

// The folder downloads go to: the XDG Downloads folder (`xdg_download`, empty when none is set), unless it is
// the home folder itself or no absolute path; else `home`/Downloads.
std::filesystem::path downloads_folder(const std::filesystem::path& xdg_download, const std::filesystem::path& home);

// Makes the folder and its missing parents, each new one for the user alone (0700).
Result<void> make_downloads_folder(const std::filesystem::path& folder);

// The longest file name the folder's file system takes (255 bytes when it cannot tell).
std::size_t longest_name_in(const std::filesystem::path& folder);

// What a partial file's name adds to the download's: "." before it, "-XXXXXX.part" after it, and the engine's
// ".wkdownload" after that for the file it writes into.
inline constexpr std::size_t kPartNameExtra = 1 + 12 + 11;

// The server's or the page's suggested name as a plain file name: its last component (after `/` or `\`), with
// control, format and direction characters and invalid UTF-8 replaced by "_", no dots or spaces at its start,
// no dots or spaces at its end, "download" when nothing is left; shortened at a character boundary, keeping its
// extension, so that its partial file's name fits `longest_name` bytes.
std::string download_file_name(std::string_view suggested, std::size_t longest_name);

// `name` with " (n)" before its extension ("report.pdf", 2 → "report (2).pdf"); 0 gives `name` itself.
std::string numbered_name(std::string_view name, unsigned number);

// Creates an empty hidden file ".NAME-XXXXXX.part" in `folder` that the download is written to until it is
// complete.
Result<std::filesystem::path> create_part_file(const std::filesystem::path& folder, std::string_view name);

// Whether a file name has the shape create_part_file gives.
bool is_part_file_name(std::string_view file_name);

// The calls that claim a name without replacing a file; each answers 0 or -1 with errno set. Tests stand in
// for a file system that lacks one of them.
struct NameClaimCalls {
  int (*rename_noreplace)(const char* from, const char* to);  // renameat2 with RENAME_NOREPLACE
  int (*link)(const char* from, const char* to);
};
extern const NameClaimCalls kSystemNameClaim;

// Gives the complete part file the first free name of `folder` among name, "name (1)", "name (2)" ...: moved
// without replacing where the file system can, else linked there and unlinked. A file that is there is never
// replaced. The path it now has.
Result<std::filesystem::path> place_download(const std::filesystem::path& part, const std::filesystem::path& folder,
                                             std::string_view name,
                                             const NameClaimCalls& calls = kSystemNameClaim);

// Whether an answer's Content-Encoding (its values joined by ", ") names a coding that the engine decodes before
// the download sees the bytes, so that the length the answer announced is not that of the bytes received.
// "identity", in any case, is no coding; an empty value names none.
bool names_a_coding(std::string_view content_encoding);

// The list file is read at most this large; a larger one is not honoured.
inline constexpr std::size_t kPartListMaxBytes = 256 * 1024;

// The partial files of the downloads under way, kept in a small file. When the program and the engine's
// processes end together, the engine leaves each download's partial files behind; the next start removes
// those the list names, and only those that have a partial file's name in the Downloads folder.
class PartFileList {
 public:
  PartFileList(std::filesystem::path list_file, std::filesystem::path folder);

  // Removes the partial files an earlier run listed (each with the engine's ".wkdownload" beside it) and
  // empties the list.
  void remove_leftovers();
  void add(const std::filesystem::path& part);
  void forget(const std::filesystem::path& part);

 private:
  void save() const;

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::vector<std::string> parts_;
};

}  // namespace varno::shell
