// A chapter's plain text and its fingerprint, which ties a stored summary to the
// text it summarises. Writing tags add nothing, so they never change either.
#pragma once

#include <string>
#include <utility>

#include "support/json.hpp"

namespace quenfall::manuscript {

// Appends the text of `node`: text runs, "\n" per hard break, "\n\n" after every
// paragraph and heading.
void plain_text(const support::Json& node, std::string& out);

// (plain text, SHA-256 hex of its UTF-8 bytes).
std::pair<std::string, std::string> text_fingerprint(const support::Json& document);

}  // namespace quenfall::manuscript
