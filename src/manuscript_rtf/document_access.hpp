// Tolerant access to editor-document nodes: any member may be missing or of the
// wrong kind, and reading one never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace quenfall::manuscript_rtf {

// The member `key` of an object, or null when `value` is no object or lacks it.
inline const support::Json* find_member(const support::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member `key` when it is a JSON string, else null.
inline const std::string* string_member(const support::Json& value, std::string_view key) {
    const support::Json* found = find_member(value, key);
    return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

inline bool has_type(const support::Json& node, std::string_view type) {
    const std::string* found = string_member(node, "type");
    return found && *found == type;
}

// A node's `attrs` member when it is an object; an absent one reads as empty.
inline const support::Json& attrs_of(const support::Json& node) {
    static const support::Json empty = support::Json::object();
    const support::Json* found = find_member(node, "attrs");
    return found && found->is_object() ? *found : empty;
}

// The elements of an array member; anything else reads as none.
inline std::span<const support::Json> array_member(const support::Json& value,
                                                   std::string_view key) {
    const support::Json* found = find_member(value, key);
    if (!found || !found->is_array()) return {};
    const auto& items = found->get_ref<const support::Json::array_t&>();
    return {items.data(), items.size()};
}

inline std::span<const support::Json> children_of(const support::Json& node) {
    return array_member(node, "content");
}

// A JSON integer of zero or more, whether stored signed or unsigned.
inline std::optional<std::uint64_t> non_negative_integer(const support::Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// The integer 1, stored signed or unsigned; 1.0 is no integer.
inline bool is_integer_one(const support::Json* value) {
    return non_negative_integer(value) == std::optional<std::uint64_t>(1);
}

}  // namespace quenfall::manuscript_rtf
