#pragma once

// What a proxy resolver's answer means for one request, in libcurl's spelling. No GLib here: the answer
// comes in as the resolver's strings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell::http {

// Entries past the first `kAnswerEntries` are never looked at; an entry longer than `kAnswerEntryBytes` is
// not usable. Real answers hold one to three short URIs.
inline constexpr std::size_t kAnswerEntries = 16;
inline constexpr std::size_t kAnswerEntryBytes = 2048;

// The proxies for a resolver's answer (its URIs in order of preference), one for each usable entry, in the
// answer's order: "" for "direct://"; for an http, https or socks5 proxy, its scheme as libcurl spells it and
// its authority. Empty when no entry is usable. A SOCKS5 proxy gets "socks5h": it is handed the host name, as
// by GLib's own SOCKS5 client.
std::vector<std::string> curl_proxies_from_answer(const std::vector<std::string_view>& answer);

}  // namespace varno::shell::http
