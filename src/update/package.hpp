// Installing a release package: a gzip-compressed tar file unpacked into its own
// versioned folder, then the `current` link switched to it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfall::update {

// The executable inside an installed version's folder.
inline constexpr std::string_view installed_executable = "bin/quenfall";

// Names in the app folder: the link to the running version, and the prefixes of a
// version being unpacked and of an earlier copy kept aside while one is replaced.
inline constexpr std::string_view current_link = "current";
inline constexpr std::string_view unpacking_prefix = ".unpacking-";
inline constexpr std::string_view replaced_prefix = ".replaced-";

// Unpacks the package read from `fd` (from its start) into `destination`, which
// must not exist. Only plain files and folders with relative paths are accepted:
// absolute paths, "..", links, devices and other entries refuse the whole package,
// and nothing is left behind.
std::expected<void, std::string> unpack_package(int fd, const std::filesystem::path& destination);

// A version unpacked into its folder. An earlier copy of that version it replaced is
// kept aside until `keep_version` or `roll_back_version` settles which one stays, so
// a `current` that names the version never points at nothing.
struct UnpackedVersion {
    std::filesystem::path folder;
    std::filesystem::path executable;
    std::optional<std::filesystem::path> replaced;
};

// Unpacks into `app_folder`/<version>, exchanging it for an earlier copy of that
// version only once the new one is complete. `current` is not touched.
std::expected<UnpackedVersion, std::string> unpack_version(
    int fd, const std::filesystem::path& app_folder, std::string_view version);

// The new copy stays: the copy it replaced goes.
void keep_version(const UnpackedVersion& unpacked);

// The new copy goes, and the copy it replaced (if any) is back in its folder.
void roll_back_version(const UnpackedVersion& unpacked);

// Points `app_folder`/current at `version` with an atomic rename of a new link.
std::expected<void, std::string> switch_current(const std::filesystem::path& app_folder,
                                                std::string_view version);

// `unpack_version`, then `switch_current`.
std::expected<std::filesystem::path, std::string> install_package(
    int fd, const std::filesystem::path& app_folder, std::string_view version);

// Removes every version folder (and every leftover of an unfinished unpacking) in
// `app_folder` except `current` and the versions named in `kept`.
void remove_versions_except(const std::filesystem::path& app_folder,
                            const std::vector<std::string>& kept);

// Removes the downloaded packages (and partial downloads) in the update folder.
void remove_downloads(const std::filesystem::path& folder);

// The version folder the executable at `executable` runs from, when it is
// `app_folder`/<version>/bin/quenfall; otherwise nothing.
std::optional<std::string> installed_version(const std::filesystem::path& executable,
                                             const std::filesystem::path& app_folder);

// Creates `folder` (and its parents) and makes it private: a real folder owned by
// this user with mode 0700.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace quenfall::update
