// Which spell-checking dictionaries serve the user's languages.
#pragma once

#include <string>
#include <vector>

namespace quenfall::support {

// The dictionary used when none matches the user's languages.
inline constexpr const char* fallback_spelling_language = "en_US";

// The dictionaries for `locale_names` (most preferred first, as from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG: "de_AT.UTF-8", "de_AT", "de", "C") chosen among
// the `dictionaries` available ("de_DE", "en_US"). A locale's own dictionary is
// taken when there is one; a bare language takes a dictionary of that language
// unless one is already chosen. None at all gives the fallback.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& dictionaries);

}  // namespace quenfall::support
