#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell {

// The spell-checking languages for the user's locale names, most preferred first as the C library lists
// them ("de_DE.UTF-8", "de_DE", "de", "C"): each language once, without encoding or modifier, those with an
// installed dictionary only; English when none has one.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::function<bool(std::string_view language)>& has_dictionary);

}  // namespace varno::shell
