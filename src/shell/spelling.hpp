// Spell checking in the pages' text fields, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

namespace quenfall::shell {

// Turns spell checking on for every view of `context`, with the dictionaries
// that serve the locale's languages (see support::spelling_languages).
void enable_spell_checking(WebKitWebContext* context);

}  // namespace quenfall::shell
