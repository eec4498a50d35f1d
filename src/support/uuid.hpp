// UUIDs: parsing in the simple, hyphenated, braced and URN forms; random version 4.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quenfall::support {

using Uuid = std::array<std::uint8_t, 16>;

// Accepts 32 hexadecimal digits, the 36-character hyphenated form, the hyphenated
// form in braces, or behind "urn:uuid:"; digits in either case. The error text
// describes the fault (length, character, group).
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// Lower-case hyphenated form.
std::string format_uuid(const Uuid& uuid);

// A random version 4 UUID in lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace quenfall::support
