// The release manifest the update server answers, and release versions.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenfall::update {

// A release version "major.minor.patch", optionally with "-" and a pre-release tag,
// which orders below the same numbers without one.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;
};

std::optional<Version> parse_version(std::string_view text);

// The package offered for this machine by a manifest.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // https only
    std::string signature;  // Base64 of the package's minisign signature file
};

// The manifest's platform key for the machine the program was built for.
std::string_view platform_key();

// Reads a manifest: `version`, `notes`, `pub_date`, and `url` and `signature` under
// `platforms.<platform>` or at the top level.
std::expected<Release, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform);

}  // namespace quenfall::update
