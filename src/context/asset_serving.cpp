#include "context/asset_serving.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varno::context {
namespace {

constexpr std::string_view kSetupPage = "index.html";

// The path, query and fragment of a request URL, or the text itself when it has no scheme and host.
std::string_view path_part(std::string_view request) {
  const std::size_t scheme_end = request.find("://");
  if (scheme_end == std::string_view::npos || request.find_first_of("/?#") < scheme_end) return request;
  const std::string_view rest = request.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  return authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Cut at the first "?" or "#", drop one trailing "/", percent-decode, drop a leading "/"; empty means the
// setup page.
std::string requested_path(std::string_view request) {
  std::string_view path = path_part(request);
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decoded(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  return decoded.empty() ? std::string(kSetupPage) : decoded;
}

std::string asset_key(std::string_view name) {
  // Appended rather than "/" + name: GCC 12 warns falsely (-Wrestrict) on that form in optimised builds.
  std::string key = "/";
  key += name;
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The policy with the page's hash sources added to its "script-src" and "style-src" directives;
// a policy without such a directive is left as it is for that kind.
std::string page_policy(std::string_view policy, const std::vector<PolicyHash>& hashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    const std::string_view directive = trimmed(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    const std::string_view name = directive.substr(0, directive.find_first_of(" \t"));
    std::string extended(directive);
    for (const PolicyHash& hash : hashes) {
      if ((name == "script-src" && hash.kind == PolicyHashKind::script) ||
          (name == "style-src" && hash.kind == PolicyHashKind::style)) {
        extended += ' ';
        extended += hash.source;
      }
    }
    if (!out.empty()) out += "; ";
    out += extended;
  }
  return out;
}

// File signatures of the binary formats; text gives nothing.
std::optional<std::string_view> type_from_signature(const std::vector<std::uint8_t>& body) {
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr std::array<Signature, 7> kSignatures{{
      {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {0, "\xFF\xD8\xFF", "image/jpeg"},
      {0, "GIF87a", "image/gif"},
      {0, "GIF89a", "image/gif"},
      {8, "WEBP", "image/webp"},
      {0, "wOFF", "font/woff"},
      {0, "wOF2", "font/woff2"},
  }};
  for (const Signature& s : kSignatures) {
    if (body.size() >= s.offset + s.bytes.size() &&
        std::memcmp(body.data() + s.offset, s.bytes.data(), s.bytes.size()) == 0 &&
        (s.type != "image/webp" || std::memcmp(body.data(), "RIFF", 4) == 0)) {
      return s.type;
    }
  }
  return std::nullopt;
}

// By the last extension of the requested name; anything else is a page.
std::string_view type_from_name(std::string_view name) {
  name = name.substr(name.find_last_of("/\\") + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (extension == ".css") return "text/css";
  if (extension == ".js") return "text/javascript";
  if (extension == ".png") return "image/png";
  return "text/html";
}

}  // namespace

AssetResponse serve_asset(std::string_view request, std::optional<std::string_view> content_security_policy,
                          const AssetProvider& assets) {
  const std::string path = requested_path(request);

  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string(kSetupPage)}) {
    const std::string key = asset_key(candidate);
    std::optional<std::vector<std::uint8_t>> body = assets.lookup_asset(key);
    if (!body) continue;

    AssetResponse response{.status = 200, .headers = {}, .body = std::move(*body)};
    const std::optional<std::string_view> signature_type = type_from_signature(response.body);
    response.headers.push_back({"Content-Type", std::string(signature_type.value_or(type_from_name(path)))});
    if (content_security_policy && ends_with(key, ".html")) {
      response.headers.push_back(
          {"Content-Security-Policy", page_policy(*content_security_policy, assets.page_policy_hashes(key))});
    }
    return response;
  }

  const std::string message = "asset not found: " + path;
  return AssetResponse{
      .status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = {message.begin(), message.end()}};
}

}  // namespace varno::context
