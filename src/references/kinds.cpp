/*
 * Derives a lower-cased extension from a path and looks it up in the lists of reference and text
 * kinds. The RTF test stands apart and looks at the ending of the whole path.
 */
#include "references/kinds.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace quenfall::references {

std::string path_extension(std::string_view path) {
    std::string_view name =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name == "..") return {};
    std::size_t dot = name.rfind('.');
    // "Notes/Plan.v2.MD" gives "md"; ".md" gives nothing, because its only dot comes first.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string_view ext = name.substr(dot + 1);
    // An extension that is not valid text counts as empty.
    if (!support::is_valid_utf8(ext)) return {};
    return support::to_lower(ext);
}

bool is_reference_extension(std::string_view path) {
    std::string ext = path_extension(path);
    return !ext.empty() && std::find(REFERENCE_EXTENSIONS.begin(), REFERENCE_EXTENSIONS.end(),
                                     ext) != REFERENCE_EXTENSIONS.end();
}

bool is_text_extension(std::string_view path) {
    std::string ext = path_extension(path);
    return !ext.empty() &&
           std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), ext) != TEXT_EXTENSIONS.end();
}

bool is_rtf_path(std::string_view path) {
    // Because only the ending counts, "Notes/.rtf" passes here although path_extension finds no
    // extension in it.
    return support::to_lower(path).ends_with(".rtf");
}

}  // namespace quenfall::references
