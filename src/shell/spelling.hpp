// Spell checking in the pages' text fields, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/facilities.hpp"

namespace quenfall::shell {

// Starts listing the dictionaries that Enchant can load on a thread of its own.
// Turning spell checking on makes WebKit load those dictionaries on the main thread,
// which would hold up the first window, so it waits for start_spell_checking.
void prepare_spell_checking(WebKitWebContext* context);

// Turns spell checking on for every view of the prepared context, with the
// dictionaries that serve the locale's languages (see support::spelling_languages).
// Later calls do nothing.
void start_spell_checking();

// "plugin:spelling|start": the main page asks for it once its first document is
// shown; without that call spell checking starts 15 s after preparing.
Facility spelling_facility();

}  // namespace quenfall::shell
