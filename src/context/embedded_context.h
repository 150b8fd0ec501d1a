#pragma once

#include <string_view>

// The context's data files of context/, compiled in at build time.
namespace varno::context::embedded {
extern const std::string_view app_json;
extern const std::string_view permissions_json;
extern const std::string_view bridge_js;
extern const std::string_view at_sign_in_js;
extern const std::string_view opener_js;
extern const std::string_view updater_js;
}  // namespace varno::context::embedded
