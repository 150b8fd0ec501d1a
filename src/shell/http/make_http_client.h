#pragma once

#include <memory>
#include <string_view>

#include "shell/http_client.h"

namespace varno::shell {

// The program's HTTP client: one transfer thread serves every request of the client at once. Its roots
// are the compiled-in Mozilla list (and in debug builds the build's one extra test root, if any), then
// the PEM certificates of `extra_roots`, which only test programs give. Making it costs next to nothing:
// the thread, libcurl and the roots' store come with the first request, which fails with the reason when
// libcurl cannot be loaded.
//
// Destroy the client before the runtime whose tasks use it: transfers still running then fail with a
// "closed" description and their tasks resume with it.
std::unique_ptr<HttpClient> make_http_client(std::string_view extra_roots = {});

}  // namespace varno::shell
