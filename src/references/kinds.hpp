// Which files are references, and which of them can be edited as text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quenfall::references {

// The extensions of reference files, lower case, in their stored order.
inline constexpr std::array<std::string_view, 57> REFERENCE_EXTENSIONS = {
    "docx", "dotx",    "doc",      "dot",   "docm", "dotm",  "rtf",  "odt", "ott",  "pdf",
    "epub", "mobi",    "azw",      "azw3",  "fb2",  "pages", "wpd",  "wps", "tex",  "txt",
    "text", "md",      "markdown", "mdown", "rst",  "html",  "htm",  "csv", "tsv",  "json",
    "xml",  "log",     "xlsx",     "xls",   "xlsm", "ods",   "pptx", "ppt", "pptm", "odp",
    "key",  "numbers", "png",      "jpg",   "jpeg", "jpe",   "jfif", "gif", "webp", "avif",
    "bmp",  "svg",     "ico",      "tif",   "tiff", "heic",  "heif"};

// The extensions that the reference editor can open as text.
inline constexpr std::array<std::string_view, 15> TEXT_EXTENSIONS = {
    "md",  "rtf", "txt",  "rst",  "tex",  "csv",   "tsv",     "xml",
    "log", "htm", "text", "json", "html", "mdown", "markdown"};

// The lower-cased (full Unicode lower-casing) extension of the last component of
// `path` ("/" separated): the text after its last ".". A name without ".", one
// whose only "." is its first character, and ".." have none (empty).
std::string path_extension(std::string_view path);

// Whether the extension of `path` is one of REFERENCE_EXTENSIONS.
bool is_reference_extension(std::string_view path);

// Whether the extension of `path` is one of TEXT_EXTENSIONS.
bool is_text_extension(std::string_view path);

// Whether `path` is an RTF reference, edited and tagged as rich text: its
// lower-cased text ends in ".rtf".
bool is_rtf_path(std::string_view path);

}  // namespace quenfall::references
