// Dialog answers as local paths. A dialog may answer a plain path or a URL; a URL
// names a local file only when it has no host or the host "localhost".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall {

inline constexpr const char* invalid_url_path_text = "URL is not a valid path";

// A plain path unchanged; a URL through `file_url_to_path`.
std::expected<std::filesystem::path, std::string> dialog_answer_path(std::string_view answer);

// The local path of a hierarchical URL without a host (or with "localhost"): its
// path segments after dot-segment removal, each percent-decoded. A decoded segment
// must be UTF-8 and may not hold "/" or NUL, so no encoding can change which folder
// a segment names. Other hosts name no local path here.
std::expected<std::filesystem::path, std::string> file_url_to_path(std::string_view url);

}  // namespace quenfall
