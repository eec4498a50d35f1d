/*
 * Checks a proposed project name and creates the project's folder with Story inside. Every broken
 * rule gives the same text, through refused(). create_project_folder validates before touching the
 * disk, so the name it joins to the parent is a single plain component.
 */
#include "app/project_names.hpp"

#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall {

namespace fs = std::filesystem;

namespace {

// Bytes, not characters: a name made of 3-byte characters may have 40 of them.
constexpr std::size_t max_name_bytes = 120;

bool is_forbidden_character(UChar32 c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    constexpr std::string_view forbidden = "<>:\\|?*/\"";
    // The range test must come before the cast, which would cut U+013A down to 0x3A, a colon.
    return c < 0x80 && forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// The device names that Windows reserves, whatever follows their first period.
bool is_reserved_stem(std::string_view name) {
    // "con.txt" gives CON and is refused, while "console" stays whole and passes.
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::expected<void, std::string> refused() {
    return std::unexpected(std::string(invalid_project_name_text));
}

}  // namespace

std::expected<void, std::string> validate_project_name(std::string_view name) {
    if (name.empty() || support::trim_white_space(name).size() != name.size()) return refused();
    // The period rule also refuses "." and "..".
    if (name.size() > max_name_bytes || name.back() == '.') return refused();
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto n = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        // Advances i past one character and makes c negative for malformed UTF-8.
        U8_NEXT(s, i, n, c);
        if (c < 0 || is_forbidden_character(c)) return refused();
    }
    if (is_reserved_stem(name)) return refused();
    return {};
}

std::expected<fs::path, std::string> create_project_folder(const fs::path& parent,
                                                           std::string_view name) {
    if (auto valid = validate_project_name(name); !valid) return std::unexpected(valid.error());
    std::error_code ec;
    fs::path canonical_parent = fs::canonical(parent, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));

    fs::path folder = canonical_parent / fs::path(std::string(name));
    // mkdir never creates parents and never succeeds over an existing item.
    if (::mkdir(folder.c_str(), 0777) != 0)
        return std::unexpected(
            "Could not create project folder. Choose another name if it already exists. " +
            support::last_system_error());
    if (::mkdir((folder / "Story").c_str(), 0777) != 0) {
        // Taken before rmdir, which may overwrite errno.
        std::string error = support::last_system_error();
        ::rmdir(folder.c_str());  // only an empty folder goes; a failure leaves it
        return std::unexpected(error);
    }
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(support::system_error_text(ec.value()));
    return canonical;
}

}  // namespace quenfall
