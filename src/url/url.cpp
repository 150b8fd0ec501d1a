/*
 * Turns text into Url records with Boost.URL and then adjusts the result towards what a browser
 * would make of it. Both parsing and joining end in the same conversion, so their results follow
 * the same rules for scheme, host, port and path. Origins are computed from such a record and rely
 * on its lower-case scheme and host and on a default port being left out. Failure is an empty
 * optional; building a file URL is separate and only escapes bytes.
 */
#include "url/url.h"

#include <boost/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace varno::url {
namespace {

namespace urls = boost::urls;

struct Special {
  std::string_view scheme;
  std::uint16_t default_port;
};
constexpr std::array<Special, 5> kSpecial = {{{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// Compares exactly, so the scheme must already be lower case. The pointer refers to the constant
// table and stays valid; null means the scheme is not special.
const Special* special(std::string_view scheme) {
  auto it = std::find_if(kSpecial.begin(), kSpecial.end(), [&](const Special& s) { return s.scheme == scheme; });
  return it == kSpecial.end() ? nullptr : &*it;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks inside go too.
std::string preprocessed(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text at
  // the ends would be trimmed as control characters.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Takes an unsigned char because std::tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Boost.URL keeps the ".." segments that would climb above the root ("/../api/x" stays so, and so does
// "/%2e%2e/api/x" once decoded); resolving removes them (RFC 3986 5.2.4), as a browser does before it asks.
void drop_dot_segments_above_root(urls::url& u) {
  // The segments are a view that edits `u` in place. The path must be normalised first, which
  // decodes "%2e" and leaves unresolved ".." only at the front; "/../../p/x" then takes two rounds
  // to become "/p/x".
  auto segments = u.encoded_segments();
  while (!segments.empty() && segments.front() == "..") segments.erase(segments.begin());
}

std::optional<Url> from_boost(urls::url u) {
  // Comes before the table lookup, which knows lower-case names only. Other schemes, such as
  // mailto, skip the whole block below and get no further normalisation.
  u.normalize_scheme();
  Url out;
  out.scheme = u.scheme();
  if (const Special* s = special(out.scheme)) {
    if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
    u.normalize_authority();
    u.normalize_path();
    drop_dot_segments_above_root(u);
    if (u.host_type() == urls::host_type::name) {
      // Percent-decoded and lower-cased; the decoded name must still be a plain host name.
      const std::string host = lower(u.host());
      // Decoding can bring out separators: "a%2Fb" becomes "a/b", which would otherwise pass as a
      // host.
      if (host.find_first_of(" %/?#@[]\\:") != std::string::npos) return std::nullopt;
      u.set_host(host);
    }
    if (u.has_port()) {
      unsigned long number = 0;
      for (char digit : u.port()) {
        number = number * 10 + static_cast<unsigned long>(digit - '0');
        // Checked after each digit, so a long run of digits cannot overflow the number.
        if (number > 65535) return std::nullopt;
      }
      if (u.port().empty() || number == s->default_port) {
        u.remove_port();
      } else {
        out.port = static_cast<std::uint16_t>(number);
        u.set_port_number(*out.port);
      }
    }
    if (u.encoded_path().empty()) u.set_path_absolute(true);
  }
  out.host = std::string(u.encoded_host());
  out.path = std::string(u.encoded_path());
  out.has_user = u.has_userinfo() && !u.encoded_user().empty();
  out.has_password = u.has_password();
  out.has_query = u.has_query();
  out.has_fragment = u.has_fragment();
  out.href = std::string(u.buffer());
  return out;
}

// Special schemes take "\" as "/" before the query.
std::string with_slashes(std::string text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || !special(lower(std::string_view(text).substr(0, colon)))) return text;
  // Backslashes in a query or fragment are data and stay as they are.
  const auto end = text.find_first_of("?#");
  std::replace(text.begin(), end == std::string::npos ? text.end() : text.begin() + static_cast<long>(end), '\\', '/');
  return text;
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  const std::string prepared = with_slashes(preprocessed(text));
  auto parsed = urls::parse_uri(prepared);
  if (!parsed) return std::nullopt;
  // The parse result only points into `prepared`, so it is copied into an owning URL before that
  // string ends.
  return from_boost(urls::url(*parsed));
}

std::optional<Url> join(const Url& base, std::string_view reference) {
  // Both views borrow their text, from `base.href` and `prepared`, which outlive the resolving;
  // `out` owns its own.
  auto base_view = urls::parse_uri(base.href);
  const std::string prepared = preprocessed(reference);
  auto ref = urls::parse_uri_reference(prepared);
  if (!base_view || !ref) return std::nullopt;
  urls::url out;
  if (!urls::resolve(*base_view, *ref, out)) return std::nullopt;
  return from_boost(std::move(out));
}

std::optional<Origin> origin(const Url& url) {
  // A blob URL has the origin of the http(s) URL it names.
  if (url.scheme == "blob") {
    const auto inner = parse(url.path);
    if (!inner || (inner->scheme != "http" && inner->scheme != "https")) return std::nullopt;
    // Goes one level deep at most, since the inner scheme is http or https here.
    return origin(*inner);
  }
  const Special* s = special(url.scheme);
  if (!s) return std::nullopt;
  return Origin{url.scheme, url.host, url.port.value_or(s->default_port)};
}

std::string file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : absolute_path) {
    // Unsigned so that the shift below gives an index from 0 to 15: 0xC3 splits into 12 and 3,
    // written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum || std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace varno::url
