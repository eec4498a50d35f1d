#include "shell/pages.hpp"

#include <algorithm>
#include <cctype>

#include "support/base64.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"

extern "C" {
void quenfall_pages_register_resource(void);
void quenfall_shell_resources_register_resource(void);
}

namespace quenfall::shell {

namespace {

constexpr std::string_view pages_prefix = "/local/marbelune/editor/pages";
constexpr std::string_view shell_prefix = "/local/marbelune/editor/shell/";

GBytes* lookup(const std::string& path) {
    return g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// Whether a lower-cased opening tag carries a `src` attribute.
bool has_src_attribute(std::string_view tag) {
    for (std::size_t at = tag.find("src"); at != std::string_view::npos;
         at = tag.find("src", at + 3)) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t next = at + 3;
        while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next]))) ++next;
        if (next < tag.size() && tag[next] == '=') return true;
    }
    return false;
}

}  // namespace

void register_embedded_resources() {
    quenfall_pages_register_resource();
    quenfall_shell_resources_register_resource();
}

GBytes* lookup_page(std::string_view path) {
    // Resource paths match exactly, so ".." cannot climb out of the pages.
    if (path.empty() || path.front() != '/') return nullptr;
    return lookup(std::string(pages_prefix) + std::string(path));
}

GBytes* lookup_shell_file(std::string_view name) {
    return lookup(std::string(shell_prefix) + std::string(name));
}

std::string content_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    std::string name = support::ascii_lower(path);
    for (const auto& [extension, type] : types)
        if (name.ends_with(extension)) return std::string(type);
    return "application/octet-stream";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> out;
    std::string text = support::ascii_lower(html);
    std::size_t at = 0;
    while ((at = text.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = text.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string_view tag(text.data() + at, tag_end - at);
        std::size_t close = text.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = has_src_attribute(tag);
        if (!has_src && close > tag_end + 1) {
            // Hash the original bytes, not the lower-cased copy.
            auto digest = support::sha256(html.substr(tag_end + 1, close - tag_end - 1));
            std::string raw(reinterpret_cast<const char*>(digest.data()), digest.size());
            out.push_back("'sha256-" + support::base64_encode(raw) + "'");
        }
        at = close;
    }
    return out;
}

}  // namespace quenfall::shell
