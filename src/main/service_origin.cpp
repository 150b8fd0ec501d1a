/*
 * Parses the address text, refuses everything but a bare origin with an allowed scheme, and
 * returns the parsed URL together with the origin derived from it.
 */
#include "main/service_origin.h"

namespace varno::app {
namespace {

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

shell::Result<ServiceOrigin> check_service_origin(std::string_view text, bool allow_local_http) {
  auto parsed = url::parse(text);
  if (!parsed) return shell::Error{"Invalid VARNO_DESKTOP_URL"};
  const url::Url& u = *parsed;
  const bool scheme_allowed =
      u.scheme == "https" || (allow_local_http && u.scheme == "http" && is_loopback_host(u.host));
  if (!scheme_allowed || u.has_user || u.has_password || u.path != "/" || u.has_query || u.has_fragment) {
    return shell::Error{"VARNO_DESKTOP_URL must be an HTTPS origin (debug builds also allow HTTP localhost)"};
  }
  // Computed before the return, because u refers into parsed and the return moves that value away.
  auto origin = url::origin(u);
  return ServiceOrigin{std::move(*parsed), std::move(*origin)};
}

}  // namespace varno::app
