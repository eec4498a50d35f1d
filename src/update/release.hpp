// The release manifest the update server answers, and release versions.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::update {

// A semantic version "major.minor.patch", optionally with "-" and dot-separated
// pre-release identifiers and "+" build metadata (which ordering ignores).
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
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

// The package's file name, as the packaging script names it and its signature's
// trusted comment must name it.
std::string package_file_name(std::string_view version, std::string_view platform);

// Reads a manifest: `version`, `notes`, `pub_date`, and `url` and `signature` under
// `platforms.<platform>` or at the top level.
std::expected<Release, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform);

// The release a manifest offers to a program running `running`: nothing when its
// version is not newer, whatever else the manifest holds (or lacks).
std::expected<std::optional<Release>, std::string> offered_release(std::string_view text,
                                                                   std::string_view platform,
                                                                   const Version& running);

}  // namespace quenfall::update
