/*
 * Checks the two steps that turn a suggested name into the one on disk. download_file_name makes
 * the suggestion visible, valid UTF-8 and short enough for the part file's longer form, and
 * numbered_name then tells apart downloads that want the same name. Both work on text alone, so no
 * folder is needed.
 */
#include "shell/downloads/download_names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "shell/downloads/part_files.h"

namespace varno::shell {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The number goes before the last dot, unless that dot is the first character: "archive.tar.gz"
// gives "archive.tar (1).gz", but ".profile" gives ".profile (1)".
TEST(DownloadNames, ATakenNameIsNumberedBeforeItsExtension) {
  struct Case {
    const char* name;
    unsigned number;
    const char* numbered;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"report.pdf", 0, "report.pdf"},
           {"report.pdf", 1, "report (1).pdf"},
           {"report.pdf", 12, "report (12).pdf"},
           {"archive.tar.gz", 1, "archive.tar (1).gz"},
           {"README", 2, "README (2)"},
           {".profile", 1, ".profile (1)"},
       }) {
    EXPECT_EQ(numbered_name(c.name, c.number), c.numbered) << c.name << " " << c.number;
  }
}

// Cleaning can leave nothing, as with "..." or "a/", and "download" then takes its place, so the
// result is not empty. Invisible and control characters are replaced rather than dropped, which
// leaves a trace of them in the name.
TEST(DownloadNames, ASuggestedNameBecomesAVisibleNameOfTheFolderThatFits) {
  struct Case {
    std::string suggested;
    std::string name;
    // One limit for name and part file additions together: 255 - 24 = 231 bytes for the name, as
    // in 227 letters and ".pdf".
    std::size_t longest = 255;
  };
  const std::string long_pdf = repeated("r", 296) + ".pdf";          // 300 bytes
  // The limit counts bytes, not characters: 82 signs look short but take 246 bytes. The cut falls
  // between characters, so 75 of them remain and two bytes stay unused.
  const std::string long_euros = repeated("\u20AC", 82) + ".txt";    // 250 bytes, three to a character
  const std::string long_tarball = repeated("x", 300) + ".tar.gz";
  for (const auto& c : std::initializer_list<Case>{
           {"report.pdf", "report.pdf"},
           // No folder part, whichever separator, and no hidden file.
           {"../../.bashrc", "bashrc"},
           {"..\\..\\.bashrc", "bashrc"},
           {".profile", "profile"},
           {"/etc/passwd", "passwd"},
           {"a/b\\c", "c"},
           // Nothing that hides or turns text around: "invoice", U+202E, "fdp.exe" shows as "invoiceexe.pdf".
           {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
           {"bell\x07\x1b\x7f.txt", "bell___.txt"},
           {"x\u200B\u200E\u2066\uFEFFy.txt", "x____y.txt"},
           {"next\u0085line\u009B.txt", "next_line_.txt"},
           {std::string("re\0port", 7), "re_port"},
           // Invalid UTF-8: a Latin-1 byte, a character cut short, a stray continuation byte.
           {"caf\xE9.txt", "caf_.txt"},
           {"\xE2\x82 \x80x.txt", "__ _x.txt"},
           {"\u00E9t\u00E9 \u65E5\u672C.txt", "\u00E9t\u00E9 \u65E5\u672C.txt"},
           // Dots and spaces at either end.
           {" . spaced name . ", "spaced name"},
           {"report.pdf...", "report.pdf"},
           {"...", "download"},
           {"..", "download"},
           {"a/", "download"},
           {"", "download"},
           // Shortened so that ".NAME-XXXXXX.part.wkdownload" fits, keeping the extension.
           {long_pdf, repeated("r", 227) + ".pdf"},
           {long_euros, repeated("\u20AC", 75) + ".txt"},
           {long_tarball, repeated("x", 224) + ".tar.gz"},
           {repeated("y", 300), repeated("y", 231)},
           {"x." + repeated("z", 300), "x." + repeated("z", 229)},
           {long_pdf, repeated("r", 115) + ".pdf", 143},
       }) {
    const std::string name = download_file_name(c.suggested, c.longest);
    EXPECT_EQ(name, c.name) << c.suggested;
    // Checks the rule itself beside the expected text, so a change of kPartNameExtra that no
    // longer fits fails here.
    EXPECT_LE(name.size() + kPartNameExtra, c.longest) << c.suggested;
    // Holds for the shortened names too, where a cut inside a character would break it.
    EXPECT_TRUE(is_valid_utf8(name)) << c.suggested;
  }
}

}  // namespace
}  // namespace varno::shell
