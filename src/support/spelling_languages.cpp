/*
 * Picks dictionaries by walking the locale names in order of preference, each adding at most one
 * to the result. A name with a country part needs an exact match, while a bare language goes
 * through dictionary_for_language. The result holds no duplicates and is never empty.
 */
#include "support/spelling_languages.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quenfall::support {

namespace {

// "de_AT.UTF-8@euro" -> "de_AT"; the codeset and modifier name no other dictionary.
std::string_view without_codeset(std::string_view name) {
    return name.substr(0, name.find_first_of(".@"));
}

// "de_DE_frami" -> "de", "en-GB" -> "en".
std::string_view language_of(std::string_view tag) {
    return tag.substr(0, tag.find_first_of("_-"));
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The dictionary for a bare language: its own, the one of the country named like
// it ("de_DE"), the fallback when it is of that language, else the first by name.
std::string dictionary_for_language(std::string_view language,
                                    const std::vector<std::string>& dictionaries) {
    std::string own_country(language);
    own_country += '_';
    for (char c : language)
        own_country += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view preferred :
         {language, std::string_view(own_country), std::string_view(fallback_spelling_language)}) {
        // The language test matters for the fallback alone: "en" may take "en_US", but "de" must
        // not.
        if (language_of(preferred) == language && contains(dictionaries, preferred))
            return std::string(preferred);
    }
    std::string first;
    for (const std::string& dictionary : dictionaries) {
        // Compares names instead of taking the first hit, so the order of `dictionaries` does not
        // affect the pick.
        if (language_of(dictionary) == language && (first.empty() || dictionary < first))
            first = dictionary;
    }
    return first;
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& dictionaries) {
    std::vector<std::string> chosen;
    auto has_language = [&](std::string_view language) {
        return std::any_of(chosen.begin(), chosen.end(),
                           [&](const std::string& c) { return language_of(c) == language; });
    };
    for (const std::string& locale : locale_names) {
        std::string_view name = without_codeset(locale);
        // These stand for no language, so they add nothing and leave the later names to decide.
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::string pick;
        // With only "de_DE" available, "de_AT" adds nothing, but a "de" later in the list still
        // brings "de_DE".
        if (language_of(name) != name) {
            if (contains(dictionaries, name)) pick = name;
        } else if (!has_language(name)) {
            pick = dictionary_for_language(name, dictionaries);
        }
        // An empty pick means that no dictionary matched this name.
        if (!pick.empty() && !contains(chosen, pick)) chosen.push_back(std::move(pick));
    }
    if (chosen.empty()) chosen.emplace_back(fallback_spelling_language);
    return chosen;
}

}  // namespace quenfall::support
