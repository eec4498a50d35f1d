// The revision of a text reference: its bytes together with its tag record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reference_tags/record.hpp"

namespace quenfall::reference_tags {

// SHA-256 hex of the bytes followed by the record's compact JSON, written afresh
// (so the tag file's spacing and key order do not matter), or of the bytes alone.
std::string text_revision(std::string_view bytes, const std::optional<Record>& record);

}  // namespace quenfall::reference_tags
