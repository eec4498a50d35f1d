/*
 * Parses version numbers and release manifests and decides whether a manifest offers something
 * newer than the running version. `offered_release` reads only the version at first and compares
 * it through `parse_version` and `Version::operator<=>`; `parse_manifest` then has to find a
 * complete package for the platform. Everything works on text already in memory, and the signature
 * is just carried along in the result. Malformed versions give an empty optional, malformed
 * manifests an error text.
 */
#include "update/release.hpp"

#include <charconv>

#include "support/json.hpp"

namespace quenfall::update {

namespace {

bool numeric(std::string_view identifier) {
    return !identifier.empty() &&
           identifier.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release identifiers: numbers by value (no leading zeros, so by length, then
// digits), numbers below words, words in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    // Comparing lengths first puts "9" before "10", which plain text order would reverse, and
    // works for numbers too long for 64 bits. It relies on `parse_version` having refused leading
    // zeros.
    bool a_number = numeric(a), b_number = numeric(b);
    if (a_number && b_number) {
        if (auto c = a.size() <=> b.size(); c != 0) return c;
        return a <=> b;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

// The whole text must be digits: `from_chars` stops at the first other character, which the `end`
// check catches, and reports an error for a value above 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    // No leading zeros, no signs: "01" is not a version number.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of letters, digits and "-", none empty.
std::optional<std::vector<std::string>> identifiers(std::string_view text) {
    // "rc.1" gives {"rc", "1"}. A trailing dot, as in "rc.", leaves an empty rest for the next
    // round and is refused there, just like empty text.
    std::vector<std::string> parts;
    for (;;) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty()) return std::nullopt;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
            if (!ok) return std::nullopt;
        }
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

// Numbers decide first, then the pre-release identifiers from left to right. Build metadata after
// "+" is not stored by `parse_version`, so it has no influence.
std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release without pre-release identifiers is newer than any with them.
    if (pre_release.empty() || other.pre_release.empty())
        return pre_release.empty() <=> other.pre_release.empty();
    for (std::size_t i = 0; i < pre_release.size() && i < other.pre_release.size(); ++i)
        if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list is newer: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    // Build metadata is cut off first because it may contain "-" itself: in "1.2.0+a-b" the dash
    // must not start a pre-release. It is checked for form and then dropped, and leading zeros are
    // allowed in it.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!identifiers(text.substr(plus + 1))) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.2.0-rc-1" has the single identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto parts = identifiers(text.substr(dash + 1));
        if (!parts) return std::nullopt;
        for (const auto& part : *parts)
            if (numeric(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        version.pre_release = std::move(*parts);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto value = number(text.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

// Decided when the program is built, not by asking the machine it runs on; a build for anything
// but aarch64 gets the x86_64 key.
std::string_view platform_key() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

// Gives names such as "quenfall-1.4.0-linux-x86_64.tar.gz". `remove_downloads` recognises packages
// by that ending, so change both together.
std::string package_file_name(std::string_view version, std::string_view platform) {
    return "quenfall-" + std::string(version) + "-" + std::string(platform) + ".tar.gz";
}

namespace {

// Tells three cases apart: a missing or null key is an empty optional, text is returned, and any
// other type is an error. Callers must therefore test the outer result before looking at the inner
// one.
std::expected<std::optional<std::string>, std::string> optional_text(const support::Json& object,
                                                                     const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected("The release manifest's " + std::string(key) + " is not text.");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<Release, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform) {
    auto parsed = support::parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string("The release manifest is not a JSON object."));
    const support::Json& manifest = *parsed;

    Release release;
    auto version = optional_text(manifest, "version");
    if (!version) return std::unexpected(version.error());
    if (!*version || !parse_version(**version))
        return std::unexpected(std::string("The release manifest has no valid version."));
    // The text is kept as written, including any build metadata that the parsed form loses.
    release.version = **version;
    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::unexpected(notes.error());
    release.notes = *notes;
    auto date = optional_text(manifest, "pub_date");
    if (!date) return std::unexpected(date.error());
    release.pub_date = *date;

    // A manifest either holds url and signature at the top level or lists them by platform. Once
    // "platforms" is present only the matching entry counts, with no falling back to the top
    // level.
    const support::Json* source = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return std::unexpected(
                std::string("The release manifest's platforms are not an object."));
        auto entry = platforms->find(std::string(platform));
        if (entry == platforms->end() || !entry->is_object())
            return std::unexpected("The release offers no package for " + std::string(platform) +
                                   ".");
        source = &*entry;
    }
    auto url = optional_text(*source, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = optional_text(*source, "signature");
    if (!signature) return std::unexpected(signature.error());
    // Both are required: an entry with a url but no signature is treated as no package at all.
    if (!*url || !*signature)
        return std::unexpected("The release offers no package for " + std::string(platform) + ".");
    if (!(*url)->starts_with("https://"))
        return std::unexpected(
            std::string("The release package's address is not an HTTPS address."));
    release.url = **url;
    release.signature = **signature;
    return release;
}

// An empty optional means that nothing newer is offered, while an error means that the manifest
// could not be used.
std::expected<std::optional<Release>, std::string> offered_release(std::string_view text,
                                                                   std::string_view platform,
                                                                   const Version& running) {
    auto parsed = support::parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string("The release manifest is not a JSON object."));
    auto version = optional_text(*parsed, "version");
    if (!version) return std::unexpected(version.error());
    auto offered = *version ? parse_version(**version) : std::nullopt;
    if (!offered) return std::unexpected(std::string("The release manifest has no valid version."));
    // This comes before the full parse, so a manifest for the running or an older version is no
    // error even if it has no package for this platform. Equal versions are not offered, and
    // 1.2.0+b counts as equal to 1.2.0.
    if (*offered <= running) return std::optional<Release>();
    auto release = parse_manifest(text, platform);
    if (!release) return std::unexpected(release.error());
    return std::optional<Release>(std::move(*release));
}

}  // namespace quenfall::update
