// The shape of editor-document nodes, read tolerantly: a node's `type`, its
// `attrs` and its `content`, each of which may be missing or of the wrong kind.
#pragma once

#include <span>
#include <string_view>

#include "support/json_access.hpp"

namespace quenfall::manuscript_rtf {

inline bool has_type(const support::Json& node, std::string_view type) {
    const std::string* found = support::string_member(node, "type");
    return found && *found == type;
}

// A node's `attrs` member when it is an object; an absent one reads as empty.
inline const support::Json& attrs_of(const support::Json& node) {
    static const support::Json empty = support::Json::object();
    const support::Json* found = support::find_member(node, "attrs");
    return found && found->is_object() ? *found : empty;
}

inline std::span<const support::Json> children_of(const support::Json& node) {
    return support::array_member(node, "content");
}

}  // namespace quenfall::manuscript_rtf
