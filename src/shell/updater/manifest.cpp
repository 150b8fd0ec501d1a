/*
 * Reads a manifest's JSON text into at most one update for a given platform. One pass over the
 * text gathers the members into optional values, and the rules on which of them must be present
 * run after the parse, so members may come in any order. The helpers report bad input through the
 * reader, and `read_manifest` catches `json::ReadError` around the whole parse and returns its
 * text as the error. An empty optional as the result is a success that offers nothing.
 */
#include "shell/updater/manifest.h"

#include <set>
#include <string>

#include "common/json_reader.h"
#include "url/url.h"

namespace varno::shell::updater {
namespace {

struct Entry {
  // Optional, so that a missing member stays distinct from an empty string: `read_manifest` takes
  // neither as no offer, and one without the other as an error.
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Each member once; a second one of the same name is refused.
void claim(json::Reader& reader, std::set<std::string>& seen, const json::Member& member) {
  // `seen` belongs to one object, so "url" may stand at the top level and again inside a platform
  // entry.
  if (!seen.insert(member.name).second) reader.fail_at("Duplicate member \"" + member.name + "\"", member.at);
}

std::string read_text(json::Reader& reader, const json::Member& member) {
  if (reader.peek() != json::Kind::string) reader.fail("\"" + member.name + "\" must be a string");
  return reader.read_string();
}

// "url" and "signature" of a platform entry or of the flat form; other members are read and passed over.
bool read_entry_member(json::Reader& reader, const json::Member& member, Entry& entry) {
  if (member.name == "url") {
    entry.url = read_text(reader, member);
  } else if (member.name == "signature") {
    entry.signature = read_text(reader, member);
  } else {
    // The value is still unread here; the caller must skip it before asking for the next member.
    return false;
  }
  return true;
}

Entry read_entry(json::Reader& reader) {
  if (reader.peek() != json::Kind::object) reader.fail("A platform entry must be an object");
  Entry entry;
  std::set<std::string> seen;
  reader.begin_object();
  while (const auto member = reader.next_member()) {
    claim(reader, seen, *member);
    if (!read_entry_member(reader, *member, entry)) reader.skip_value();
  }
  return entry;
}

std::optional<Entry> read_platforms(json::Reader& reader, std::string_view platform) {
  if (reader.peek() != json::Kind::object) reader.fail("\"platforms\" must be an object");
  std::optional<Entry> found;
  std::set<std::string> seen;
  reader.begin_object();
  while (const auto member = reader.next_member()) {
    claim(reader, seen, *member);
    if (member->name == platform) {
      found = read_entry(reader);
    } else {
      // Other platforms' entries are not checked for their shape: a number in place of an object
      // fails only under the platform asked for.
      reader.skip_value();
    }
  }
  return found;
}

}  // namespace

// Chosen when the program is built: a 32-bit x86 build on a 64-bit machine still asks for
// "linux-i686".
std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<UpdateDescription>> read_manifest(std::string_view text, const context::SemVer& running,
                                                       std::string_view platform) {
  std::optional<std::string> version;
  std::string notes;
  std::string date;
  // Kept apart from `platform_entry`, which is also empty when "platforms" lacks this platform;
  // that case must not fall back to the flat form.
  bool has_platforms = false;
  std::optional<Entry> platform_entry;
  Entry flat;
  try {
    json::Reader reader(text);
    if (reader.peek() != json::Kind::object) reader.fail("The manifest must be an object");
    std::set<std::string> seen;
    reader.begin_object();
    while (const auto member = reader.next_member()) {
      claim(reader, seen, *member);
      if (member->name == "version") {
        version = read_text(reader, *member);
      } else if (member->name == "notes") {
        notes = read_text(reader, *member);
      } else if (member->name == "pub_date") {
        date = read_text(reader, *member);
      } else if (member->name == "platforms") {
        has_platforms = true;
        platform_entry = read_platforms(reader, platform);
      } else if (!read_entry_member(reader, *member, flat)) {
        reader.skip_value();
      }
    }
    reader.finish();
  } catch (const json::ReadError& error) {
    return Error{error.what()};
  }

  if (!version) return Error{"The manifest has no version"};
  const auto offered = context::parse_semver(*version);
  if (!offered) return Error{"The manifest's version \"" + *version + "\" is no semantic version"};
  // A "platforms" object decides alone; without one, the flat form serves every platform.
  const std::optional<Entry> entry = has_platforms ? platform_entry : std::optional<Entry>(flat);
  if (!entry || (!entry->url && !entry->signature)) return std::optional<UpdateDescription>();
  if (!entry->url || !entry->signature) return Error{"The manifest's entry needs both \"url\" and \"signature\""};
  if (!url::parse(*entry->url)) return Error{"The manifest's url \"" + *entry->url + "\" is no URL"};
  // Last, so a broken entry is reported even when its version is not newer. With 0.4.3 running, an
  // offered 0.4.3 compares as 0 and gives nothing, while 0.4.4 is returned.
  if (context::compare_precedence(*offered, running) <= 0) return std::optional<UpdateDescription>();
  return std::optional<UpdateDescription>(UpdateDescription{
      .version = *version, .url = *entry->url, .signature = *entry->signature, .notes = notes, .date = date});
}

}  // namespace varno::shell::updater
