// Tolerant reading of JSON values that come from outside (editor documents,
// Codex's messages): any member may be missing or of the wrong kind, and reading
// one never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::support {

// The member `key` of an object, or null when `value` is no object or lacks it.
inline const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member `key`, or a JSON null when there is none.
inline const Json& member_or_null(const Json& value, std::string_view key) {
    static const Json null_value;
    const Json* found = find_member(value, key);
    return found ? *found : null_value;
}

// The member `key` when it is a JSON string, else null.
inline const std::string* string_member(const Json& value, std::string_view key) {
    const Json* found = find_member(value, key);
    return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A copy of the string member `key`, or none.
inline std::optional<std::string> text_member(const Json& value, std::string_view key) {
    const std::string* found = string_member(value, key);
    return found ? std::optional<std::string>(*found) : std::nullopt;
}

// The elements of an array member; anything else reads as none.
inline std::span<const Json> array_member(const Json& value, std::string_view key) {
    const Json* found = find_member(value, key);
    if (!found || !found->is_array()) return {};
    const auto& items = found->get_ref<const Json::array_t&>();
    return {items.data(), items.size()};
}

// A JSON integer of zero or more, whether stored signed or unsigned.
inline std::optional<std::uint64_t> non_negative_integer(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// The integer 1, stored signed or unsigned; 1.0 is no integer.
inline bool is_integer_one(const Json* value) {
    return non_negative_integer(value) == std::optional<std::uint64_t>(1);
}

}  // namespace quenfall::support
