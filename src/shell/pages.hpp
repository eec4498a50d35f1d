// The pages and the shell's own scripts and icons, embedded in the program as
// GResources built from the page build's output.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

namespace quenfall::shell {

// Registers the embedded resources, before any of the lookups below.
void register_embedded_resources();

// The bytes of a page file by its address path ("/index.html"), or null.
GBytes* lookup_page(std::string_view path);

// One of the shell's own files ("js/bridge-world.js", "icons/128x128.png"), or null.
GBytes* lookup_shell_file(std::string_view name);

// The Content-Type of a page file, from its extension.
std::string content_type_for(std::string_view path);

// The policy sources ('sha256-…') of the inline scripts of an HTML page.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace quenfall::shell
