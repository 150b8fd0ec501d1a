#pragma once

// URL parsing, joining and origins, after the URL standard's rules for the
// http(s) addresses this program deals with. Boost.URL stays inside url.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varno::url {

// A parsed absolute URL. For http, https, ws, wss and ftp the scheme and host
// are lower-cased, dot segments resolved, an empty path becomes "/" and a
// default port is dropped, as the URL standard serialises them.
struct Url {
  std::string href;  // the serialised URL
  std::string scheme;
  std::string host;  // as serialised: "[::1]" for IPv6
  std::optional<std::uint16_t> port;  // absent: none given, or the scheme's default
  std::string path;
  bool has_user = false;      // a non-empty user name
  bool has_password = false;  // a password, also an empty one
  bool has_query = false;     // also an empty "?"
  bool has_fragment = false;  // also an empty "#"
};

// Parses an absolute URL with no base; nothing when it is not one.
std::optional<Url> parse(std::string_view text);

// Resolves `reference` against `base`; nothing when that fails.
std::optional<Url> join(const Url& base, std::string_view reference);

// The tuple origin of an http(s), ws(s) or ftp URL (port defaulted), and of a
// blob URL whose path is an http(s) URL that one's; everything else has an
// opaque origin, which equals nothing.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> origin(const Url& url);

// The file URL of an absolute local path, its bytes percent-encoded where a
// path segment needs it.
std::string file_url(std::string_view absolute_path);

}  // namespace varno::url
