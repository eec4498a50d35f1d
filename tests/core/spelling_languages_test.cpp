#include "support/spelling_languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quenfall::support::spelling_languages;
using Names = std::vector<std::string>;

struct Case {
    const char* what;
    Names locale_names;
    Names dictionaries;
    Names expected;
};

TEST(SpellingLanguages, TheLocaleChoosesAmongTheDictionariesAvailable) {
    const Case cases[] = {
        {"own dictionary", {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US"}, {"en_US"}},
        {"own country before the language's others",
         {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"},
         {"en_AU", "en_GB", "en_US"},
         {"en_GB"}},
        {"another country of the language",
         {"en_GB.UTF-8", "en_GB", "en.UTF-8", "en", "C"},
         {"de_DE", "en_US"},
         {"en_US"}},
        {"the country named like the language",
         {"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"},
         {"de_CH", "de_DE", "en_US"},
         {"de_DE"}},
        {"the language's first by name",
         {"de_AT", "de"},
         {"en_US", "de_DE_frami", "de_CH"},
         {"de_CH"}},
        {"English prefers the fallback", {"en"}, {"en_AU", "en_GB", "en_US"}, {"en_US"}},
        {"a dictionary of the bare language", {"nl_BE", "nl"}, {"nl_NL", "nl"}, {"nl"}},
        {"several languages in order",
         {"fr_CA", "fr", "de", "C"},
         {"de_DE", "fr_BE", "fr_FR"},
         {"fr_FR", "de_DE"}},
        {"codeset and modifier",
         {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr"},
         {"sr_RS", "en_US"},
         {"sr_RS"}},
        {"none for the language",
         {"pt_BR.UTF-8", "pt_BR", "pt", "C"},
         {"en_US", "de_DE"},
         {"en_US"}},
        {"only C", {"C.UTF-8", "C", "POSIX"}, {"en_US"}, {"en_US"}},
        {"no dictionary at all", {"en_US", "en"}, {}, {"en_US"}},
        {"nothing named", {}, {"de_DE"}, {"en_US"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spelling_languages(c.locale_names, c.dictionaries), c.expected);
    }
}

}  // namespace
